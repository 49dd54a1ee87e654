// Replacing a state file on Windows: a temporary file beside it,
// written, flushed to the disk and moved over the old one in one step, so
// that a crash leaves either the old file or the new one, never a short one.
// It is created for its user alone: the settings hold the access point
// password and the PIN, the journal the sales owed to the host. The move
// keeps the new file's access list.
#include "state/state_file.h"

#include <cstdio>
#include <cstring>

#include "library/owner_only_win32.h"
#include "state/state_fault.h"

namespace {

// ---- the system calls, each of which a test may fail -------------------

// True when the call is to go ahead; else the last error is the one asked for.
bool callGoesAhead(StateCall call)
{
    switch (stateCallFault(call)) {
    case StateError::None:
        return true;
    case StateError::NoSpace:
        SetLastError(ERROR_DISK_FULL);
        return false;
    case StateError::Denied:
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    case StateError::Device:
        SetLastError(ERROR_IO_DEVICE);
        return false;
    }
    return true;
}

HANDLE openFile(const char *path, DWORD access, DWORD share, SECURITY_ATTRIBUTES *attributes, DWORD how)
{
    return callGoesAhead(StateCall::Open)
               ? CreateFileA(path, access, share, attributes, how, FILE_ATTRIBUTE_NORMAL, nullptr)
               : INVALID_HANDLE_VALUE;
}

bool writeFile(HANDLE file, const uint8_t *data, DWORD length)
{
    DWORD written = 0;
    return callGoesAhead(StateCall::Write) && WriteFile(file, data, length, &written, nullptr) &&
           written == length;
}

bool flushFile(HANDLE file)
{
    return callGoesAhead(StateCall::Flush) && FlushFileBuffers(file);
}

// The move with MOVEFILE_WRITE_THROUGH returns once it is on the disk: it is
// the rename and the folder's flush at once, and either may be failed.
bool moveFileOver(const char *from, const char *to)
{
    return callGoesAhead(StateCall::Rename) && callGoesAhead(StateCall::Folder) &&
           MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

unsigned temporaryCount = 0;

// True while a process of that number runs, another user's too. This
// process's own number was an ended one's when its file was written.
bool processRuns(uint32_t process)
{
    if (process == GetCurrentProcessId()) {
        return false;
    }
    HANDLE running = OpenProcess(SYNCHRONIZE, FALSE, process);
    if (running == nullptr) {
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    const bool runs = WaitForSingleObject(running, 0) == WAIT_TIMEOUT;
    CloseHandle(running);
    return runs;
}

HANDLE lockFile = INVALID_HANDLE_VALUE;
char lockedPath[MAX_PATH];

}  // namespace

StateFileRead readStateFile(const char *path, uint8_t *data, size_t capacity, size_t &length, char *reason,
                            size_t reasonSize)
{
    length = 0;
    HANDLE file = openFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING);
    DWORD error = 0;
    const char *why = nullptr;
    if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return StateFileRead::Missing;
        }
    } else {
        if (GetFileType(file) != FILE_TYPE_DISK) {
            why = "not a regular file";
        }
        while (why == nullptr && error == 0 && length < capacity) {
            const DWORD asked = capacity - length > 0xFFFF ? 0xFFFF : static_cast<DWORD>(capacity - length);
            DWORD got = 0;
            if (!ReadFile(file, data + length, asked, &got, nullptr)) {
                error = GetLastError();
            }
            if (got == 0) {
                break;
            }
            length += got;
        }
        CloseHandle(file);
    }
    if (why == nullptr && error == 0) {
        return StateFileRead::Read;
    }
    if (reason != nullptr && reasonSize > 0) {
        if (why != nullptr) {
            std::snprintf(reason, reasonSize, "%s", why);
        } else {
            std::snprintf(reason, reasonSize, "Windows error %lu", static_cast<unsigned long>(error));
        }
    }
    return StateFileRead::Unreadable;
}

