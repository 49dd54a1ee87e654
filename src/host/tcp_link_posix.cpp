// The host link on BSD sockets. It reproduces what the Windows edition shows:
// a connect is made non-blocking and waited for with poll, and its outcome
// read from SO_ERROR, because Linux reports a refused connect as writable;
// errno values are given the Windows Sockets numbers, so the traces name
// errors alike; sends never raise SIGPIPE.
#include "host/tcp_link.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int connection = -1;

struct ErrnoMapping {
    int posix;
    int windows;
};

constexpr ErrnoMapping kErrnoToWsa[] = {
    {EINTR, 10004},           {EACCES, 10013},       {EFAULT, 10014},       {EINVAL, 10022},
    {EMFILE, 10024},          {EWOULDBLOCK, 10035},  {EINPROGRESS, 10036},  {EALREADY, 10037},
    {ENOTSOCK, 10038},        {EBADF, 10038},        {EPROTOTYPE, 10041},   {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044}, {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},        {ENETUNREACH, 10051},  {ECONNABORTED, 10053}, {ECONNRESET, 10054},
    {EPIPE, 10054},           {ENOBUFS, 10055},      {EISCONN, 10056},      {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},    {EHOSTUNREACH, 10065},
};

// The Windows Sockets number of an errno value; one no table row names
// keeps a number of its own that prints as UNEXPECTED_FAILURE_STATUS.
int wsaError(int error)
{
    for (const ErrnoMapping &entry : kErrnoToWsa) {
        if (entry.posix == error) {
            return entry.windows;
        }
    }
    return error > 0 ? error : 1;
}

bool setBlocking(int socket, bool blocking)
{
    const int flags = fcntl(socket, F_GETFL, 0);
    if (flags < 0) {
        return false;
    }
    return fcntl(socket, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

// Waits for events on one socket; 1 when one came, 0 when the time passed,
// -1 on error (errno set). A signal does not cut the wait short.
int pollOne(int socket, short events, int32_t timeoutMs, short *revents)
{
    pollfd entry{socket, events, 0};
    for (;;) {
        const int result = poll(&entry, 1, timeoutMs);
        if (result < 0 && errno == EINTR) {
            continue;  // the remaining time is not tracked: EINTR is rare here
        }
        *revents = entry.revents;
        return result;
    }
}

sockaddr_in ipv4(const uint8_t address[4], uint16_t port)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    std::memcpy(&peer.sin_addr.s_addr, address, 4);
    return peer;
}

int fail(int socket, int error)
{
    close(socket);
    return wsaError(error);
}

}  // namespace

bool tcpPlatformStart()
{
    return true;  // BSD sockets need no start
}

int tcpPlatformConnect(const uint8_t address[4], uint16_t port, uint32_t timeoutMs)
{
    tcpPlatformClose();
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (socket < 0) {
        return wsaError(errno);
    }
    if (!setBlocking(socket, false)) {
        return fail(socket, errno);
    }
    const sockaddr_in peer = ipv4(address, port);
    if (connect(socket, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) != 0) {
        if (errno != EINPROGRESS) {
            return fail(socket, errno);
        }
        short revents = 0;
        const int32_t wait = timeoutMs > 0 ? static_cast<int32_t>(timeoutMs) : -1;
        const int ready = pollOne(socket, POLLOUT, wait, &revents);
        if (ready == 0) {
            close(socket);
            return kConnectTimedOut;
        }
        if (ready < 0) {
            return fail(socket, errno);
        }
        // Writable also when refused: the outcome is in SO_ERROR.
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
            return fail(socket, errno);
        }
        if (error != 0) {
            return fail(socket, error);
        }
    }
    if (!setBlocking(socket, true)) {
        return fail(socket, errno);
    }
    connection = socket;
    return 0;
}

int tcpPlatformSend(const uint8_t *data, uint16_t length)
{
    if (connection < 0) {
        return -wsaError(ENOTSOCK);
    }
    for (;;) {
        const ssize_t sent = send(connection, data, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        return sent < 0 ? -wsaError(errno) : static_cast<int>(sent);
    }
}

int tcpPlatformWaitReadable(int32_t timeoutMs)
{
    if (connection < 0) {
        return -wsaError(ENOTSOCK);
    }
    short revents = 0;
    const int ready = pollOne(connection, POLLIN, timeoutMs, &revents);
    return ready < 0 ? -wsaError(errno) : ready;
}

int tcpPlatformReceive(uint8_t *buffer, uint16_t capacity)
{
    if (connection < 0) {
        return -wsaError(ENOTSOCK);
    }
    for (;;) {
        const ssize_t count = recv(connection, buffer, capacity, 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        return count < 0 ? -wsaError(errno) : static_cast<int>(count);
    }
}

void tcpPlatformClose()
{
    if (connection >= 0) {
        close(connection);
        connection = -1;  // a second close finds nothing to close
    }
}

uint8_t tcpPlatformListen(intptr_t *listeningSocket, uint16_t port, int *error)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    *listeningSocket = socket;
    if (socket < 0) {
        *error = wsaError(errno);
        *listeningSocket = kInvalidSocket;
        return 1;
    }
    const int reuse = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    const uint8_t any[4] = {0, 0, 0, 0};
    const sockaddr_in local = ipv4(any, port);
    if (bind(socket, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        *error = fail(socket, errno);
        *listeningSocket = kInvalidSocket;
        return 1;
    }
    if (listen(socket, 5) != 0) {
        *error = wsaError(errno);
        return 0xFF;  // listen's own SOCKET_ERROR, as a byte
    }
    return 0;
}

intptr_t tcpPlatformAccept(intptr_t listeningSocket, int32_t timeoutMs, char *peerAddress, int *error)
{
    const int socket = static_cast<int>(listeningSocket);
    if (timeoutMs >= 0) {
        short revents = 0;
        const int ready = pollOne(socket, POLLIN, timeoutMs, &revents);
        if (ready <= 0) {
            *error = ready == 0 ? kWsaEtimedout : wsaError(errno);
            return kInvalidSocket;
        }
    }
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    const int accepted = accept4(socket, reinterpret_cast<sockaddr *>(&peer), &size, SOCK_CLOEXEC);
    if (accepted < 0) {
        *error = wsaError(errno);
        return kInvalidSocket;
    }
    if (peerAddress != nullptr) {
        inet_ntop(AF_INET, &peer.sin_addr, peerAddress, 16);
    }
    return accepted;
}
