// The idle terminal as an operator's PC sees it: what it costs while it
// waits, what it adds to the screen or a log, and how soon a key shows.
//
// Two rigs, one after the other, each in a scratch folder of its own:
// vmx-host-emu (a sample database) runs as a program, terminal.conf points
// the terminal at it, and the operator's pauses are skipped.
//
// 1. Reader attached: vmx-reader-emu (its card out of the field) on COM1,
//    velmorandix-terminal in a pseudo-terminal of its own (80 x 24), its
//    reader frames traced to a file of the folder. Once it shows the idle
//    prompt and has idled a while, over the window:
//    - CPU time, all its threads: utime + stime of /proc/PID/stat (clock
//      ticks), and the scheduler's nanoseconds of /proc/PID/task/*/schedstat;
//    - wake-ups: the context switches of all its threads, voluntary (the
//      thread slept: a wait, a read) and involuntary (it was preempted), of
//      /proc/PID/task/*/status; a thread that both starts and ends within the
//      window is not seen;
//    - idle passes (each draws the idle prompt) and the reader frames sent
//      in the window (the trace's "<ms> TX" lines), per pass;
//    - scroll-back: how far the lowest row that the terminal's output
//      reached moved down (linesAddedBelow).
//    Then key echo: "@" (the operator menu), "1" (login), and at the user
//    code's mask a digit, then a Backspace, each timed from its write to the
//    pseudo-terminal until the entry's row shows it; Esc leaves the entry.
// 2. No reader (readerFlag 0): the terminal's standard output a file, its
//    standard input a pipe that this bench holds open (a terminal whose
//    input has ended stops at the first screen that waits for a key). CPU
//    time and wake-ups as above, and the bytes the window added to the file.
//
// The emulators' own CPU time and wake-ups are shown beside the terminal's.
#include "terminal_figures.h"

#include "bench_support.h"

#include "state/settings.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
constexpr double kStartSeconds = 30;    // for the programs to start and the terminal to reach idle
constexpr double kEchoWaitSeconds = 5;  // for what one key brings to the screen
// Between two keys, as a typist leaves them: the terminal is back asleep in
// its key wait when the next one comes.
constexpr useconds_t kBetweenKeysUs = 20000;
constexpr double kGoalSeconds = 20;  // the span the scroll-back and log goals speak of
constexpr char kUserCodeMask[] = "______";
constexpr char kBackspace[] = "\x7f";  // what a terminal sends for the key
constexpr char kEscape[] = "\x1b";

double nowSeconds()
{
    return nowNs(CLOCK_MONOTONIC) / 1e9;
}

