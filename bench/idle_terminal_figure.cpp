// The idle terminal's CPU use, as an operator's PC would see it.
//
// In a scratch folder: vmx-reader-emu (its card out of the field) and
// vmx-host-emu (a sample database) run as programs; terminal.conf points the
// terminal at both (COM1 at the emulator's pseudo-terminal, the host on its
// port); velmorandix-terminal runs in a pseudo-terminal of its own, with the
// operator's pauses skipped. Once it shows the idle prompt and has idled a
// while, its CPU time over the window, all its threads: utime + stime of
// /proc/PID/stat (clock ticks), and the scheduler's nanosecond count of
// /proc/PID/task/*/schedstat beside it. Also counted: idle passes (one idle
// prompt each), the terminal's wake-ups, and what the two emulators spent
// meanwhile.
#include "terminal_figures.h"

#include "bench_support.h"

#include "terminal/settings.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace bench {
namespace {

// The sample database knows terminal 1; its start-up profile loads a menu
// with card selection 100, whose idle prompt is this, and no timed job.
constexpr uint32_t kTerminalCode = 1;
constexpr char kIdlePrompt[] = "PRESSIONE ENTER";
constexpr double kStartSeconds = 30;  // for the programs to start and the terminal to reach idle

double nowSeconds()
{
    return nowNs(CLOCK_MONOTONIC) / 1e9;
}

std::vector<char *> pointersTo(std::vector<std::string> &texts)
{
    std::vector<char *> pointers;
    for (std::string &text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// This program's environment without the terminal's own variables, plus
// those given.
std::vector<std::string> environmentWith(const std::vector<std::string> &added)
{
    std::vector<std::string> environment;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "VELMORANDIX_", 12) != 0) environment.push_back(*entry);
    }
    environment.insert(environment.end(), added.begin(), added.end());
    return environment;
}

// Runs argv in folder with this program's environment and the variables
// given; in the child, connect() sets up standard input, output and error
// (false: give up). The child ends with this bench, should it stop half-way.
template <typename Connect>
pid_t spawn(std::vector<std::string> argv, const std::string &folder, const std::vector<std::string> &variables,
            Connect connect)
{
    std::vector<char *> arguments = pointersTo(argv);
    std::vector<std::string> environment = environmentWith(variables);
    std::vector<char *> environmentPointers = pointersTo(environment);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (!connect() || chdir(folder.c_str()) != 0) _exit(127);
    execve(arguments[0], arguments.data(), environmentPointers.data());
    _exit(127);
}

// A program with its output (standard output and error) in a file.
pid_t startProgram(std::vector<std::string> argv, const std::string &folder, const std::string &output)
{
    return spawn(std::move(argv), folder, {}, [&output] {
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        return out >= 0 && in >= 0 && dup2(in, STDIN_FILENO) >= 0 && dup2(out, STDOUT_FILENO) >= 0 &&
               dup2(out, STDERR_FILENO) >= 0;
    });
}

// The terminal on the slave side of a new pseudo-terminal, as in an
// operator's terminal window: its own session, the slave as its controlling
// terminal and its standard input, output and error. master is ours.
pid_t startInPseudoTerminal(const std::string &program, const std::string &folder,
                            const std::vector<std::string> &variables, int &master)
{
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char slaveName[128] = {};
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, slaveName, sizeof slaveName) != 0) {
        return -1;
    }
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    ioctl(master, TIOCSWINSZ, &size);
    return spawn({program}, folder, variables, [&slaveName] {
        setsid();
        const int slave = open(slaveName, O_RDWR);
        return slave >= 0 && ioctl(slave, TIOCSCTTY, 0) == 0 && dup2(slave, STDIN_FILENO) >= 0 &&
               dup2(slave, STDOUT_FILENO) >= 0 && dup2(slave, STDERR_FILENO) >= 0;
    });
}

// A program this bench started; once it has ended and been reaped, its pid
// is never signalled again (it may belong to another process by then).
struct Child {
    pid_t pid = -1;
    bool ended = false;
    int status = 0;
};

bool running(Child &child)
{
    if (child.pid <= 0 || child.ended) return false;
    if (waitpid(child.pid, &child.status, WNOHANG) == child.pid) child.ended = true;
    return !child.ended;
}

// SIGTERM, then SIGKILL if it has not gone within two seconds.
void stopProgram(Child &child)
{
    if (!running(child)) return;
    kill(child.pid, SIGTERM);
    for (int wait = 0; wait < 200 && running(child); ++wait) usleep(10000);
    if (running(child)) {
        kill(child.pid, SIGKILL);
        waitpid(child.pid, &child.status, 0);
        child.ended = true;
    }
}

std::string fileText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first line a program printed, once it has; empty when it ended or
// printed none in time.
std::string firstLine(Child &child, const std::string &output)
{
    const double deadline = nowSeconds() + kStartSeconds;
    while (nowSeconds() < deadline) {
        const std::string text = fileText(output);
        const size_t end = text.find('\n');
        if (end != std::string::npos) return text.substr(0, end);
        if (!running(child)) return {};
        usleep(20000);
    }
    return {};
}

