// Helpers shared by the unit tests: environment variables set for one test,
// a pseudo-terminal standing in for the reader's line, and reader response
// frames built by hand.
#pragma once

#include "reader/frame.h"
#include "reader/serial_port.h"
#include "trace_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <fstream>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace unit {

// The environment and trace-file helpers, shared with the other suites.
using tracetest::ScopedEnv;
using tracetest::TraceFile;

// How many of this process's descriptors are open on path.
inline int descriptorsOpenOn(const std::string &path)
{
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64];
        char target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) ++count;
    }
    return count;
}

// Bitwise Dallas/Maxim CRC-8: the oracle for the library's table.
inline uint8_t referenceCrc8(const std::vector<uint8_t> &bytes, uint8_t crc = 0xFF)
{
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x8C : crc >> 1;
    }
    return crc;
}

// A reader response: STX, L = data + 3, header byte, status, data, CRC. The
// stand-in readers of these tests put 0 in the header byte, as a reader that
// does not name the command it answers would.
inline std::vector<uint8_t> responseFrameWithHeader(uint8_t header, uint8_t status,
                                                    const std::vector<uint8_t> &data = {})
{
    uint16_t length = static_cast<uint16_t>(data.size() + 3);
    std::vector<uint8_t> frame;
    frame.reserve(data.size() + 6);
    frame.push_back(0x02);
    frame.push_back(static_cast<uint8_t>(length));
    frame.push_back(static_cast<uint8_t>(length >> 8));
    frame.push_back(header);
    frame.push_back(status);
    for (uint8_t byte : data) frame.push_back(byte);
    frame.push_back(referenceCrc8(std::vector<uint8_t>(frame.begin() + 1, frame.end())));
    return frame;
}

inline std::vector<uint8_t> responseFrame(uint8_t status, const std::vector<uint8_t> &data = {})
{
    return responseFrameWithHeader(0x00, status, data);
}

// A security-module answer as command 5 returns it: L, letter, payload.
inline std::vector<uint8_t> moduleAnswer(char letter, const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> answer(payload.size() + 2);
    answer[0] = static_cast<uint8_t>(payload.size() + 2);
    answer[1] = static_cast<uint8_t>(letter);
    std::copy(payload.begin(), payload.end(), answer.begin() + 2);
    return answer;
}

// One request frame cut out of the bytes the library wrote.
struct WireFrame {
    uint8_t command = 0;
    std::vector<uint8_t> data;
    bool crcValid = false;
};

// Splits the bytes written to the line into request frames.
inline std::vector<WireFrame> splitRequests(const std::vector<uint8_t> &wire)
{
    std::vector<WireFrame> frames;
    size_t at = 0;
    while (at + 5 <= wire.size() && wire[at] == 0x02) {
        size_t length = wire[at + 1] | (wire[at + 2] << 8);
        size_t total = length + 3;
        if (length < 2 || at + total > wire.size()) break;
        WireFrame frame;
        frame.command = wire[at + 3];
        frame.data.assign(wire.begin() + at + 4, wire.begin() + at + total - 1);
        std::vector<uint8_t> covered(wire.begin() + at + 1, wire.begin() + at + total - 1);
        frame.crcValid = referenceCrc8(covered) == wire[at + total - 1];
        frames.push_back(frame);
        at += total;
    }
    EXPECT_EQ(at, wire.size()) << "bytes on the line that are not request frames";
    return frames;
}

inline uint32_t elapsedMs(std::chrono::steady_clock::time_point since)
{
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
            .count());
}

// A pseudo-terminal whose slave the library opens as COM1; the test plays
// the reader on the master side. The slave is raw from the start, so that
// bytes written before the library opens the port arrive untouched.
//
// send() puts bytes on the line at once. answerNext() plays a reader that
// answers each request in turn: the bytes go on the line once the next
// request frame has arrived (the library clears its input before every
// request, so an answer written ahead of it would be lost).
class PseudoTerminal {
public:
    bool open()
    {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return false;
        termios line{};
        tcgetattr(slave_, &line);
        cfmakeraw(&line);
        tcsetattr(slave_, TCSANOW, &line);
        path_ = ttyname(slave_);
        return true;
    }
    ~PseudoTerminal()
    {
        stopAnswering();
        closeMaster();
        if (slave_ >= 0) ::close(slave_);
    }
    void closeMaster()
    {
        stopAnswering();
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }
    const std::string &path() const
    {
        return path_;
    }
    int master() const
    {
        return master_;
    }
    int slave() const
    {
        return slave_;
    }

