// The control channel of the emulator programs: a FIFO that a test or a
// person writes text lines to (echo remove > FIFO) while the program runs.
#pragma once

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vmx::emu {

// Opens path as a FIFO, making it (owner only) when missing; -1 with a
// reason when it cannot, or when path is something else. Opened for writing
// too, so the channel never reads as ended when a writer closes.
inline int openControlFifo(const std::string &path, bool nonBlocking, std::string *error) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        if (mkfifo(path.c_str(), 0600) != 0) {
            if (error) *error = "cannot make the control FIFO " + path + ": " + std::strerror(errno);
            return -1;
        }
    } else if (!S_ISFIFO(st.st_mode)) {
        if (error) *error = path + " exists and is not a FIFO";
        return -1;
    }
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0));
    if (fd < 0 && error) *error = "cannot open the control FIFO " + path + ": " + std::strerror(errno);
    return fd;
}

// Cuts what arrives into lines, without their line end.
class ControlLines {
public:
    void append(const char *bytes, size_t count) {
        buffer_.append(bytes, count);
        // A line that never ends is no control line.
        if (buffer_.size() > kLongestLine && buffer_.find('\n') == std::string::npos) buffer_.clear();
    }
    bool next(std::string &line) {
        const size_t end = buffer_.find('\n');
        if (end == std::string::npos) return false;
        line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        return true;
    }

private:
    static constexpr size_t kLongestLine = 4096;
    std::string buffer_;
};

}  // namespace vmx::emu