// What the kernel counts for a process, all its threads together.
struct ProcessTimes {
    uint64_t ticks = 0;        // utime + stime, clock ticks
    uint64_t runNs = 0;        // time on a CPU, by the scheduler
    uint64_t wakeUps = 0;      // voluntary context switches
};

ProcessTimes processTimes(pid_t pid)
{
    ProcessTimes times;
    const std::string folder = "/proc/" + std::to_string(pid);
    // The fields after the command name's closing parenthesis start at the
    // third: utime and stime are the 14th and 15th.
    const std::string stat = fileText(folder + "/stat");
    const size_t nameEnd = stat.rfind(')');
    if (nameEnd != std::string::npos) {
        std::istringstream fields(stat.substr(nameEnd + 1));
        std::string field;
        for (int number = 3; number <= 15 && fields >> field; ++number) {
            if (number >= 14) times.ticks += std::strtoull(field.c_str(), nullptr, 10);
        }
    }
    DIR *tasks = opendir((folder + "/task").c_str());
    if (tasks == nullptr) return times;
    while (dirent *task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        const std::string taskFolder = folder + "/task/" + task->d_name;
        times.runNs += std::strtoull(fileText(taskFolder + "/schedstat").c_str(), nullptr, 10);
        const std::string status = fileText(taskFolder + "/status");
        const size_t at = status.find("\nvoluntary_ctxt_switches:");
        if (at != std::string::npos) times.wakeUps += std::strtoull(status.c_str() + at + 25, nullptr, 10);
    }
    closedir(tasks);
    return times;
}

// What the terminal shows, as it comes.
struct Screen {
    int master = -1;
    std::string text;

    // Reads for up to waitMs; false once the terminal's side has closed.
    bool take(int waitMs)
    {
        pollfd entry{master, POLLIN, 0};
        if (poll(&entry, 1, waitMs) <= 0) return true;
        char chunk[4096];
        const ssize_t count = read(master, chunk, sizeof chunk);
        if (count <= 0) return false;
        text.append(chunk, size_t(count));
        return true;
    }

    size_t count(const char *what, size_t from) const
    {
        size_t found = 0;
        for (size_t at = text.find(what, from); at != std::string::npos; at = text.find(what, at + 1)) ++found;
        return found;
    }
};

std::string lastLines(const std::string &text, int lines)
{
    size_t start = text.size();
    for (int line = 0; line <= lines && start > 0; ++line) {
        start = text.rfind('\n', start - 1);
        if (start == std::string::npos) return text;
    }
    return text.substr(start);
}

bool writeSettings(const std::string &path, uint16_t hostPort)
{
    TerminalSettings settings{};
    setDefaultSettings(settings);  // the reader on COM1, the host at 127.0.0.1
    settings.terminalCode = kTerminalCode;
    settings.port1 = hostPort;
    settings.port2 = hostPort;
    std::array<uint8_t, kTerminalSettingsSize> record{};
    serialiseSettings(settings, record);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(record.data()), record.size());
    return bool(out);
}

struct Window {
    double seconds = 0;
    ProcessTimes terminal, reader, host;
    size_t passes = 0;
};

ProcessTimes difference(const ProcessTimes &before, const ProcessTimes &after)
{
    return {after.ticks - before.ticks, after.runNs - before.runNs, after.wakeUps - before.wakeUps};
}

double percentOfTicks(const ProcessTimes &times, double seconds)
{
    return times.ticks / double(sysconf(_SC_CLK_TCK)) / seconds * 100;
}

void printWindow(FILE *report, const Window &window)
{
    std::fprintf(report, "program               cpu_%%  sched_cpu_%%  wakeups_per_s\n");
    const struct {
        const char *name;
        const ProcessTimes &times;
    } rows[] = {{"velmorandix-terminal", window.terminal}, {"vmx-reader-emu", window.reader},
                {"vmx-host-emu", window.host}};
    for (const auto &row : rows) {
        std::fprintf(report, "%-20s %7.3f %12.3f %14.1f\n", row.name, percentOfTicks(row.times, window.seconds),
                     row.times.runNs / 1e9 / window.seconds * 100, row.times.wakeUps / window.seconds);
    }
    std::fprintf(report, "idle passes: %zu in %.1f s (%.2f a second)\n", window.passes, window.seconds,
                 window.passes / window.seconds);
}

// The scratch folder and the three programs in it.
struct Rig {
    std::string folder;
    Child reader, host, terminal;
    Screen screen;
};

