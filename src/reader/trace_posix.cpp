// The trace's target on POSIX: the standard error descriptor, or a file
// opened for appending.
#include "reader/trace.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

int traceFd = -1;
bool traceFdOwned = false;

} // namespace

bool traceTargetOpenStandardError()
{
    traceFd = STDERR_FILENO;
    traceFdOwned = false;
    return true;
}

bool traceTargetOpenFile(const char *path)
{
    traceFd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    traceFdOwned = traceFd >= 0;
    return traceFd >= 0;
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
