// The test host on 127.0.0.1: a scripted host that listens on a port of its
// own and records what it received, a raw client of a host, and the socket
// helpers they share. Messages are collected by their length field.
#pragma once

#include "test_host/host_messages.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testhost {

inline int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A TCP socket bound to 127.0.0.1 on a port of its own; its address in
// local.
inline int loopbackSocket(sockaddr_in &local)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

// The next message by its length field, read no further than it; empty when
// the peer closed, sent nothing within waitMs (-1: no limit), or announced
// more than largest bytes.
inline Bytes receiveMessage(int socket, int waitMs, size_t largest = std::numeric_limits<size_t>::max())
{
    Bytes message;
    size_t wanted = 4;
    uint8_t chunk[2048];
    while (message.size() < wanted) {
        pollfd entry{socket, POLLIN, 0};
        if (poll(&entry, 1, waitMs) <= 0) return {};
        const ssize_t count = recv(socket, chunk, std::min(sizeof chunk, wanted - message.size()), 0);
        if (count <= 0) return {};
        message.insert(message.end(), chunk, chunk + count);
        if (message.size() >= 4) wanted = 4 + size_t(le32(message, 0));
        if (wanted > largest) return {};
    }
    return message;
}

// The bytes sent whole, or false.
inline bool sendAll(int socket, const uint8_t *bytes, size_t length)
{
    while (length > 0) {
        const ssize_t sent = ::send(socket, bytes, length, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes += sent;
        length -= size_t(sent);
    }
    return true;
}
inline bool sendAll(int socket, const Bytes &bytes)
{
    return sendAll(socket, bytes.data(), bytes.size());
}

// True when the peer closes its side within waitMs (its next byte is the
// end).
inline bool closedWithin(int socket, int waitMs)
{
    pollfd entry{socket, POLLIN, 0};
    if (poll(&entry, 1, waitMs) <= 0) return false;
    uint8_t byte;
    return recv(socket, &byte, 1, 0) == 0;
}

// ---- the scripted host -----------------------------------------------------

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
        Bytes message = receiveMessage(socket_, waitMs);
        if (!message.empty()) record_(message);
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
            send(Bytes(bytes.begin() + long(at), bytes.begin() + long(at + size)));
            at += size;
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
        send(Bytes(bytes.begin() + long(at), bytes.end()));
    }

    // Waits until the terminal closes its side (or waitMs passes).
    bool waitForClose(int waitMs = 3000)
    {
        return closedWithin(socket_, waitMs);
    }

private:
    int socket_;
    std::function<void(const Bytes &)> record_;
};

// A connection's script runs on the host's thread, possibly after the test
// body has read what it needed: it holds copies of what it sends.
using ConnectionScript = std::function<void(PeerConnection &)>;

// A host that answers each connection as the test scripted it, one at a
// time, and records every message it received, in order.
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

    HostPeer(const HostPeer &) = delete;
    HostPeer &operator=(const HostPeer &) = delete;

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

// ---- a client of a host ----------------------------------------------------

class Client {
public:
    // Connects to 127.0.0.1:port; connected() tells whether it did, refused()
    // whether the host refused it.
    explicit Client(uint16_t port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            refused_ = errno == ECONNREFUSED;
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Client()
    {
        close();
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool connected() const
    {
        return fd_ >= 0;
    }
    bool refused() const
    {
        return refused_;
    }
    void close()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    bool send(const Bytes &bytes)
    {
        return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }

    // One recv within timeoutMs: what it brought; empty on time-out or
    // when the host closed (closedByHost() then tells).
    Bytes receiveOnce(int timeoutMs)
    {
        Bytes out;
        pollfd entry = {fd_, POLLIN, 0};
        if (fd_ < 0 || poll(&entry, 1, timeoutMs) <= 0) return out;
        uint8_t chunk[4096];
        const ssize_t count = recv(fd_, chunk, sizeof chunk, 0);
        if (count <= 0) {
            closedByHost_ = true;
            return out;
        }
        out.assign(chunk, chunk + count);
        return out;
    }

    // A whole message, collected until its length field is satisfied; what
    // arrived when the time runs out or the host closes first.
    Bytes receive(int timeoutMs = 3000)
    {
        Bytes message;
        const int64_t deadline = nowMs() + timeoutMs;
        while (message.size() < 4 || message.size() < 4 + size_t(le32(message, 0))) {
            const int64_t left = deadline - nowMs();
            if (left <= 0) break;
            const Bytes piece = receiveOnce(int(left));
            if (piece.empty()) break;
            message.insert(message.end(), piece.begin(), piece.end());
        }
        return message;
    }

    // True when the host closes the connection within timeoutMs (bytes
    // still arriving are read and dropped).
    bool closedWithin(int timeoutMs)
    {
        const int64_t deadline = nowMs() + timeoutMs;
        while (!closedByHost_) {
            const int64_t left = deadline - nowMs();
            if (left <= 0) return false;
            receiveOnce(int(left));
        }
        return true;
    }
    bool closedByHost() const
    {
        return closedByHost_;
    }

private:
    int fd_ = -1;
    bool refused_ = false;
    bool closedByHost_ = false;
};

}  // namespace testhost
