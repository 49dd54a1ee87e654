// A host on 127.0.0.1 for the host link's tests: it listens on a port of its
// own, answers each connection as the test scripted it, and records every
// message it received, in order. Plus builders for the host's answers.
#pragma once

#include "host/host_message.h"
#include "library/bytes.h"
#include "state/settings.h"
#include "state/terminal_state.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hosttest {

// Run by hand as under ctest: the operator's reading pauses are skipped.
inline const bool pausesSkipped = setenv("VELMORANDIX_NO_PAUSE", "1", 1) == 0;

using Bytes = std::vector<uint8_t>;

// A TCP socket bound to 127.0.0.1 on a port of its own; its address in
// local.
inline int loopbackSocket(sockaddr_in &local)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    local = sockaddr_in{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(socket, reinterpret_cast<sockaddr *>(&local), sizeof local);
    socklen_t size = sizeof local;
    getsockname(socket, reinterpret_cast<sockaddr *>(&local), &size);
    return socket;
}

// A port on which nothing listens: a connect to it is refused.
inline uint16_t closedPort()
{
    sockaddr_in local{};
    close(loopbackSocket(local));
    return ntohs(local.sin_port);
}

// An operator login of user 000042 with the password 314159, in its 30-byte
// area (the first 23 bytes are sent).
inline Bytes loginBody()
{
    Bytes body(30, 0);
    body[0] = 1;
    body[3] = 6;
    std::memcpy(&body[5], "000042", 6);
    body[13] = 6;
    std::memcpy(&body[15], "314159", 6);
    return body;
}

// A terminal statement's report body (17 bytes) with the master password
// 271828.
inline Bytes reportBody()
{
    Bytes body(17, 0);
    body[0] = 34;
    body[7] = 6;
    std::memcpy(&body[9], "271828", 6);
    return body;
}

// One accepted connection, as the script sees it.
class PeerConnection {
public:
    PeerConnection(int socket, std::function<void(const Bytes &)> record)
        : socket_(socket), record_(std::move(record))
    {
    }

    // The next message by its length field; empty when the terminal closed
    // or sent nothing within waitMs.
    Bytes readMessage(int waitMs = 3000)
    {
        Bytes message;
        size_t wanted = 4;
        while (message.size() < wanted) {
            pollfd entry{socket_, POLLIN, 0};
            if (poll(&entry, 1, waitMs) <= 0) return {};
            uint8_t chunk[2048];
            const ssize_t count = recv(socket_, chunk, std::min(sizeof chunk, wanted - message.size()), 0);
            if (count <= 0) return {};
            message.insert(message.end(), chunk, chunk + count);
            if (message.size() >= 4) wanted = 4 + getU32(message.data());
        }
        record_(message);
        return message;
    }

    void send(const Bytes &bytes)
    {
        ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    // The answer in pieces of the given sizes (the rest last), a pause
    // between them, as a slow network cuts it.
    void sendInPieces(const Bytes &bytes, const std::vector<size_t> &pieces, int pauseMs)
    {
        size_t at = 0;
        for (size_t size : pieces) {
            send(Bytes(bytes.begin() + at, bytes.begin() + at + size));
            at += size;
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
        send(Bytes(bytes.begin() + at, bytes.end()));
    }

    // Waits until the terminal closes its side (or waitMs passes).
    bool waitForClose(int waitMs = 3000)
    {
        pollfd entry{socket_, POLLIN, 0};
        if (poll(&entry, 1, waitMs) <= 0) return false;
        uint8_t byte;
        return recv(socket_, &byte, 1, 0) == 0;
    }

private:
    int socket_;
    std::function<void(const Bytes &)> record_;
};

// A connection's script runs on the peer's thread, possibly after the test
// body has read what it needed: it holds copies of what it sends.
using ConnectionScript = std::function<void(PeerConnection &)>;

class HostPeer {
public:
    HostPeer()
    {
        sockaddr_in local{};
        listener_ = loopbackSocket(local);
        port_ = ntohs(local.sin_port);
        listen(listener_, 8);
        thread_ = std::thread([this] { serve(); });
    }

    ~HostPeer()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }

    uint16_t port() const
    {
        return port_;
    }

    // The script for the next connection not yet scripted. A connection
    // with no script left is closed at once, unread.
    void then(ConnectionScript script)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        scripts_.push_back(std::move(script));
    }

