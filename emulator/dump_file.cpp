// Saving a card dump whole: written beside its path, then renamed over it.

#include "dump_file.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace vmx::emu {

// Writes the bytes to a temporary file in the same directory and renames it over path, so path
// holds either its old content or the complete new one. Each failure after the open removes the
// temporary file.
bool replaceDumpFile(const std::string &path, const std::string &bytes, mode_t mode) {
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    FILE *file = fdopen(fd, "wb");
    if (!file) {
        ::close(fd);
        std::remove(temporary.c_str());
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose flushes what is still buffered, so a full disk may show only here; it runs even when
    // fwrite failed.
    ok = (std::fclose(file) == 0) && ok;
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace vmx::emu
