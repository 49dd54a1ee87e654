// The trace's target on Windows: the standard error handle, or a file
// opened for appending (others may read it while the library writes).
#include "reader/trace.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

HANDLE traceHandle = INVALID_HANDLE_VALUE;
bool traceHandleOwned = false;

} // namespace

bool traceTargetOpenStandardError()
{
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        return false;
    }
    traceHandle = handle;
    traceHandleOwned = false;
    return true;
}

bool traceTargetOpenFile(const char *path)
{
    HANDLE handle = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    traceHandle = handle;
    traceHandleOwned = true;
    return true;
}

void traceTargetWrite(const char *text, size_t length)
{
    while (length > 0) {
        DWORD written = 0;
        DWORD chunk = static_cast<DWORD>(length);
        if (!WriteFile(traceHandle, text, chunk, &written, nullptr) || written == 0) {
            return;
        }
        text += written;
        length -= written;
    }
}

void traceTargetClose()
{
    if (traceHandleOwned) {
        CloseHandle(traceHandle);
    }
    traceHandle = INVALID_HANDLE_VALUE;
    traceHandleOwned = false;
}
