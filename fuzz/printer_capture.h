// The console, where the terminal prints its receipts, caught for a fuzz
// target's oracle in an anonymous file of this process's own: runs side by
// side (the plain and the sanitized replay, two builds fuzzing) never read
// each other's output, and nothing is left behind.
#pragma once

#include <cstdio>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace fuzz_printer {

inline int printedFile = -1;

// Standard output goes to the capture from now on; false when it cannot.
inline bool capture()
{
    std::FILE *file = std::tmpfile();
    if (file == nullptr) return false;
    std::fflush(stdout);
    printedFile = dup(fileno(file));
    return printedFile >= 0 && dup2(printedFile, STDOUT_FILENO) >= 0;
}

// Empties the capture before a run; false when it cannot.
inline bool clear()
{
    std::fflush(stdout);
    if (ftruncate(STDOUT_FILENO, 0) != 0) return false;
    std::rewind(stdout);
    return true;
}

// Everything printed since the last clear.
inline std::string printed()
{
    std::fflush(stdout);
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = pread(printedFile, chunk, sizeof chunk, static_cast<off_t>(text.size()))) > 0)
        text.append(chunk, static_cast<size_t>(got));
    return text;
}

}  // namespace fuzz_printer