uint8_t replaceFileWhole(const char *path, const uint8_t *data, uint16_t length)
{
    // A name of this process and this write: another process writing in the
    // same folder never moves this one's half-written file.
    char temporary[MAX_PATH];
    int needed = std::snprintf(temporary, sizeof temporary, "%s.%lu-%u.tmp", path,
                               static_cast<unsigned long>(GetCurrentProcessId()), ++temporaryCount);
    if (needed < 0 || static_cast<size_t>(needed) >= sizeof temporary) {
        return 1;
    }
    DeleteFileA(temporary);  // stale, from an ended process that had this number
    // A file that only the folder's access list guarded would be readable
    // by whoever may read the folder: without the owner-only list, no file.
    SECURITY_ATTRIBUTES ownerOnly{};
    if (!ownerOnlyAttributes(&ownerOnly)) {
        return 1;
    }
    HANDLE file = openFile(temporary, GENERIC_WRITE, 0, &ownerOnly, CREATE_NEW);
    if (file == INVALID_HANDLE_VALUE) {
        return 1;
    }
    bool whole = writeFile(file, data, length) && flushFile(file);
    whole = CloseHandle(file) && whole;
    if (!whole || !moveFileOver(temporary, path)) {
        DeleteFileA(temporary);
        return 1;
    }
    return 0;
}

void removeLeftoverTemporaries(const char *path)
{
    const char *separator = std::strrchr(path, '\\');
    const char *slash = std::strrchr(path, '/');
    if (slash != nullptr && (separator == nullptr || slash > separator)) {
        separator = slash;
    }
    const char *base = separator != nullptr ? separator + 1 : path;
    const int folderLength = static_cast<int>(base - path);
    char pattern[MAX_PATH];
    const int needed = std::snprintf(pattern, sizeof pattern, "%s.*-*.tmp", path);
    if (needed < 0 || static_cast<size_t>(needed) >= sizeof pattern) {
        return;
    }
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        uint32_t process = 0;
        char name[MAX_PATH];
        // A link (a reparse point) of that name is left, as is what it
        // points to.
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
            isTemporaryNameOf(found.cFileName, base, &process) && !processRuns(process)) {
            const int length =
                std::snprintf(name, sizeof name, "%.*s%s", folderLength, path, found.cFileName);
            if (length > 0 && static_cast<size_t>(length) < sizeof name) {
                DeleteFileA(name);
            }
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

uint8_t moveFileAside(const char *from, const char *to)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails when to exists.
    if (!MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH)) {
        return 1;
    }
    // What it held is the terminal's own, as the file was; not whatever
    // access list the damaged file had.
    SECURITY_ATTRIBUTES ownerOnly{};
    if (ownerOnlyAttributes(&ownerOnly)) {
        SetFileSecurityA(to, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                         ownerOnly.lpSecurityDescriptor);
    }
    return 0;
}

FolderLock holdFolderLock(const char *path)
{
    if (lockFile != INVALID_HANDLE_VALUE && std::strcmp(lockedPath, path) == 0) {
        return FolderLock::Held;
    }
    releaseFolderLock();
    char name[MAX_PATH + 8];
    if (std::strlen(path) >= sizeof lockedPath) {
        return FolderLock::Failed;
    }
    std::snprintf(name, sizeof name, "%s.lock", path);
    SECURITY_ATTRIBUTES ownerOnly{};
    if (!ownerOnlyAttributes(&ownerOnly)) {
        return FolderLock::Failed;
    }
    HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &ownerOnly, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return FolderLock::Failed;
    }
    OVERLAPPED whole{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        const bool elsewhere = GetLastError() == ERROR_LOCK_VIOLATION;
        CloseHandle(file);
        return elsewhere ? FolderLock::HeldElsewhere : FolderLock::Failed;
    }
    lockFile = file;
    std::snprintf(lockedPath, sizeof lockedPath, "%s", path);
    return FolderLock::Held;
}

void releaseFolderLock()
{
    if (lockFile != INVALID_HANDLE_VALUE) {
        CloseHandle(lockFile);
        lockFile = INVALID_HANDLE_VALUE;
        lockedPath[0] = '\0';
    }
}

void endProcessAbruptly()
{
    TerminateProcess(GetCurrentProcess(), 137);
    ExitProcess(137);
}