    // Every message received, in order, over all connections.
    std::vector<Bytes> received()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

    int connections()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return connections_;
    }

    // Waits until every scripted connection has run to its end, and at
    // least `accepted` connections were taken.
    void settle(int accepted = 0, int waitMs = 5000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait_for(lock, std::chrono::milliseconds(waitMs),
                       [this, accepted] { return scripts_.empty() && !busy_ && connections_ >= accepted; });
    }

private:
    void serve()
    {
        for (;;) {
            const int accepted = accept(listener_, nullptr, nullptr);
            if (accepted < 0) return;
            ConnectionScript script;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stopping_) {
                    close(accepted);
                    return;
                }
                ++connections_;
                done_.notify_all();
                if (!scripts_.empty()) {
                    script = std::move(scripts_.front());
                    scripts_.pop_front();
                    busy_ = true;
                }
            }
            if (script) {
                PeerConnection connection(accepted, [this](const Bytes &message) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    received_.push_back(message);
                });
                script(connection);
            }
            close(accepted);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                busy_ = false;
            }
            done_.notify_all();
        }
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<ConnectionScript> scripts_;
    std::vector<Bytes> received_;
    int connections_ = 0;
    bool busy_ = false;
    bool stopping_ = false;
};

// ---- messages ------------------------------------------------------------

inline uint8_t typeOf(const Bytes &message)
{
    return message.size() > 4 ? message[4] : 0;
}
inline uint32_t sequenceOf(const Bytes &message)
{
    return message.size() >= 9 ? getU32(message.data() + 5) : 0;
}
inline uint32_t terminalOf(const Bytes &message)
{
    return message.size() >= 13 ? getU32(message.data() + 9) : 0;
}
inline Bytes bodyOf(const Bytes &message)
{
    return message.size() > 13 ? Bytes(message.begin() + 13, message.end()) : Bytes{};
}

