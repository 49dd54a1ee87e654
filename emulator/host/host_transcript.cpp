// The emulated host's transcript: a line per message and per connection event.

#include "host_transcript.h"

#include "host_wire.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/time.h>

namespace vmx::hostemu {

// Writes messages and connection events as single lines to stderr or to a file opened for
// appending. received, sent and event all go through write, which does nothing while file_ is
// null, as it is after an empty destination or a failed open. owned_ marks a file opened here, so
// the destructor closes that but leaves stderr alone. open takes no lock, so it belongs before the
// first line is written.
bool Transcript::open(const std::string &destination, std::string *error) {
    if (destination.empty()) return true;
    if (destination == "stderr") {
        file_ = stderr;
        return true;
    }
    file_ = std::fopen(destination.c_str(), "a");
    if (!file_) {
        if (error) *error = "cannot open the transcript " + destination + ": " + std::strerror(errno);
        return false;
    }
    owned_ = true;
    return true;
}

Transcript::~Transcript() {
    if (owned_) std::fclose(file_);
}

// Masked positions are indexes into bytes, not into the text: 15 00 with index 1 masked gives "15
// **".
std::string transcriptHex(const std::vector<uint8_t> &bytes, const std::vector<size_t> &masked) {
    std::string out;
    char digits[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ' ';
        if (std::find(masked.begin(), masked.end(), i) != masked.end()) {
            out += "**";
            continue;
        }
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        out += digits;
    }
    return out;
}

void Transcript::write(unsigned connection, const char *direction, const std::string &text) {
    if (!file_) return;
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm local{};
    // The reentrant form fills a local buffer, so the time can be formatted before the lock is
    // taken.
    localtime_r(&tv.tv_sec, &local);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    std::lock_guard lock(mutex_);
    std::fprintf(file_, "%s.%03ld #%u %-3s %s\n", when, long(tv.tv_usec / 1000), connection, direction,
                 text.c_str());
    // Flushing under the lock puts the line out at once, so it is not lost in the buffer if the
    // process dies.
    std::fflush(file_);
}

void Transcript::received(unsigned connection, const std::vector<uint8_t> &message) {
    write(connection, "in", transcriptHex(message, secretOffsets(message)));
}

void Transcript::sent(unsigned connection, const std::vector<uint8_t> &bytes) {
    write(connection, "out", transcriptHex(bytes));
}

void Transcript::event(unsigned connection, const std::string &text) {
    write(connection, "--", text);
}

}  // namespace vmx::hostemu