// The terminal's tick count (getTicks): milliseconds of the monotonic clock,
// cut to 32 bits.
uint32_t terminalTicks()
{
    return uint32_t(nowNs(CLOCK_MONOTONIC) / 1000000u);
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
pid_t spawn(std::vector<std::string> argv, const std::string &folder,
            const std::vector<std::string> &variables, Connect connect)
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

int openOutput(const std::string &path)
{
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
}

// A program with its output (standard output and error) in a file.
pid_t startProgram(std::vector<std::string> argv, const std::string &folder, const std::string &output)
{
    return spawn(std::move(argv), folder, {}, [&output] {
        const int out = openOutput(output);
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

// The terminal with its standard output and its standard error each in a
// file, and its standard input the read end of a new pipe; keysIn, the
// write end, is ours, so its input never ends while we hold it.
pid_t startWithOutputToFile(const std::string &program, const std::string &folder,
                            const std::vector<std::string> &variables, const std::string &output,
                            const std::string &errors, int &keysIn)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    keysIn = ends[1];
    const int keysOut = ends[0];
    const pid_t pid = spawn({program}, folder, variables, [&] {
        const int out = openOutput(output);
        const int err = openOutput(errors);
        return out >= 0 && err >= 0 && dup2(keysOut, STDIN_FILENO) >= 0 && dup2(out, STDOUT_FILENO) >= 0 &&
               dup2(err, STDERR_FILENO) >= 0;
    });
    close(keysOut);
    return pid;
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

// -1 when there is no such file.
long long fileSize(const std::string &path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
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

// ---- What the kernel counts -------------------------------------------------

// One thread's counts, by its task id.
struct TaskCounts {
    std::string task;
    uint64_t runNs = 0;        // time on a CPU, by the scheduler
    uint64_t voluntary = 0;    // context switches: it slept
    uint64_t involuntary = 0;  // context switches: it was preempted
};

struct ProcessSample {
    uint64_t ticks = 0;  // utime + stime of all threads, ended ones too, clock ticks
    std::vector<TaskCounts> tasks;
};

uint64_t statusCount(const std::string &status, const char *field)
{
    const size_t at = status.find(field);
    return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + std::strlen(field), nullptr, 10);
}

ProcessSample processSample(pid_t pid)
{
    ProcessSample sample;
    if (pid <= 0) return sample;
    const std::string folder = "/proc/" + std::to_string(pid);
    // The fields after the command name's closing parenthesis start at the
    // third: utime and stime are the 14th and 15th.
    const std::string stat = fileText(folder + "/stat");
    const size_t nameEnd = stat.rfind(')');
    if (nameEnd != std::string::npos) {
        std::istringstream fields(stat.substr(nameEnd + 1));
        std::string field;
        for (int number = 3; number <= 15 && fields >> field; ++number) {
            if (number >= 14) sample.ticks += std::strtoull(field.c_str(), nullptr, 10);
        }
    }
    DIR *tasks = opendir((folder + "/task").c_str());
    if (tasks == nullptr) return sample;
    while (dirent *task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        const std::string taskFolder = folder + "/task/" + task->d_name;
        const std::string status = fileText(taskFolder + "/status");
        TaskCounts counts;
        counts.task = task->d_name;
        counts.runNs = std::strtoull(fileText(taskFolder + "/schedstat").c_str(), nullptr, 10);
        counts.voluntary = statusCount(status, "\nvoluntary_ctxt_switches:");
        counts.involuntary = statusCount(status, "\nnonvoluntary_ctxt_switches:");
        sample.tasks.push_back(counts);
    }
    closedir(tasks);
    return sample;
}

// What a process spent between two samples.
struct Spent {
    uint64_t ticks = 0;
    uint64_t runNs = 0;
    uint64_t voluntary = 0;
    uint64_t involuntary = 0;

    uint64_t wakeUps() const
    {
        return voluntary + involuntary;
    }
};

uint64_t increase(uint64_t before, uint64_t after)
{
    return after > before ? after - before : 0;
}

// Thread by thread, so that a thread that ended in between takes none of
// the others' counts away; one that started counts from zero.
Spent spentBetween(const ProcessSample &before, const ProcessSample &after)
{
    Spent spent;
    spent.ticks = increase(before.ticks, after.ticks);
    for (const TaskCounts &task : after.tasks) {
        TaskCounts earlier;
        for (const TaskCounts &candidate : before.tasks) {
            if (candidate.task == task.task) earlier = candidate;
        }
        spent.runNs += increase(earlier.runNs, task.runNs);
        spent.voluntary += increase(earlier.voluntary, task.voluntary);
        spent.involuntary += increase(earlier.involuntary, task.involuntary);
    }
    return spent;
}

double percentOfTicks(uint64_t ticks, double seconds)
{
    return ticks / double(sysconf(_SC_CLK_TCK)) / seconds * 100;
}

// ---- What the terminal shows --------------------------------------------------

// The bytes the terminal writes to the pseudo-terminal, as they come.
struct Screen {
    int master = -1;
    std::string text;
    uint64_t lastReadNs = 0;  // when the last bytes came

    // Reads for up to waitMs; false once the terminal's side has closed.
    bool take(int waitMs)
    {
        pollfd entry{master, POLLIN, 0};
        if (poll(&entry, 1, waitMs) <= 0) return true;
        char chunk[4096];
        const ssize_t count = read(master, chunk, sizeof chunk);
        if (count <= 0) return false;
        lastReadNs = nowNs(CLOCK_MONOTONIC);
        text.append(chunk, size_t(count));
        return true;
    }

    // Reads until what shows at or after from, for up to seconds.
    bool waitFor(const std::string &what, size_t from, double seconds)
    {
        const double deadline = nowSeconds() + seconds;
        while (text.find(what, from) == std::string::npos) {
            const double left = deadline - nowSeconds();
            if (left <= 0 || !take(int(left * 1000) + 1)) return false;
        }
        return true;
    }

    size_t count(const char *what, size_t from) const
    {
        size_t found = 0;
        for (size_t at = text.find(what, from); at != std::string::npos; at = text.find(what, at + 1))
            ++found;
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

bool isSequenceParameter(char byte)
{
    return byte >= 0x20 && byte <= 0x3F;
}

// How far the lowest row that the output reached moved down while the
// bytes from..to of it were written: the lines a terminal window's
// scroll-back grows by, its cursor on the bottom line. The cursor's row is
// followed from the first byte: "\n" one row down, ESC[nA n up (never above
// the top), ESC[nB n down, ESC[2J and ESC[H to the top (ESC[r;cH to row r).
// A cleared screen starts again from the top, so lines after a clear count
// as new ones even where a window would still have room for them. The
// terminal cuts its rows to the width, so no line wraps.
long linesAddedBelow(const std::string &text, size_t from, size_t to)
{
    long row = 0;
    long lowest = 0;
    long added = 0;
    long addedBefore = -1;  // added, when the byte at from was reached
    size_t at = 0;
    to = std::min(to, text.size());
    while (at < to) {
        if (addedBefore < 0 && at >= from) addedBefore = added;
        const char byte = text[at++];
        if (byte == '\n') {
            ++row;
        } else if (byte == '\x1b' && at < to && text[at] == '[') {
            ++at;
            const size_t parametersAt = at;
            while (at < to && isSequenceParameter(text[at])) ++at;
            if (at == to) break;
            const std::string parameters = text.substr(parametersAt, at - parametersAt);
            const char final = text[at++];
            const long count = std::max(1L, std::strtol(parameters.c_str(), nullptr, 10));
            if (final == 'A') {
                row = std::max(0L, row - count);
            } else if (final == 'B') {
                row += count;
            } else if (final == 'H' || final == 'f') {
                row = count - 1;  // "r;c": the row comes first
            } else if (final == 'J' && parameters == "2") {
                row = 0;
                lowest = 0;
            }
        }
        if (row > lowest) {
            added += row - lowest;
            lowest = row;
        }
    }
    return added - (addedBefore < 0 ? added : addedBefore);
}

// The reader frames the terminal traced with a time in the window: the
// lines "<ms> TX ..." (sent) and "<ms> RX ..." (received), in the trace and
// in the ".1" file it may have moved to.
struct TracedFrames {
    bool read = false;  // the trace holds lines (the port's opening at least)
    size_t sent = 0;
    size_t received = 0;
};

TracedFrames framesTraced(const std::string &path, uint32_t startMs, uint32_t lengthMs)
{
    TracedFrames frames;
    std::istringstream lines(fileText(path + ".1") + fileText(path));
    std::string line;
    while (std::getline(lines, line)) {
        frames.read = true;
        char *end = nullptr;
        const unsigned long ms = std::strtoul(line.c_str(), &end, 10);
        if (end == line.c_str() || uint32_t(uint32_t(ms) - startMs) >= lengthMs) continue;
        if (std::strncmp(end, " TX", 3) == 0) ++frames.sent;
        if (std::strncmp(end, " RX", 3) == 0) ++frames.received;
    }
    return frames;
}

// hostTimeoutSeconds 0 keeps the default.
bool writeSettings(const std::string &path, uint16_t hostPort, uint8_t readerFlag, uint8_t hostTimeoutSeconds)
{
    TerminalSettings settings{};
    setDefaultSettings(settings);  // the reader on COM1, the host at 127.0.0.1
    settings.readerFlag = readerFlag;
    if (hostTimeoutSeconds != 0) settings.hostTimeoutSeconds = hostTimeoutSeconds;
    settings.terminalCode = kTerminalCode;
    settings.port1 = hostPort;
    settings.port2 = hostPort;
    std::array<uint8_t, kTerminalSettingsSize> record{};
    serialiseSettings(settings, record);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(record.data()), record.size());
    return bool(out);
}

// ---- The rigs -----------------------------------------------------------------

// A scratch folder and the programs in it.
struct Rig {
    bool withReader = true;               // else readerFlag 0 and standard output to a file
    uint8_t hostTimeoutSeconds = 0;       // the settings' connect and response time-out; 0: the default
    std::vector<std::string> hostFaults;  // armed at the host's start
    uint16_t hostPort = 0;
    std::string folder;
    Child reader, host, terminal;
    Screen screen;          // with the reader: what the pseudo-terminal shows; else the log so far
    int keysIn = -1;        // without the reader: the terminal's standard input, held open
    std::string logPath;    // without the reader: its standard output
    std::string tracePath;  // with the reader: its reader frames
};

// The emulators, terminal.conf, then the terminal; false (said) when one
// of them could not be had.
bool startRig(Rig &rig, const IdleOptions &options, FILE *report)
{
    std::string readerDevice = "none";
    if (rig.withReader) {
        const std::string readerOutput = rig.folder + "/reader.out";
        rig.reader.pid = startProgram({options.readerEmulator, "--no-card"}, rig.folder, readerOutput);
        readerDevice = firstLine(rig.reader, readerOutput);
    }
    const std::string hostOutput = rig.folder + "/host.out";
    std::vector<std::string> hostArguments = {
        options.hostEmulator, "--db", rig.folder + "/host.db", "--port", "0", "--seed"};
    for (const std::string &fault : rig.hostFaults) {
        hostArguments.push_back("--fault");
        hostArguments.push_back(fault);
    }
    rig.host.pid = startProgram(hostArguments, rig.folder, hostOutput);
    const std::string hostPort = firstLine(rig.host, hostOutput);
    const long port = std::strtol(hostPort.c_str(), nullptr, 10);
    if (readerDevice.empty() || port <= 0 || port > 65535) {
        std::fprintf(report, "idle terminal: the emulators did not start (reader: \"%s\", host: \"%s\")\n",
                     readerDevice.c_str(), hostPort.c_str());
        return false;
    }
    rig.hostPort = uint16_t(port);
    if (!writeSettings(rig.folder + "/terminal.conf", rig.hostPort, rig.withReader ? 1 : 0,
                       rig.hostTimeoutSeconds)) {
        std::fprintf(report, "idle terminal: cannot write %s/terminal.conf\n", rig.folder.c_str());
        return false;
    }
    if (rig.withReader) {
        rig.tracePath = rig.folder + "/reader.trace";
        rig.terminal.pid =
            startInPseudoTerminal(options.terminal, rig.folder,
                                  {"VELMORANDIX_COM1=" + readerDevice, "VELMORANDIX_NO_PAUSE=1",
                                   "VELMORANDIX_TRACE=" + rig.tracePath},
                                  rig.screen.master);
    } else {
        rig.logPath = rig.folder + "/terminal.log";
        rig.terminal.pid = startWithOutputToFile(options.terminal, rig.folder, {"VELMORANDIX_NO_PAUSE=1"},
                                                 rig.logPath, rig.folder + "/terminal.err", rig.keysIn);
    }
    if (rig.terminal.pid < 0) {
        std::fprintf(report, "idle terminal: cannot start the terminal: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

// Follows what the terminal shows for waitMs: the pseudo-terminal read, or
// the log read again. false once the pseudo-terminal's side has closed.
bool follow(Rig &rig, int waitMs)
{
    if (rig.withReader) return rig.screen.take(waitMs);
    usleep(useconds_t(waitMs) * 1000);
    rig.screen.text = fileText(rig.logPath);
    return true;
}

// True once the idle prompt shows; else says what the terminal showed.
bool reachIdleLoop(Rig &rig, FILE *report)
{
    const double deadline = nowSeconds() + kStartSeconds;
    bool open = true;
    while (open && running(rig.terminal) && nowSeconds() < deadline) {
        open = follow(rig, 100);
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

struct Window {
    double seconds = 0;
    uint32_t startMs = 0;  // the terminal's tick count when it opened
    Spent terminal, reader, host;
    size_t screenFrom = 0;  // the window's bytes of the screen
    size_t screenTo = 0;
    long long logBytes = 0;  // what it added to the log
};

// The window: what the programs spent while the terminal idled. false when
// the terminal ended during it.
bool measureWindow(Rig &rig, double seconds, Window &window)
{
    window.screenFrom = rig.screen.text.size();
    const long long logFrom = rig.withReader ? 0 : fileSize(rig.logPath);
    const ProcessSample terminal = processSample(rig.terminal.pid);
    const ProcessSample reader = processSample(rig.reader.pid);
    const ProcessSample host = processSample(rig.host.pid);
    window.startMs = terminalTicks();
    const double start = nowSeconds();
    bool open = true;
    while (open && nowSeconds() - start < seconds) open = follow(rig, 50);
    window.seconds = nowSeconds() - start;
    window.terminal = spentBetween(terminal, processSample(rig.terminal.pid));
    window.reader = spentBetween(reader, processSample(rig.reader.pid));
    window.host = spentBetween(host, processSample(rig.host.pid));
    window.screenTo = rig.screen.text.size();
    if (!rig.withReader) window.logBytes = fileSize(rig.logPath) - logFrom;
    return open && running(rig.terminal);
}

double perSecond(uint64_t count, const Window &window)
{
    return count / window.seconds;
}

void printWindow(FILE *report, const Rig &rig, const Window &window)
{
    std::fprintf(report, "program               cpu_%%  sched_cpu_%%  wakeups_per_s  voluntary_per_s  "
                         "involuntary_per_s\n");
    const struct {
        const char *name;
        const Spent &spent;
        bool shown;
    } rows[] = {{"velmorandix-terminal", window.terminal, true},
                {"vmx-reader-emu", window.reader, rig.withReader},
                {"vmx-host-emu", window.host, true}};
    for (const auto &row : rows) {
        if (!row.shown) continue;
        std::fprintf(report, "%-20s %7.3f %12.3f %14.1f %16.1f %18.1f\n", row.name,
                     percentOfTicks(row.spent.ticks, window.seconds),
                     row.spent.runNs / 1e9 / window.seconds * 100, perSecond(row.spent.wakeUps(), window),
                     perSecond(row.spent.voluntary, window), perSecond(row.spent.involuntary, window));
    }
    std::fprintf(report, "wake-ups: voluntary + involuntary context switches of all the program's threads\n");
    std::fprintf(report,
                 "idle cpu: %.3f %% of one core (utime + stime, one clock tick = %.3f %%; goal <= 1 %%)\n",
                 percentOfTicks(window.terminal.ticks, window.seconds), percentOfTicks(1, window.seconds));
}

void stopRig(Rig &rig, bool keepFolder, FILE *report)
{
    if (rig.folder.empty()) return;  // nothing was started
    stopProgram(rig.terminal);
    stopProgram(rig.host);
    stopProgram(rig.reader);
    if (rig.screen.master >= 0) close(rig.screen.master);
    if (rig.keysIn >= 0) close(rig.keysIn);
    if (rig.withReader) std::ofstream(rig.folder + "/terminal.out") << rig.screen.text;
    if (keepFolder) {
        std::fprintf(report, "scratch folder kept: %s\n", rig.folder.c_str());
    } else {
        std::error_code ignored;
        std::filesystem::remove_all(rig.folder, ignored);
    }
}

// The rig started, at its idle prompt, warmed up and measured; false (said)
// when a step failed.
bool runWindow(Rig &rig, const IdleOptions &options, Window &window, FILE *report)
{
    char folder[] = "/tmp/vmx-terminal-bench.XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::fprintf(report, "idle terminal: no scratch folder: %s\n", std::strerror(errno));
        return false;
    }
    rig.folder = folder;
    if (!startRig(rig, options, report) || !reachIdleLoop(rig, report)) return false;
    const double warmUpEnd = nowSeconds() + options.warmUpSeconds;
    while (nowSeconds() < warmUpEnd && follow(rig, 50)) {
    }
    if (!measureWindow(rig, options.windowSeconds, window)) {
        std::fprintf(report, "idle terminal: it ended during the window; it showed:\n%s\n",
                     lastLines(rig.screen.text, 12).c_str());
        return false;
    }
    return true;
}

// ---- Key echo -----------------------------------------------------------------

struct KeyEcho {
    bool measured = false;
    std::vector<uint64_t> digitNs;
    std::vector<uint64_t> backspaceNs;
};

// Writes key to the pseudo-terminal and waits until echo shows; ns: from
// the write until the bytes that completed it came.
bool typeAndWait(Rig &rig, const char *key, const std::string &echo, uint64_t &ns, FILE *report)
{
    const size_t from = rig.screen.text.size();
    const size_t length = std::strlen(key);
    const uint64_t start = nowNs(CLOCK_MONOTONIC);
    if (write(rig.screen.master, key, length) != ssize_t(length)) {
        std::fprintf(report, "key echo: cannot type into the pseudo-terminal: %s\n", std::strerror(errno));
        return false;
    }
    if (!rig.screen.waitFor(echo, from, kEchoWaitSeconds)) {
        std::fprintf(report, "key echo: \"%s\" did not show within %.0f s of the key; it showed:\n%s\n",
                     echo.c_str(), kEchoWaitSeconds, lastLines(rig.screen.text, 12).c_str());
        return false;
    }
    ns = rig.screen.lastReadNs - start;
    return true;
}

// From the idle prompt into the login's user code, keys digits and as many
// Backspaces there, then Esc back to the idle prompt.
KeyEcho measureKeyEcho(Rig &rig, int keys, FILE *report)
{
    KeyEcho echo;
    uint64_t ns = 0;
    const size_t menuFrom = rig.screen.text.size();
    if (!typeAndWait(rig, "@", "LOGIN DO USUARIO", ns, report) ||
        !typeAndWait(rig, "1", kUserCodeMask, ns, report)) {
        return echo;
    }
    if (rig.screen.text.find("USUARIO:", menuFrom) == std::string::npos) {
        std::fprintf(report, "key echo: no \"USUARIO:\" above the mask; it showed:\n%s\n",
                     lastLines(rig.screen.text, 12).c_str());
        return echo;
    }
    for (int key = 0; key < keys; ++key) {
        // The user code enters from the right: a digit d shows as "_____d".
        const char digit[2] = {char('0' + key % 10), 0};
        usleep(kBetweenKeysUs);
        if (!typeAndWait(rig, digit, std::string(kUserCodeMask + 1) + digit, ns, report)) return echo;
        echo.digitNs.push_back(ns);
        usleep(kBetweenKeysUs);
        if (!typeAndWait(rig, kBackspace, kUserCodeMask, ns, report)) return echo;
        echo.backspaceNs.push_back(ns);
    }
    echo.measured = true;
    if (!typeAndWait(rig, kEscape, kIdlePrompt, ns, report)) {
        std::fprintf(report, "key echo: (the figures stand; Esc did not lead back to the idle prompt)\n");
    }
    return echo;
}

double milliseconds(uint64_t ns)
{
    return ns / 1e6;
}

void printKeyEcho(FILE *report, const KeyEcho &echo, IdleFigures &figures)
{
    std::vector<uint64_t> all = echo.digitNs;
    all.insert(all.end(), echo.backspaceNs.begin(), echo.backspaceNs.end());
    figures.keyEchoMedianMs = milliseconds(median(all));
    figures.keyEchoP90Ms = milliseconds(percentile(all, 90));
    std::fprintf(
        report,
        "key echo: at the login's user code, %zu digits and %zu Backspaces, %u ms apart, each from its\n"
        "write to the pseudo-terminal until the entry's row shows it (goal: median <= 20 ms)\n",
        echo.digitNs.size(), echo.backspaceNs.size(), unsigned(kBetweenKeysUs / 1000));
    const struct {
        const char *name;
        const std::vector<uint64_t> &ns;
    } rows[] = {{"all keys", all}, {"digits", echo.digitNs}, {"Backspace", echo.backspaceNs}};
    for (const auto &row : rows) {
        std::fprintf(report, "  %-10s median %8.3f ms   p90 %8.3f ms   max %8.3f ms\n", row.name,
                     milliseconds(median(row.ns)), milliseconds(percentile(row.ns, 90)),
                     milliseconds(percentile(row.ns, 100)));
    }
}

// ---- The two measurements -----------------------------------------------------

bool measureWithReader(const IdleOptions &options, IdleFigures &figures, FILE *report)
{
    std::fprintf(
        report,
        "\nidle terminal, reader attached: velmorandix-terminal in a pseudo-terminal (80 x 24), the\n"
        "reader emulator attached (no card in the field), the host emulator's sample; a %.1f s\n"
        "window after %.1f s at the idle prompt, its reader frames traced\n",
        options.windowSeconds, options.warmUpSeconds);
    Rig rig;
    Window window;
    bool measured = runWindow(rig, options, window, report);
    if (measured) {
        printWindow(report, rig, window);
        figures.cpuPercent = percentOfTicks(window.terminal.ticks, window.seconds);
        figures.wakeUpsPerSecond = perSecond(window.terminal.wakeUps(), window);

        const size_t passes = rig.screen.count(kIdlePrompt, window.screenFrom);
        std::fprintf(report, "idle passes: %zu in %.1f s (%.2f a second)\n", passes, window.seconds,
                     passes / window.seconds);
        const TracedFrames frames =
            framesTraced(rig.tracePath, window.startMs, uint32_t(window.seconds * 1000 + 0.5));
        if (frames.read && passes > 0) {
            figures.readerExchangesPerPass = double(frames.sent) / passes;
            std::fprintf(report,
                         "reader exchanges: %zu frames sent, %zu received in the window: %.2f sent a pass\n",
                         frames.sent, frames.received, figures.readerExchangesPerPass);
        } else {
            std::fprintf(report, "reader exchanges: not measured (%s)\n",
                         frames.read ? "no idle pass in the window" : "the reader trace is empty");
            measured = false;
        }

        const long lines = linesAddedBelow(rig.screen.text, window.screenFrom, window.screenTo);
        figures.scrolledLinesPer20s = lines / window.seconds * kGoalSeconds;
        std::fprintf(report,
                     "scroll-back: the lowest row written moved down %ld lines in %.1f s, %.1f per %.0f s "
                     "(goal <= 2)\n",
                     lines, window.seconds, figures.scrolledLinesPer20s, kGoalSeconds);

        const KeyEcho echo = measureKeyEcho(rig, options.keys, report);
        if (echo.measured) {
            printKeyEcho(report, echo, figures);
        } else {
            measured = false;
        }
    }
    stopRig(rig, options.keepFolder, report);
    return measured;
}

bool measureWithoutReader(const IdleOptions &options, IdleFigures &figures, FILE *report)
{
    std::fprintf(
        report,
        "\nidle terminal, no reader: readerFlag 0, standard input a pipe held open, standard output\n"
        "to a file, the host emulator's sample; a %.1f s window after %.1f s at the idle prompt\n",
        options.windowSeconds, options.warmUpSeconds);
    Rig rig;
    rig.withReader = false;
    Window window;
    const bool measured = runWindow(rig, options, window, report);
    if (measured) {
        printWindow(report, rig, window);
        figures.cpuPercentNoReader = percentOfTicks(window.terminal.ticks, window.seconds);
        figures.wakeUpsPerSecondNoReader = perSecond(window.terminal.wakeUps(), window);
        figures.logBytesPer20s = window.logBytes / window.seconds * kGoalSeconds;
        std::fprintf(report, "wake-ups: %.1f a second (goal <= 5)\n", figures.wakeUpsPerSecondNoReader);
        std::fprintf(report,
                     "log: %lld bytes written to standard output in %.1f s, %.1f per %.0f s (goal <= 100)\n",
                     window.logBytes, window.seconds, figures.logBytesPer20s, kGoalSeconds);
    }
    stopRig(rig, options.keepFolder, report);
    return measured;
}

// ---- The host down, a confirmation owed ----------------------------------------

// The host's port taken by a listener with no room in its backlog (the
// connection that fills it is ours): a connect to it is never answered and
// runs into its time-out, as with a host that is down or cut off. false
// when the port cannot be had.
bool stallPort(uint16_t port, int &listener, int &filler)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return listener >= 0 && filler >= 0 &&
           bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
           listen(listener, 0) == 0 &&
           connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
}

// Rounds of "@" at the idle prompt, each timed until the operator menu
// shows, then "7" (DOWNLOAD, which does nothing) back to the prompt. Each
// "@" comes a varying moment after the prompt, so that keys fall anywhere
// in the idle passes. Empty when a screen did not come.
std::vector<uint64_t> operatorMenuRounds(Rig &rig, int rounds, FILE *report)
{
    std::vector<uint64_t> menuNs;
    uint64_t ns = 0;
    for (int round = 0; round < rounds; ++round) {
        usleep(useconds_t((round * 7919) % 900) * 1000);
        if (!typeAndWait(rig, "@", "7 - DOWNLOAD", ns, report)) return {};
        menuNs.push_back(ns);
        if (!typeAndWait(rig, "7", kIdlePrompt, ns, report)) return {};
    }
    return menuNs;
}

void printRounds(FILE *report, const char *name, const std::vector<uint64_t> &ns)
{
    std::fprintf(report, "  %-10s median %8.3f ms   p90 %8.3f ms   max %8.3f ms\n", name,
                 milliseconds(median(ns)), milliseconds(percentile(ns, 90)),
                 milliseconds(percentile(ns, 100)));
}

// Rounds of "@" with the host up and nothing owed; then a login whose
// confirmation the host closes on, so that it is owed, the host stopped at
// once and its port stalled, and the rounds again.
bool measureHostDown(const IdleOptions &options, IdleFigures &figures, FILE *report)
{
    constexpr uint8_t kTimeoutSeconds = 3;
    std::fprintf(
        report,
        "\nidle terminal, host down, a confirmation owed: as with the reader attached, the host's\n"
        "time-out %u s. %d times \"@\" at the idle prompt, each timed until the operator menu shows,\n"
        "and \"7\" back: with the host up and nothing owed, then with a login's confirmation owed (the\n"
        "host closed on it), the host stopped and its port stalled, so that a connect runs into the\n"
        "time-out. Both hold the idle pass's 100 ms pause after a key (goal: down within 20 ms of up)\n",
        unsigned(kTimeoutSeconds), options.keys);
    Rig rig;
    rig.hostTimeoutSeconds = kTimeoutSeconds;
    // The start-up's confirmation (never owed), then the login's.
    rig.hostFaults = {"close on=10 times=2"};
    int listener = -1;
    int filler = -1;
    uint64_t ns = 0;
    bool measured = false;
    char folder[] = "/tmp/vmx-terminal-bench.XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::fprintf(report, "host down: no scratch folder: %s\n", std::strerror(errno));
        return false;
    }
    rig.folder = folder;
    std::vector<uint64_t> upNs;
    if (startRig(rig, options, report) && reachIdleLoop(rig, report) &&
        !(upNs = operatorMenuRounds(rig, options.keys, report)).empty() &&
        typeAndWait(rig, "@", "LOGIN DO USUARIO", ns, report) &&
        typeAndWait(rig, "1", kUserCodeMask, ns, report) &&
        typeAndWait(rig, "000001\r", "SENHA:", ns, report) &&
        typeAndWait(rig, "123456\r", "Logado", ns, report)) {
        stopProgram(rig.host);
        if (!stallPort(rig.hostPort, listener, filler)) {
            std::fprintf(report, "host down: cannot stall port %u: %s\n", unsigned(rig.hostPort),
                         std::strerror(errno));
        } else if (rig.screen.waitFor(kIdlePrompt, rig.screen.text.size(), kEchoWaitSeconds)) {
            const size_t from = rig.screen.text.size();
            const std::vector<uint64_t> downNs = operatorMenuRounds(rig, options.keys, report);
            measured = !downNs.empty();
            if (measured) {
                printRounds(report, "host up", upNs);
                printRounds(report, "host down", downNs);
                figures.hostUpKeyMedianMs = milliseconds(median(upNs));
                figures.hostDownKeyMedianMs = milliseconds(median(downNs));
                figures.hostDownKeyP90Ms = milliseconds(percentile(downNs, 90));
                std::fprintf(report,
                             "  connect tries that ran into the time-out while the host was down: %zu\n",
                             rig.screen.count("WSATIMEOUT", from));
            }
        }
    }
    if (listener >= 0) close(listener);
    if (filler >= 0) close(filler);
    stopRig(rig, options.keepFolder, report);
    return measured;
}

}  // namespace

IdleFigures measureIdleTerminal(const IdleOptions &options, FILE *report)
{
    IdleFigures figures;
    const bool withReader = measureWithReader(options, figures, report);
    const bool withoutReader = measureWithoutReader(options, figures, report);
    const bool hostDown = measureHostDown(options, figures, report);
    figures.measured = withReader && withoutReader && hostDown;
    return figures;
}

}  // namespace bench
