// Replacing a state file on Windows: a temporary file beside it,
// written, flushed to the disk and moved over the old one in one step, so
// that a crash leaves either the old file or the new one, never a short one.
// It is created for its user alone: the settings hold the access point
// password and the PIN, the journal the sales owed to the host. The move
// keeps the new file's access list.
#include "state/state_file.h"

#include <cstdio>

#include "library/owner_only_win32.h"

uint8_t replaceFileWhole(const char *path, const uint8_t *data, uint16_t length)
{
    char temporary[MAX_PATH];
    int needed = std::snprintf(temporary, sizeof temporary, "%s.tmp", path);
    if (needed < 0 || static_cast<size_t>(needed) >= sizeof temporary) {
        return 1;
    }
    DeleteFileA(temporary);  // stale, from a crash
    // A file that only the folder's access list guarded would be readable
    // by whoever may read the folder: without the owner-only list, no file.
    SECURITY_ATTRIBUTES ownerOnly{};
    if (!ownerOnlyAttributes(&ownerOnly)) {
        return 1;
    }
    HANDLE file =
        CreateFileA(temporary, GENERIC_WRITE, 0, &ownerOnly, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 1;
    }
    DWORD written = 0;
    bool whole =
        WriteFile(file, data, length, &written, nullptr) && written == length && FlushFileBuffers(file);
    whole = CloseHandle(file) && whole;
    if (!whole || !MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileA(temporary);
        return 1;
    }
    return 0;
}

uint8_t moveFileAside(const char *from, const char *to)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails when to exists.
    return MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH) ? 0 : 1;
}

void endProcessAbruptly()
{
    TerminateProcess(GetCurrentProcess(), 137);
    ExitProcess(137);
}
