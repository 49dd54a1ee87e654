// The network serial port's connection on BSD sockets: non-blocking from
// the connect on, every wait a poll against the caller's time-out, so that
// a server that goes silent or away costs a time-out, never a hang.
#include "reader/serial_network.h"

#include "library/console.h"

#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int connection = -1;

// 1 when the event came, 0 when the time ran out, -1 on error or hang-up
// with nothing to read.
int waitFor(short events, uint32_t timeoutMs)
{
    const uint32_t start = getTicks();
    for (;;) {
        pollfd entry{connection, events, 0};
        const uint32_t elapsed = getTicks() - start;
        const int wait = elapsed >= timeoutMs ? 0 : static_cast<int>(timeoutMs - elapsed);
        const int ready = poll(&entry, 1, wait);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return ready;
        }
        if ((entry.revents & events) != 0) {
            return 1;
        }
        return -1;  // POLLERR, POLLHUP or POLLNVAL alone
    }
}

bool connectTo(const addrinfo &peer, uint32_t timeoutMs)
{
    connection = socket(peer.ai_family, peer.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, peer.ai_protocol);
    if (connection < 0) {
        return false;
    }
    if (connect(connection, peer.ai_addr, peer.ai_addrlen) != 0) {
        // Linux reports a refused connect as writable: the outcome is in
        // SO_ERROR.
        int error = 0;
        socklen_t size = sizeof error;
        if (errno != EINPROGRESS || waitFor(POLLOUT, timeoutMs) != 1 ||
            getsockopt(connection, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            serialNetworkPlatformClose();
            return false;
        }
    }
    // A frame goes out at once, not held back to be joined with the next.
    const int noDelay = 1;
    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    return true;
}

// A server whose sends wait for our acknowledgement of its last one
// (Nagle's algorithm, the common default) would hold an answer behind the
// one before it for the whole delayed-acknowledgement time (40 ms on
// Linux): each byte taken is acknowledged at once. Linux clears the flag
// as it goes, so it is set again after every receive.
void acknowledgeAtOnce()
{
#ifdef TCP_QUICKACK
    const int quick = 1;
    setsockopt(connection, IPPROTO_TCP, TCP_QUICKACK, &quick, sizeof quick);
#endif
}

}  // namespace

uint8_t serialNetworkPlatformConnect(const char *host, uint16_t port, uint32_t timeoutMs)
{
    serialNetworkPlatformClose();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *peers = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &peers) != 0) {
        return 0;
    }
    bool connected = false;
    for (addrinfo *peer = peers; peer != nullptr && !connected; peer = peer->ai_next) {
        reinterpret_cast<sockaddr_in *>(peer->ai_addr)->sin_port = htons(port);
        connected = connectTo(*peer, timeoutMs);
    }
    freeaddrinfo(peers);
    return connected ? 1 : 0;
}

int32_t serialNetworkPlatformSendSome(const uint8_t *data, uint16_t count)
{
    for (;;) {
        const ssize_t result = send(connection, data, count, MSG_NOSIGNAL);
        if (result >= 0) {
            return static_cast<int32_t>(result);
        }
        if (errno != EINTR) {
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        }
    }
}

int32_t serialNetworkPlatformReceiveSome(uint8_t *buffer, uint16_t capacity)
{
    for (;;) {
        const ssize_t result = recv(connection, buffer, capacity, 0);
        if (result > 0) {
            acknowledgeAtOnce();
            return static_cast<int32_t>(result);
        }
        if (result == 0) {
            return -1;  // the server closed the connection
        }
        if (errno != EINTR) {
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        }
    }
}

int serialNetworkPlatformWait(bool forSend, uint32_t timeoutMs)
{
    return waitFor(forSend ? POLLOUT : POLLIN, timeoutMs);
}

void serialNetworkPlatformClose()
{
    if (connection >= 0) {
        close(connection);
        connection = -1;
    }
}
