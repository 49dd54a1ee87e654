// The state files on POSIX: a temporary file beside the one replaced,
// created for its owner only (the settings hold the access point password
// and the PIN, the journal the sales owed to the host), written, flushed to
// the disk and renamed over the old one, so that a crash leaves either the
// old file or the new one, never a short one.
#include "state/state_file.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "state/state_fault.h"

namespace {

// ---- the system calls, each of which a test may fail -------------------

// True when the call is to go ahead; else errno holds the error asked for.
bool callGoesAhead(StateCall call)
{
    switch (stateCallFault(call)) {
    case StateError::None:
        return true;
    case StateError::NoSpace:
        errno = ENOSPC;
        return false;
    case StateError::Denied:
        errno = EACCES;
        return false;
    case StateError::Device:
        errno = EIO;
        return false;
    }
    return true;
}

int openFile(const char *path, int flags, mode_t mode = 0)
{
    return callGoesAhead(StateCall::Open) ? open(path, flags | O_CLOEXEC, mode) : -1;
}

ssize_t writeFile(int fd, const uint8_t *data, size_t count)
{
    return callGoesAhead(StateCall::Write) ? write(fd, data, count) : -1;
}

int flushFile(int fd)
{
    return callGoesAhead(StateCall::Flush) ? fsync(fd) : -1;
}

int renameFile(const char *from, const char *to)
{
    return callGoesAhead(StateCall::Rename) ? std::rename(from, to) : -1;
}

// The folder opened and flushed: one call to fail.
bool flushFolder(const char *folder)
{
    if (!callGoesAhead(StateCall::Folder)) {
        return false;
    }
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool flushed = fsync(fd) == 0;
    close(fd);
    return flushed;
}

// ---- replacing a file ---------------------------------------------------

bool writeAll(int fd, const uint8_t *data, uint16_t length)
{
    uint16_t written = 0;
    while (written < length) {
        ssize_t put = writeFile(fd, data + written, length - written);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        written = static_cast<uint16_t>(written + put);
    }
    return true;
}

// The folder that holds path ("." for a bare name); false when it is too
// long for folder.
bool folderOf(const char *path, char (&folder)[256])
{
    std::strcpy(folder, ".");
    const char *slash = std::strrchr(path, '/');
    if (slash != nullptr) {
        size_t length = static_cast<size_t>(slash - path);
        if (length >= sizeof folder) {
            return false;
        }
        if (length == 0) {
            length = 1;  // the root
        }
        std::memcpy(folder, path, length);
        folder[length] = 0;
    }
    return true;
}

// The rename itself reaches the disk with the folder that holds the file:
// until that flush is done the new file may yet be lost.
bool syncFolderOf(const char *path)
{
    char folder[256];
    return folderOf(path, folder) && flushFolder(folder);
}

// True while a process of that number runs, another user's too. This
// process's own number was an ended one's when its file was written.
bool processRuns(uint32_t process)
{
    if (process > static_cast<uint32_t>(INT_MAX) || static_cast<pid_t>(process) == getpid()) {
        return false;
    }
    return kill(static_cast<pid_t>(process), 0) == 0 || errno == EPERM;
}

unsigned temporaryCount = 0;

// The folder's lock, for the life of the process.
int lockFd = -1;
char lockedPath[256];

}  // namespace

StateFileRead readStateFile(const char *path, uint8_t *data, size_t capacity, size_t &length, char *reason,
                            size_t reasonSize)
{
    length = 0;
    const char *why = nullptr;
    // Without O_NONBLOCK the open of a FIFO waits for a writer.
    int fd = openFile(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) {
            return StateFileRead::Missing;
        }
        why = std::strerror(errno);
    } else {
        struct stat status {};
        if (fstat(fd, &status) != 0) {
            why = std::strerror(errno);
        } else if (!S_ISREG(status.st_mode)) {
            why = "not a regular file";
        }
        while (why == nullptr && length < capacity) {
            const ssize_t got = read(fd, data + length, capacity - length);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                why = std::strerror(errno);
            }
            if (got <= 0) {
                break;
            }
            length += static_cast<size_t>(got);
        }
        close(fd);
    }
    if (why == nullptr) {
        return StateFileRead::Read;
    }
    if (reason != nullptr && reasonSize > 0) {
        std::snprintf(reason, reasonSize, "%s", why);
    }
    return StateFileRead::Unreadable;
}

uint8_t replaceFileWhole(const char *path, const uint8_t *data, uint16_t length)
{
    // A name of this process and this write: another process writing in the
    // same folder never renames this one's half-written file.
    char temporary[256];
    int needed = std::snprintf(temporary, sizeof temporary, "%s.%ld-%u.tmp", path,
                               static_cast<long>(getpid()), ++temporaryCount);
    if (needed < 0 || static_cast<size_t>(needed) >= sizeof temporary) {
        return 1;
    }
    // One of the same name is stale, from an ended process that had this
    // number; a new one is made with the owner-only mode rather than
    // inheriting the stale one's.
    unlink(temporary);
    int fd = openFile(temporary, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        return 1;
    }
    bool written = writeAll(fd, data, length) && flushFile(fd) == 0;
    written = close(fd) == 0 && written;
    if (!written || renameFile(temporary, path) != 0) {
        unlink(temporary);
        return 1;
    }
    return syncFolderOf(path) ? 0 : 1;
}

void removeLeftoverTemporaries(const char *path)
{
    char folder[256];
    if (!folderOf(path, folder)) {
        return;
    }
    const char *slash = std::strrchr(path, '/');
    const char *base = slash != nullptr ? slash + 1 : path;
    DIR *entries = opendir(folder);
    if (entries == nullptr) {
        return;
    }
    const int at = dirfd(entries);
    while (const dirent *entry = readdir(entries)) {
        uint32_t process = 0;
        struct stat status {};
        // Looked at, not through: a link of that name is left, as is what
        // it points to.
        if (isTemporaryNameOf(entry->d_name, base, &process) && !processRuns(process) &&
            fstatat(at, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)) {
            unlinkat(at, entry->d_name, 0);
        }
    }
    closedir(entries);
}

uint8_t moveFileAside(const char *from, const char *to)
{
    if (access(to, F_OK) == 0 || std::rename(from, to) != 0) {
        return 1;
    }
    // What it held is the terminal's own, as the file was; not whatever
    // mode the damaged file had.
    chmod(to, 0600);
    return 0;
}

FolderLock holdFolderLock(const char *path)
{
    if (lockFd >= 0 && std::strcmp(lockedPath, path) == 0) {
        return FolderLock::Held;
    }
    releaseFolderLock();
    char name[sizeof lockedPath + 8];
    if (std::strlen(path) >= sizeof lockedPath) {
        return FolderLock::Failed;
    }
    std::snprintf(name, sizeof name, "%s.lock", path);
    int fd = open(name, O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return FolderLock::Failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool elsewhere = errno == EWOULDBLOCK;
        close(fd);
        return elsewhere ? FolderLock::HeldElsewhere : FolderLock::Failed;
    }
    lockFd = fd;
    std::snprintf(lockedPath, sizeof lockedPath, "%s", path);
    return FolderLock::Held;
}

void releaseFolderLock()
{
    if (lockFd >= 0) {
        close(lockFd);
        lockFd = -1;
        lockedPath[0] = '\0';
    }
}

void endProcessAbruptly()
{
    raise(SIGKILL);
    _exit(137);
}
