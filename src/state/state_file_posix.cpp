// The state files on POSIX: a temporary file beside the one replaced,
// created for its owner only (the settings hold the access point password
// and the PIN, the journal the sales owed to the host), written, flushed to
// the disk and renamed over the old one, so that a crash leaves either the
// old file or the new one, never a short one.
#include "state/state_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool writeAll(int fd, const uint8_t *data, uint16_t length)
{
    uint16_t written = 0;
    while (written < length) {
        ssize_t put = write(fd, data + written, length - written);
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

// The rename itself reaches the disk with the folder that holds the file.
void syncFolderOf(const char *path)
{
    char folder[256] = ".";
    const char *slash = std::strrchr(path, '/');
    if (slash != nullptr) {
        size_t length = static_cast<size_t>(slash - path);
        if (length == 0 || length >= sizeof folder) {
            return;
        }
        std::memcpy(folder, path, length);
        folder[length] = 0;
    }
    int fd = open(folder, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

}  // namespace

uint8_t replaceFileWhole(const char *path, const uint8_t *data, uint16_t length)
{
    char temporary[256];
    int needed = std::snprintf(temporary, sizeof temporary, "%s.tmp", path);
    if (needed < 0 || static_cast<size_t>(needed) >= sizeof temporary) {
        return 1;
    }
    // A temporary left by a crash is stale; a new one is made with the
    // owner-only mode rather than inheriting the stale one's.
    unlink(temporary);
    int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return 1;
    }
    bool written = writeAll(fd, data, length) && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    if (!written || std::rename(temporary, path) != 0) {
        unlink(temporary);
        return 1;
    }
    syncFolderOf(path);
    return 0;
}

uint8_t moveFileAside(const char *from, const char *to)
{
    if (access(to, F_OK) == 0) {
        return 1;
    }
    return std::rename(from, to) == 0 ? 0 : 1;
}

void endProcessAbruptly()
{
    raise(SIGKILL);
    _exit(137);
}
