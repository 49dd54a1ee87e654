// Replacing the settings file on Windows: a temporary file beside it,
// created for the user the program runs as alone (it holds the access point
// password and the PIN), written, flushed to the disk and moved over the old
// one in one step, so that a crash leaves either the old file or the new
// one, never a short one. The move keeps the new file's access list.
#include "terminal/settings.h"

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
    HANDLE file = CreateFileA(temporary, GENERIC_WRITE, 0, &ownerOnly, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 1;
    }
    DWORD written = 0;
    bool whole = WriteFile(file, data, length, &written, nullptr) && written == length &&
                 FlushFileBuffers(file);
    whole = CloseHandle(file) && whole;
    if (!whole || !MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileA(temporary);
        return 1;
    }
    return 0;
}
