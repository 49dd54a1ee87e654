// The trace's target on POSIX: the standard error descriptor, or a file
// opened for appending.
#include "reader/trace.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int traceFd = -1;
bool traceFdOwned = false;

}  // namespace

bool traceTargetOpenStandardError()
{
    traceFd = STDERR_FILENO;
    traceFdOwned = false;
    return true;
}

bool traceTargetOpenFile(const char *path, bool startEmpty, uint64_t *size)
{
    // Owner only: the lines show card serials and balances. A file that is
    // there already keeps the mode its owner gave it.
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (startEmpty ? O_TRUNC : 0);
    traceFd = open(path, flags, S_IRUSR | S_IWUSR);
    traceFdOwned = traceFd >= 0;
    struct stat status {};
    *size = traceFd >= 0 && fstat(traceFd, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
    return traceFd >= 0;
}

bool traceTargetRename(const char *from, const char *to)
{
    return std::rename(from, to) == 0;
}

void traceTargetWrite(const char *text, size_t length)
{
    while (length > 0) {
        ssize_t result = write(traceFd, text, length);
        if (result <= 0) {
            return;
        }
        text += result;
        length -= static_cast<size_t>(result);
    }
}

void traceTargetClose()
{
    if (traceFdOwned) {
        close(traceFd);
    }
    traceFd = -1;
    traceFdOwned = false;
}
