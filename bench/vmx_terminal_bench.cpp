// vmx-terminal-bench: two figures of the recharge terminal.
//
// 1. A host transaction on loopback: runHostTransaction against a bare
//    client making the same exchange with the same peer; the median and p90
//    of each and their ratio (target <= 1.5).
// 2. The idle terminal's CPU use: velmorandix-terminal in a pseudo-terminal
//    against vmx-reader-emu and vmx-host-emu, in its idle loop; % of one
//    core (target <= 1 %).
//
//   vmx-terminal-bench                 1000 pairs of transactions, a 10 s idle window
//   vmx-terminal-bench --pairs N       N pairs of transactions
//   vmx-terminal-bench --window S      an idle window of S seconds
//   vmx-terminal-bench --only transaction|idle
//   vmx-terminal-bench --quick         each figure once, briefly: 20 pairs, a 1 s window
//   vmx-terminal-bench --keep          keep the idle figure's scratch folder
//   --terminal PATH, --reader-emu PATH, --host-emu PATH: other programs than
//   this build's
//
// It prints figures and judges none of them. The last line is the summary:
//   summary transaction_ratio_median=R transaction_ratio_p90=R idle_cpu_percent=P
// Exit status 0 when every figure asked for was measured, 1 when one could
// not be (a program did not start, a transaction failed), 2 for bad usage.
#include "bench_support.h"
#include "terminal_figures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kLargestPairs = 100000;
constexpr double kLongestWindow = 600;

// The library's console buffer (see reportWithConsoleAside).
char consoleBuffer[BUFSIZ];

struct Options {
    bench::TransactionOptions transaction;
    bench::IdleOptions idle;
    bool runTransaction = true;
    bool runIdle = true;
};

bool parseArguments(int argc, char **argv, Options &options)
{
    options.idle.terminal = VMX_TERMINAL_PROGRAM;
    options.idle.readerEmulator = VMX_READER_EMULATOR;
    options.idle.hostEmulator = VMX_HOST_EMULATOR;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        const bool hasValue = index + 1 < argc;
        if (argument == "--quick") {
            options.transaction.pairs = 20;
            options.transaction.warmUpPairs = 2;
            options.idle.warmUpSeconds = 0.5;
            options.idle.windowSeconds = 1;
        } else if (argument == "--pairs" && hasValue) {
            const long value = std::strtol(argv[++index], nullptr, 10);
            if (value < 1 || value > kLargestPairs) return false;
            options.transaction.pairs = int(value);
        } else if (argument == "--window" && hasValue) {
            const double value = std::strtod(argv[++index], nullptr);
            if (!(value >= 0.5 && value <= kLongestWindow)) return false;
            options.idle.windowSeconds = value;
        } else if (argument == "--only" && hasValue) {
            const std::string which = argv[++index];
            if (which != "transaction" && which != "idle") return false;
            options.runTransaction = which == "transaction";
            options.runIdle = which == "idle";
        } else if (argument == "--keep") {
            options.idle.keepFolder = true;
        } else if (argument == "--terminal" && hasValue) {
            options.idle.terminal = argv[++index];
        } else if (argument == "--reader-emu" && hasValue) {
            options.idle.readerEmulator = argv[++index];
        } else if (argument == "--host-emu" && hasValue) {
            options.idle.hostEmulator = argv[++index];
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    if (help || !parseArguments(argc, argv, options)) {
        std::fputs("usage: vmx-terminal-bench [--quick] [--pairs N] [--window SECONDS]\n"
                   "                          [--only transaction|idle] [--keep]\n"
                   "                          [--terminal PATH] [--reader-emu PATH] [--host-emu PATH]\n"
                   "  A host transaction against a bare client (1000 pairs), then the idle\n"
                   "  terminal's CPU use over a 10 s window; --quick runs each once, briefly.\n",
                   help ? stdout : stderr);
        return help ? 0 : 2;
    }

    // The library's console (connect traces, "Enviando") goes to /dev/null,
    // the figures to the report.
    FILE *report = bench::reportWithConsoleAside(consoleBuffer, sizeof consoleBuffer);
    if (report == nullptr) {
        std::fprintf(stderr, "vmx-terminal-bench: cannot set up the output\n");
        return 1;
    }
    setenv("VELMORANDIX_NO_PAUSE", "1", 1);
    unsetenv("VELMORANDIX_TRACE");
    std::setvbuf(report, nullptr, _IOLBF, 0);

    bool allMeasured = true;
    std::string summary = "summary";
    char field[96];
    if (options.runTransaction) {
        const bench::TransactionFigures figures = bench::measureHostTransaction(options.transaction, report);
        allMeasured = allMeasured && figures.measured;
        std::snprintf(field, sizeof field, " transaction_ratio_median=%.3f transaction_ratio_p90=%.3f",
                      figures.medianRatio, figures.p90Ratio);
        summary += field;
    }
    if (options.runIdle) {
        const bench::IdleFigures figures = bench::measureIdleTerminal(options.idle, report);
        allMeasured = allMeasured && figures.measured;
        std::snprintf(field, sizeof field, " idle_cpu_percent=%.3f", figures.cpuPercent);
        summary += field;
    }
    std::fprintf(report, "\n%s%s\n", summary.c_str(), allMeasured ? "" : " (not all measured)");
    std::fclose(report);
    return allMeasured ? 0 : 1;
}
