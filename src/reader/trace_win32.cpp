// The trace's target on Windows: the standard error handle, or a file
// opened for appending (others may read it while the library writes).
#include "reader/trace.h"

#include "library/owner_only_win32.h"

namespace {

HANDLE traceHandle = INVALID_HANDLE_VALUE;
bool traceHandleOwned = false;

}  // namespace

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

bool traceTargetOpenFile(const char *path, bool startEmpty, uint64_t *size)
{
    // A new trace file belongs to the user the program runs as, alone. A
    // file that is there already keeps the access its owner gave it (the
    // descriptor only applies to a file being created). Without the
    // descriptor, the file takes the folder's access, as any other would.
    SECURITY_ATTRIBUTES attributes{};
    SECURITY_ATTRIBUTES *security = ownerOnlyAttributes(&attributes) ? &attributes : nullptr;
    HANDLE handle = CreateFileA(path, FILE_APPEND_DATA | (startEmpty ? GENERIC_WRITE : 0),
                                FILE_SHARE_READ | FILE_SHARE_WRITE, security,
                                startEmpty ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    LARGE_INTEGER length{};
    *size = GetFileSizeEx(handle, &length) ? static_cast<uint64_t>(length.QuadPart) : 0;
    traceHandle = handle;
    traceHandleOwned = true;
    return true;
}

bool traceTargetRename(const char *from, const char *to)
{
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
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
