// vmx-terminal-bench: two figures of the recharge terminal.
//
// 1. A host transaction on loopback: runHostTransaction against a bare
//    client making the same exchange with the same peer; the median and p90
//    of each and their ratio (target <= 1.5).
// 2. The idle terminal, velmorandix-terminal against vmx-host-emu, at its
//    idle prompt (see idle_terminal_figure.cpp):
//    - with vmx-reader-emu attached, in a pseudo-terminal: % of one core,
//      wake-ups a second (voluntary + involuntary context switches of all
//      its threads), the reader frames sent per idle pass, the lines its
//      output adds below the screen per 20 s, and the time from a key typed
//      at a masked entry until the screen shows it (median, p90);
//    - with the reader flag 0, standard output to a file: % of one core,
//      wake-ups a second and the bytes written to the file per 20 s;
//    - the time from "@" at the idle prompt until the operator menu shows,
//      with the host up, then with the host down and a confirmation owed.
//
//   vmx-terminal-bench                 1000 pairs of transactions, 10 s idle windows, 50 keys
//   vmx-terminal-bench --pairs N       N pairs of transactions
//   vmx-terminal-bench --window S      idle windows of S seconds
//   vmx-terminal-bench --keys N        N digits (and N Backspaces) for the key echo
//   vmx-terminal-bench --only transaction|idle
//   vmx-terminal-bench --quick         each figure once, briefly: 20 pairs, 1 s windows, 5 keys
//   vmx-terminal-bench --keep          keep the idle figures' scratch folders
//   --terminal PATH, --reader-emu PATH, --host-emu PATH: other programs than
//   this build's
//
// It prints figures and judges none of them. The last line is the summary:
//   summary transaction_ratio_median=R transaction_ratio_p90=R idle_cpu_percent=P
//     idle_wakeups_per_s=W reader_exchanges_per_pass=E scrolled_lines_per_20s=L
//     key_echo_median_ms=M key_echo_p90_ms=M idle_cpu_percent_no_reader=P
//     idle_wakeups_per_s_no_reader=W log_bytes_per_20s=B host_up_key_median_ms=M
//     host_down_key_median_ms=M host_down_key_p90_ms=M
// (on one line; the fields of the figures asked for). Exit status 0 when
// every figure asked for was measured, 1 when one could not be (a program
// did not start, a transaction failed, a key did not show), 2 for bad usage.
#include "bench_support.h"
#include "terminal_figures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kLargestPairs = 100000;
constexpr double kLongestWindow = 600;
constexpr int kMostKeys = 1000;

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
            options.idle.keys = 5;
        } else if (argument == "--pairs" && hasValue) {
            const long value = std::strtol(argv[++index], nullptr, 10);
            if (value < 1 || value > kLargestPairs) return false;
            options.transaction.pairs = int(value);
        } else if (argument == "--window" && hasValue) {
            const double value = std::strtod(argv[++index], nullptr);
            if (!(value >= 0.5 && value <= kLongestWindow)) return false;
            options.idle.windowSeconds = value;
        } else if (argument == "--keys" && hasValue) {
            const long value = std::strtol(argv[++index], nullptr, 10);
            if (value < 1 || value > kMostKeys) return false;
            options.idle.keys = int(value);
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
        std::fputs("Measures the terminal: a host transaction, its idle cost, a key's echo.\n"
                   "usage: vmx-terminal-bench [--quick] [--pairs N] [--window SECONDS] [--keys N]\n"
                   "                          [--only transaction|idle] [--keep]\n"
                   "                          [--terminal PATH] [--reader-emu PATH] [--host-emu PATH]\n"
                   "  A host transaction against a bare client (1000 pairs), then the idle\n"
                   "  terminal over 10 s windows: with the reader attached, in a pseudo-terminal,\n"
                   "  its CPU use, wake-ups a second, reader frames per idle pass and the lines it\n"
                   "  adds below the screen, then the time a key takes to show (50 digits and\n"
                   "  50 Backspaces at the login's user code); with the reader flag 0 and its\n"
                   "  output to a file, its CPU use, wake-ups a second and the bytes it writes;\n"
                   "  then \"@\" at the idle prompt until the operator menu shows, the host up, then\n"
                   "  down with a confirmation owed.\n"
                   "  --quick runs each once, briefly (20 pairs, 1 s windows, 5 keys).\n",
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
    char field[512];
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
        std::snprintf(
            field, sizeof field,
            " idle_cpu_percent=%.3f idle_wakeups_per_s=%.1f reader_exchanges_per_pass=%.2f"
            " scrolled_lines_per_20s=%.1f key_echo_median_ms=%.3f key_echo_p90_ms=%.3f"
            " idle_cpu_percent_no_reader=%.3f idle_wakeups_per_s_no_reader=%.1f log_bytes_per_20s=%.1f"
            " host_up_key_median_ms=%.3f host_down_key_median_ms=%.3f host_down_key_p90_ms=%.3f",
            figures.cpuPercent, figures.wakeUpsPerSecond, figures.readerExchangesPerPass,
            figures.scrolledLinesPer20s, figures.keyEchoMedianMs, figures.keyEchoP90Ms,
            figures.cpuPercentNoReader, figures.wakeUpsPerSecondNoReader, figures.logBytesPer20s,
            figures.hostUpKeyMedianMs, figures.hostDownKeyMedianMs, figures.hostDownKeyP90Ms);
        summary += field;
    }
    std::fprintf(report, "\n%s%s\n", summary.c_str(), allMeasured ? "" : " (not all measured)");
    std::fclose(report);
    return allMeasured ? 0 : 1;
}
