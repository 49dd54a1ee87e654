// The two figures of vmx-terminal-bench: a host transaction against a bare
// client (host_transaction_figure.cpp) and the idle terminal's CPU use
// (idle_terminal_figure.cpp). Each prints its own table to report and hands
// back what the summary line needs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace bench {

struct TransactionOptions {
    int pairs = 1000;       // measured pairs, one of each client
    int warmUpPairs = 20;   // run first, not measured
};

struct TransactionFigures {
    bool measured = false;  // every measured transaction was accepted
    double medianRatio = 0;
    double p90Ratio = 0;
};

TransactionFigures measureHostTransaction(const TransactionOptions &options, FILE *report);

struct IdleOptions {
    std::string terminal;   // the programs
    std::string readerEmulator;
    std::string hostEmulator;
    double warmUpSeconds = 2;   // in the idle loop before the window opens
    double windowSeconds = 10;
    bool keepFolder = false;    // leave the scratch folder for a look
};

struct IdleFigures {
    bool measured = false;  // the terminal reached its idle loop and stayed in it
    double cpuPercent = 0;  // of one core
};

IdleFigures measureIdleTerminal(const IdleOptions &options, FILE *report);

}  // namespace bench
