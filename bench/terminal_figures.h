// The two figures of vmx-terminal-bench: a host transaction against a bare
// client (host_transaction_figure.cpp) and the idle terminal: its CPU use and
// wake-ups, what it adds to a screen or a log, and how soon a key shows
// (idle_terminal_figure.cpp). Each prints its own table to report and hands
// back what the summary line needs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace bench {

struct TransactionOptions {
    int pairs = 1000;      // measured pairs, one of each client
    int warmUpPairs = 20;  // run first, not measured
};

struct TransactionFigures {
    bool measured = false;  // every measured transaction was accepted
    double medianRatio = 0;
    double p90Ratio = 0;
};

TransactionFigures measureHostTransaction(const TransactionOptions &options, FILE *report);

struct IdleOptions {
    std::string terminal;  // the programs
    std::string readerEmulator;
    std::string hostEmulator;
    double warmUpSeconds = 2;  // in the idle loop before the window opens
    double windowSeconds = 10;
    int keys = 50;            // digits typed for the key echo, each followed by a Backspace
    bool keepFolder = false;  // leave the scratch folders for a look
};

struct IdleFigures {
    bool measured = false;  // every figure below was measured
    // The reader attached, the terminal in a pseudo-terminal:
    double cpuPercent = 0;              // of one core
    double wakeUpsPerSecond = 0;        // context switches of all its threads
    double readerExchangesPerPass = 0;  // reader frames sent per idle pass
    double scrolledLinesPer20s = 0;     // lines the output added below the screen
    double keyEchoMedianMs = 0;         // a key typed until the screen shows it
    double keyEchoP90Ms = 0;
    // No reader (readerFlag 0), standard output to a file:
    double cpuPercentNoReader = 0;
    double wakeUpsPerSecondNoReader = 0;
    double logBytesPer20s = 0;  // written to standard output
    // A key at the idle prompt until the operator menu shows: the host up
    // and nothing owed; the host down and a confirmation owed.
    double hostUpKeyMedianMs = 0;
    double hostDownKeyMedianMs = 0;
    double hostDownKeyP90Ms = 0;
};

IdleFigures measureIdleTerminal(const IdleOptions &options, FILE *report);

}  // namespace bench