// The emulators, terminal.conf, then the terminal; false (said) when one
// of them could not be had.
bool startRig(Rig &rig, const IdleOptions &options, FILE *report)
{
    const std::string readerOutput = rig.folder + "/reader.out";
    const std::string hostOutput = rig.folder + "/host.out";
    rig.reader.pid = startProgram({options.readerEmulator, "--no-card"}, rig.folder, readerOutput);
    rig.host.pid = startProgram(
        {options.hostEmulator, "--db", rig.folder + "/host.db", "--port", "0", "--seed"}, rig.folder, hostOutput);
    const std::string readerDevice = firstLine(rig.reader, readerOutput);
    const std::string hostPort = firstLine(rig.host, hostOutput);
    const long port = std::strtol(hostPort.c_str(), nullptr, 10);
    if (readerDevice.empty() || port <= 0 || port > 65535) {
        std::fprintf(report, "idle terminal: the emulators did not start (reader: \"%s\", host: \"%s\")\n",
                     readerDevice.c_str(), hostPort.c_str());
        return false;
    }
    if (!writeSettings(rig.folder + "/terminal.conf", uint16_t(port))) {
        std::fprintf(report, "idle terminal: cannot write %s/terminal.conf\n", rig.folder.c_str());
        return false;
    }
    rig.terminal.pid = startInPseudoTerminal(options.terminal, rig.folder,
                                             {"VELMORANDIX_COM1=" + readerDevice, "VELMORANDIX_NO_PAUSE=1"},
                                             rig.screen.master);
    if (rig.terminal.pid < 0) {
        std::fprintf(report, "idle terminal: no pseudo-terminal: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

// True once the idle prompt shows; else says what the terminal showed.
bool reachIdleLoop(Rig &rig, FILE *report)
{
    const double deadline = nowSeconds() + kStartSeconds;
    bool open = true;
    while (open && nowSeconds() < deadline) {
        open = rig.screen.take(100);
        if (rig.screen.text.find(kIdlePrompt) != std::string::npos) return true;
    }
    // A closed screen means the terminal is ending: give it a moment to.
    for (int wait = 0; !open && wait < 100 && running(rig.terminal); ++wait) usleep(10000);
    if (running(rig.terminal)) {
        std::fprintf(report, "idle terminal: no idle prompt within %.0f s", kStartSeconds);
    } else {
        std::fprintf(report, "idle terminal: the terminal ended before its idle loop (wait status %d)",
                     rig.terminal.status);
    }
    std::fprintf(report, "; it showed:\n%s\n", lastLines(rig.screen.text, 12).c_str());
    return false;
}

// The window: what the three programs spent while the screen was read.
// false when the terminal ended during it.
bool measureWindow(Rig &rig, double seconds, Window &window)
{
    const size_t screenFrom = rig.screen.text.size();
    const ProcessTimes terminal = processTimes(rig.terminal.pid);
    const ProcessTimes reader = processTimes(rig.reader.pid);
    const ProcessTimes host = processTimes(rig.host.pid);
    const double start = nowSeconds();
    bool open = true;
    while (open && nowSeconds() - start < seconds) open = rig.screen.take(50);
    window.seconds = nowSeconds() - start;
    window.terminal = difference(terminal, processTimes(rig.terminal.pid));
    window.reader = difference(reader, processTimes(rig.reader.pid));
    window.host = difference(host, processTimes(rig.host.pid));
    window.passes = rig.screen.count(kIdlePrompt, screenFrom);
    return open && running(rig.terminal);
}

void stopRig(Rig &rig, bool keepFolder, FILE *report)
{
    stopProgram(rig.terminal);
    stopProgram(rig.host);
    stopProgram(rig.reader);
    if (rig.screen.master >= 0) close(rig.screen.master);
    std::ofstream(rig.folder + "/terminal.out") << rig.screen.text;
    if (keepFolder) {
        std::fprintf(report, "scratch folder kept: %s\n", rig.folder.c_str());
    } else {
        std::error_code ignored;
        std::filesystem::remove_all(rig.folder, ignored);
    }
}

}  // namespace

IdleFigures measureIdleTerminal(const IdleOptions &options, FILE *report)
{
    IdleFigures figures;
    std::fprintf(report,
                 "\nidle terminal: velmorandix-terminal in a pseudo-terminal, the reader emulator "
                 "attached (no card\nin the field), the host emulator's sample; CPU over a %.1f s "
                 "window after %.1f s in the idle loop\n",
                 options.windowSeconds, options.warmUpSeconds);
    char folder[] = "/tmp/vmx-terminal-bench.XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::fprintf(report, "idle terminal: no scratch folder: %s\n", std::strerror(errno));
        return figures;
    }
    Rig rig;
    rig.folder = folder;
    if (startRig(rig, options, report) && reachIdleLoop(rig, report)) {
        const double warmUpEnd = nowSeconds() + options.warmUpSeconds;
        while (nowSeconds() < warmUpEnd && rig.screen.take(50)) {
        }
        Window window;
        if (measureWindow(rig, options.windowSeconds, window)) {
            printWindow(report, window);
            figures.measured = window.passes > 0;
            figures.cpuPercent = percentOfTicks(window.terminal, window.seconds);
            std::fprintf(report, "idle cpu: %.3f %% of one core (utime + stime, one clock tick = %.3f %%; "
                                 "target <= 1 %%)\n",
                         figures.cpuPercent, percentOfTicks(ProcessTimes{1, 0, 0}, window.seconds));
        } else {
            std::fprintf(report, "idle terminal: it ended during the window; it showed:\n%s\n",
                         lastLines(rig.screen.text, 12).c_str());
        }
    }
    stopRig(rig, options.keepFolder, report);
    return figures;
}

}  // namespace bench
