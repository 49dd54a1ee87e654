// What the benchmarks share: the clocks they read, the order statistics
// they print, and the split of their output from the library's console.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace bench {

inline uint64_t nowNs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

inline uint64_t median(std::vector<uint64_t> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The smallest value that at least percent % of the values do not exceed
// (nearest rank).
inline uint64_t percentile(std::vector<uint64_t> values, unsigned percent)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t rank = (values.size() * percent + 99) / 100;
    return values[rank == 0 ? 0 : std::min(rank, values.size()) - 1];
}

// The figures go to the original standard output, returned as a stream;
// the library's console (operator messages, connect traces) goes on to
// standard output, now /dev/null, written and flushed as usual, with
// consoleBuffer as its buffer from the start, so the C library never
// allocates one in the middle of a measured call. nullptr when this cannot
// be set up. The report's descriptor is not inherited by programs started.
inline FILE *reportWithConsoleAside(char *consoleBuffer, size_t size)
{
    std::fflush(stdout);
    const int reportFd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    FILE *report = reportFd >= 0 ? fdopen(reportFd, "w") : nullptr;
    const int nullFd = open("/dev/null", O_WRONLY);
    if (report == nullptr || nullFd < 0 || dup2(nullFd, STDOUT_FILENO) < 0) {
        return nullptr;
    }
    close(nullFd);
    std::setvbuf(stdout, consoleBuffer, _IOFBF, size);
    return report;
}

}  // namespace bench
