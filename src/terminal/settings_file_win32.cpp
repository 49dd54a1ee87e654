// Replacing the settings file on Windows: a temporary file beside it,
// written, flushed to the disk and moved over the old one in one step, so
// that a crash leaves either the old file or the new one, never a short one.
#include "terminal/settings.h"

#include <cstdio>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

uint8_t replaceFileWhole(const char *path, const uint8_t *data, uint16_t length)
{
    char temporary[MAX_PATH];
    int needed = std::snprintf(temporary, sizeof temporary, "%s.tmp", path);
    if (needed < 0 || static_cast<size_t>(needed) >= sizeof temporary) {
        return 1;
    }
    DeleteFileA(temporary);  // stale, from a crash
    HANDLE file = CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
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
