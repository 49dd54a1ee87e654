// velmorandix-terminal as a program: its exit codes when start-up fails,
// run in a folder of its own with no keyboard (standard input closed).
#include "terminal_fixture.h"

#include "host/host_peer.h"
#include "state/settings.h"
#include "terminal/terminal_app.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

struct LauncherRun {
    int exitCode = -1;
    std::string output;
};

LauncherRun runLauncher(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), VMX_TERMINAL_LAUNCHER);
    std::vector<char *> argv;
    for (std::string &argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "launcher.out", O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    LauncherRun run;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.output = hosttest::fileText("launcher.out");
    return run;
}

class Launcher : public shelltest::ShellTest {
protected:
    // A sound file: the defaults, no reader, the host on a closed port.
    static void writeSettings(void (*change)(TerminalSettings &))
    {
        TerminalSettings settings;
        setDefaultSettings(settings);
        settings.port1 = settings.port2 = hosttest::closedPort();
        settings.readerFlag = 0;
        change(settings);
        ASSERT_EQ(saveSettings(settings), 0);
    }
};

TEST_F(Launcher, AFailedStartUpExitsWithItsCode)
{
    writeSettings([](TerminalSettings &) {});
    LauncherRun run = runLauncher({});
    EXPECT_EQ(run.exitCode, kStartupHostUnavailable);
    EXPECT_NE(run.output.find("REDE QUELMARINDO"), std::string::npos);
    EXPECT_NE(run.output.find("\nServidor indisponivel!"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\nENTER: CONFIGURAR"), std::string::npos);

    writeSettings([](TerminalSettings &s) { s.mobileDataFlag = 1; });
    EXPECT_EQ(runLauncher({}).exitCode, kStartupMobileDataFailed);

    writeSettings([](TerminalSettings &s) {
        s.readerFlag = 1;
        s.serial.portNumber = 9;
    });
    setenv("VELMORANDIX_COM9", "/nonexistent/tty", 1);
    EXPECT_EQ(runLauncher({}).exitCode, kStartupSerialPortFailed);
    unsetenv("VELMORANDIX_COM9");

    writeSettings([](TerminalSettings &s) { s.hostTimeoutSeconds = 0; });
    run = runLauncher({});
    EXPECT_EQ(run.exitCode, kStartupSettingsDamaged);
    EXPECT_NE(run.output.find("\nConfig. invalida TIMEOUT HOST\n"), std::string::npos) << run.output;
}

TEST_F(Launcher, AFirstStartWithNobodyAtTheKeyboardEndsAsItsInputHasEnded)
{
    LauncherRun run = runLauncher({});
    EXPECT_EQ(run.exitCode, kExitConsoleInputEnded);
    EXPECT_NE(run.output.find("CONFIGURACOES"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(kSettingsFileName));
}

TEST_F(Launcher, AnUnknownArgumentIsAUsageError)
{
    LauncherRun run = runLauncher({"--bogus"});
    EXPECT_EQ(run.exitCode, 64);
    EXPECT_NE(run.output.find("usage: velmorandix-terminal [--service]"), std::string::npos);
    EXPECT_EQ(runLauncher({"--help"}).exitCode, 0);
}

}  // namespace
