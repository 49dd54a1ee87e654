// The transcript of a running host: one line per message, received or sent,
// with the time and the bytes in hexadecimal, and a line for each event of a
// connection (accepted, closed, a fault that fired, garbage refused):
//
//   2026-12-22 19:30:01.123 #3 in  15 00 00 00 01 00 00 00 00 01 00 ...
//   2026-12-22 19:30:01.125 #3 out 2E 00 00 00 01 00 00 00 00 01 00 ...
//   2026-12-22 19:30:01.125 #3 -- closed by the terminal
//
// #N numbers the connections from 1; #0 is the control channel. Password
// digits of the requests are written as "**".
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace vmx::hostemu {

class Transcript {
public:
    // stderr, a file path (appended to), or empty for none.
    bool open(const std::string &destination, std::string *error);
    ~Transcript();

    void received(unsigned connection, const std::vector<uint8_t> &message);
    void sent(unsigned connection, const std::vector<uint8_t> &bytes);
    void event(unsigned connection, const std::string &text);

private:
    void write(unsigned connection, const char *direction, const std::string &text);
    std::mutex mutex_;
    FILE *file_ = nullptr;
    bool owned_ = false;
};

// The bytes as a transcript shows them: upper-case hexadecimal, one space
// apart, the secret offsets as "**".
std::string transcriptHex(const std::vector<uint8_t> &bytes, const std::vector<size_t> &masked = {});

}  // namespace vmx::hostemu