    void send(const std::vector<uint8_t> &bytes)
    {
        writeAll(bytes);
        // Wait until the line has carried them to the slave side.
        pollfd waiting{slave_, POLLIN, 0};
        poll(&waiting, 1, 1000);
    }

    // delayMs: how long after the request the bytes go out.
    void answerNext(const std::vector<uint8_t> &bytes, int delayMs = 0)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            answers_.push_back({bytes, delayMs});
        }
        if (!answering_.joinable()) {
            stop_ = false;
            answering_ = std::thread([this] { answer(); });
        }
    }

    // Everything the library has written, once the line has been quiet for
    // quietMs.
    std::vector<uint8_t> received(int quietMs = 50)
    {
        if (answering_.joinable()) {
            size_t seen = static_cast<size_t>(-1);
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(quietMs));
                std::lock_guard<std::mutex> lock(mutex_);
                if (written_.size() == seen) {
                    std::vector<uint8_t> bytes;
                    bytes.swap(written_);
                    return bytes;
                }
                seen = written_.size();
            }
        }
        std::vector<uint8_t> bytes;
        for (;;) {
            pollfd waiting{master_, POLLIN, 0};
            if (poll(&waiting, 1, quietMs) <= 0 || (waiting.revents & POLLIN) == 0) break;
            uint8_t chunk[512];
            ssize_t n = ::read(master_, chunk, sizeof chunk);
            if (n <= 0) break;
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        return bytes;
    }

private:
    void writeAll(const std::vector<uint8_t> &bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }

    void stopAnswering()
    {
        stop_ = true;
        if (answering_.joinable()) answering_.join();
    }

    // Reads the requests off the master side and answers each whole one with
    // the next bytes queued.
    void answer()
    {
        std::vector<uint8_t> pending;
        while (!stop_) {
            pollfd waiting{master_, POLLIN, 0};
            if (poll(&waiting, 1, 5) <= 0 || (waiting.revents & POLLIN) == 0) continue;
            uint8_t chunk[512];
            ssize_t n = ::read(master_, chunk, sizeof chunk);
            if (n <= 0) continue;
            std::vector<Answer> replies;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                written_.insert(written_.end(), chunk, chunk + n);
                pending.insert(pending.end(), chunk, chunk + n);
                while (pending.size() >= 3) {
                    size_t total = static_cast<size_t>(pending[1] | (pending[2] << 8)) + 3;
                    if (pending.size() < total) break;
                    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(total));
                    if (answers_.empty()) continue;
                    replies.push_back(answers_.front());
                    answers_.pop_front();
                }
            }
            for (const Answer &reply : replies) {
                std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
                writeAll(reply.bytes);
            }
        }
    }

    struct Answer {
        std::vector<uint8_t> bytes;
        int delayMs = 0;
    };

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::thread answering_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::deque<Answer> answers_;
    std::vector<uint8_t> written_;
};

// A fixture with a fresh line as COM1, operator pauses off and no trace.
class LineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(line.open());
        com1.emplace("VELMORANDIX_COM1", line.path().c_str());
        noPause.emplace("VELMORANDIX_NO_PAUSE", "1");
        noTrace.emplace("VELMORANDIX_TRACE", nullptr);
    }
    void TearDown() override
    {
        closeSerialPort();
        setResponseTimeout(0);
    }

    bool openPort(uint32_t baud = 115200, int32_t port = 1)
    {
        SerialSettings settings{port, baud, 8, 0, 0};
        return openSerialPort(settings) == 1;
    }

    // The request frames the library wrote since the last call.
    std::vector<WireFrame> requests()
    {
        return splitRequests(line.received());
    }

    static std::vector<uint8_t> commandsOf(const std::vector<WireFrame> &frames)
    {
        std::vector<uint8_t> commands;
        for (const WireFrame &frame : frames) commands.push_back(frame.command);
        return commands;
    }

    PseudoTerminal line;
    std::optional<ScopedEnv> com1;
    std::optional<ScopedEnv> noPause;
    std::optional<ScopedEnv> noTrace;
};

}  // namespace unit