// A message with its length field: type, sequence, terminal, then the rest.
inline Bytes message(uint8_t type, uint32_t sequence, uint32_t terminal, const Bytes &rest)
{
    Bytes out(13);
    putU32(out.data(), static_cast<uint32_t>(9 + rest.size()));
    out[4] = type;
    putU32(out.data() + 5, sequence);
    putU32(out.data() + 9, terminal);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// The host's answer to a request: its header repeated, the result at 13,
// then the bytes from offset 14 on.
inline Bytes answerTo(const Bytes &request, uint8_t result, const Bytes &fromOffset14 = {})
{
    Bytes rest = {result};
    rest.insert(rest.end(), fromOffset14.begin(), fromOffset14.end());
    return message(typeOf(request), sequenceOf(request), terminalOf(request), rest);
}

// Bytes from offset 14 that put text at offset `at` (zero-filled between).
inline Bytes textAt(uint16_t at, const std::string &text, const Bytes &before = {})
{
    Bytes out = before;
    out.resize(at - 14, 0);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    return out;
}

// Reads the request, answers it, then answers the confirmation (accepted).
inline ConnectionScript answering(std::function<Bytes(const Bytes &)> answer, bool answerConfirmation = true)
{
    return [answer, answerConfirmation](PeerConnection &connection) {
        const Bytes request = connection.readMessage();
        if (request.empty()) return;
        connection.send(answer(request));
        const Bytes confirmation = connection.readMessage();
        if (!confirmation.empty() && answerConfirmation) connection.send(answerTo(confirmation, 0));
        connection.waitForClose();
    };
}

// A confirmation answered (or not) on a connection of its own.
inline ConnectionScript confirmationOnly(bool answer = true)
{
    return [answer](PeerConnection &connection) {
        const Bytes confirmation = connection.readMessage();
        if (!confirmation.empty() && answer) connection.send(answerTo(confirmation, 0));
        connection.waitForClose();
    };
}

// ---- start-up data --------------------------------------------------------

struct MenuItem {
    uint8_t node;
    std::string name;
    uint8_t code;
    uint8_t parent;
};

struct ScheduleItem {
    uint8_t code, hour, minute, second;
};

// The start-up data (response from offset 18) as the host lays them out.
struct StartupData {
    uint8_t day = 3, month = 3, year = 107, hour = 9, minute = 5, second = 7;
    uint32_t nextSequence = 500;
    uint32_t reference = 0x01020304;
    uint8_t cardSelection = 24;
    std::vector<ScheduleItem> schedule = {{2, 6, 0, 0}, {7, 0, 30, 0}};
    uint8_t benefitCount = 1;
    std::vector<MenuItem> menu = {{1, "RECARGA", 0, 0}, {0, "VALE COMUM", 5, 1}, {0, "RELATORIO", 14, 0}};
    int menuCount = -1;  // the count written; -1 for the real one

    Bytes bytes() const
    {
        Bytes out = {day, month, year, hour, minute, second};
        Bytes number(4);
        putU32(number.data(), nextSequence);
        out.insert(out.end(), number.begin(), number.end());
        out.insert(out.end(), {uint8_t(reference >> 24), uint8_t(reference >> 16), uint8_t(reference >> 8),
                               uint8_t(reference)});
        out.push_back(cardSelection);
        out.push_back(static_cast<uint8_t>(schedule.size()));
        for (const ScheduleItem &item : schedule)
            out.insert(out.end(), {item.code, item.hour, item.minute, item.second});
        out.push_back(benefitCount);
        out.insert(out.end(), benefitCount * 12u, 0xB5);
        out.push_back(static_cast<uint8_t>(menuCount >= 0 ? menuCount : static_cast<int>(menu.size())));
        for (const MenuItem &item : menu) {
            out.push_back(item.node);
            out.push_back(static_cast<uint8_t>(item.name.size()));
            out.insert(out.end(), item.name.begin(), item.name.end());
            out.push_back(item.code);
            out.push_back(item.parent);
        }
        return out;
    }

    // The whole answer to a start-up request: result 0, four bytes up to
    // offset 18, then the data.
    Bytes answerTo(const Bytes &request) const
    {
        Bytes rest = {0, 0, 0, 0};
        const Bytes data = bytes();
        rest.insert(rest.end(), data.begin(), data.end());
        return hosttest::answerTo(request, 0, rest);
    }
};

// ---- the terminal's side -------------------------------------------------

// Settings that point the link at a peer: terminal 12, 2 s time-out.
inline TerminalSettings settingsFor(uint16_t port, uint8_t timeoutSeconds = 2)
{
    TerminalSettings settings{};
    settings.terminalCode = 12;
    std::snprintf(settings.hostAddress1, sizeof settings.hostAddress1, "127.0.0.1");
    std::snprintf(settings.hostAddress2, sizeof settings.hostAddress2, "127.0.0.1");
    settings.port1 = port;
    settings.port2 = port;
    settings.hostTimeoutSeconds = timeoutSeconds;
    return settings;
}

// Points the terminal's host link at a peer through settings (which must
// live as long as the link uses them), with no confirmation owed and the
// terminal's state as at start.
inline void attachTerminalTo(TerminalSettings &settings, uint16_t port, uint8_t timeoutSeconds = 2)
{
    settings = settingsFor(port, timeoutSeconds);
    attachHostSettings(&settings, 0);
    clearConfirmationPending();
    resetTerminalState();
}

// What the console showed while f ran. gtest prints a failed check to
// standard output too, so the checks stay outside f.
template <typename F> std::string shownWhile(F &&f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// The console's text without the link's connect traces.
inline std::string withoutConnectTrace(std::string shown, uint16_t port)
{
    const std::string trace = "Connecting to [127.0.0.1:" + std::to_string(port) + "]\n\tCONNECTED\n";
    for (size_t at; (at = shown.find(trace)) != std::string::npos;) shown.erase(at, trace.size());
    return shown;
}

inline std::string fileText(const std::string &path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline uint32_t elapsedMs(std::chrono::steady_clock::time_point since)
{
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
            .count());
}

}  // namespace hosttest
