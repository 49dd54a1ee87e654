// The host link on Windows Sockets (version 1.1 asked for). A non-blocking
// connect is waited for with select: success shows in the write set, a
// refusal in the exception set, so a refused connect fails at once instead
// of waiting out the time-out.
#include "host/tcp_link.h"

#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

namespace {

// Runs one outgoing TCP connection and, apart from it, a listening side. Connect, send, wait,
// receive and close share this one handle, and INVALID_SOCKET means that none is open. A connect
// drops the old handle first and stores the new one only once the connection stands and blocks
// again, so the calls after it either find a usable socket or return minus WSAENOTSOCK. Listen and
// accept work on handles that the caller passes in and never touch this one. Winsock must have
// been started before any of them.
SOCKET connection = INVALID_SOCKET;

// A select time-out, or none (nullptr) to wait without limit.
timeval *timeoutFor(int32_t timeoutMs, timeval *storage)
{
    if (timeoutMs < 0) {
        return nullptr;
    }
    // 2500 ms becomes 2 s and 500000 us. 0 ms gives a zero timeval, with which select looks once
    // and returns at once.
    storage->tv_sec = timeoutMs / 1000;
    storage->tv_usec = (timeoutMs % 1000) * 1000;
    return storage;
}

bool setBlocking(SOCKET socket, bool blocking)
{
    u_long nonBlocking = blocking ? 0 : 1;
    // FIONBIO is spelled unsigned, the command parameter is a long: the same
    // 32 bits either way.
    return ioctlsocket(socket, static_cast<long>(FIONBIO), &nonBlocking) == 0;
}

// Closes a socket that did not make it and returns the error (the last one
// when none is given), taken before the close can change it.
int fail(SOCKET socket, int error)
{
    const int code = error != 0 ? error : WSAGetLastError();
    closesocket(socket);
    return code;
}

// Waits until one socket is readable; 1, 0 on time-out, or minus the error.
int waitReadable(SOCKET socket, int32_t timeoutMs)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval storage{};
    // Winsock ignores select's first argument, so 0 serves for any socket. A close by the peer
    // also counts as readable; the receive that follows then returns 0.
    const int ready = select(0, &readable, nullptr, nullptr, timeoutFor(timeoutMs, &storage));
    if (ready == SOCKET_ERROR) {
        return -WSAGetLastError();
    }
    return ready > 0 ? 1 : 0;
}

sockaddr_in ipv4(const uint8_t address[4], uint16_t port)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    // The four bytes are already in network order and are copied as they stand; only the port
    // needs htons.
    std::memcpy(&peer.sin_addr.s_addr, address, 4);
    return peer;
}

}  // namespace

bool tcpPlatformStart()
{
    WSADATA data{};
    if (WSAStartup(0x0101, &data) != 0) {
        WSACleanup();
        return false;
    }
    return true;
}

int tcpPlatformConnect(const uint8_t address[4], uint16_t port, uint32_t timeoutMs)
{
    tcpPlatformClose();
    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) {
        return WSAGetLastError();
    }
    // In blocking mode connect itself would wait, and timeoutMs would have no effect.
    if (!setBlocking(socket, false)) {
        return fail(socket, 0);
    }
    const sockaddr_in peer = ipv4(address, port);
    if (connect(socket, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK) {
            return fail(socket, error);
        }
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(socket, &writable);
        FD_SET(socket, &failed);
        timeval storage{};
        // The caller's 0 means no limit, but timeoutFor reads 0 as "do not wait", so it is turned
        // into -1 here.
        const int32_t wait = timeoutMs > 0 ? static_cast<int32_t>(timeoutMs) : -1;
        const int ready = select(0, nullptr, &writable, &failed, timeoutFor(wait, &storage));
        if (ready == 0) {
            // A select that runs out sets no error number, so the time-out has its own result, -1,
            // apart from the positive error numbers.
            closesocket(socket);
            return kConnectTimedOut;
        }
        if (ready == SOCKET_ERROR) {
            return fail(socket, 0);
        }
        if (FD_ISSET(socket, &failed)) {
            int reason = 0;
            int size = sizeof reason;
            getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&reason), &size);
            // If no reason could be read, a refusal is assumed: returning 0 would tell the caller
            // that the connection stands.
            return fail(socket, reason != 0 ? reason : WSAECONNREFUSED);
        }
    }
    // An immediate success comes through here too. Later sends and receives rely on a blocking
    // socket; otherwise they could fail with WSAEWOULDBLOCK.
    if (!setBlocking(socket, true)) {
        return fail(socket, 0);
    }
    connection = socket;
    return 0;
}

int tcpPlatformSend(const uint8_t *data, uint16_t length)
{
    if (connection == INVALID_SOCKET) {
        return -WSAENOTSOCK;
    }
    const int sent = send(connection, reinterpret_cast<const char *>(data), length, 0);
    // May be fewer bytes than asked for. Errors are negated to keep them apart from counts: 10054
    // is returned as -10054.
    return sent == SOCKET_ERROR ? -WSAGetLastError() : sent;
}

int tcpPlatformWaitReadable(int32_t timeoutMs)
{
    if (connection == INVALID_SOCKET) {
        return -WSAENOTSOCK;
    }
    return waitReadable(connection, timeoutMs);
}

int tcpPlatformReceive(uint8_t *buffer, uint16_t capacity)
{
    if (connection == INVALID_SOCKET) {
        return -WSAENOTSOCK;
    }
    const int count = recv(connection, reinterpret_cast<char *>(buffer), capacity, 0);
    return count == SOCKET_ERROR ? -WSAGetLastError() : count;
}

void tcpPlatformClose()
{
    if (connection != INVALID_SOCKET) {
        closesocket(connection);
        connection = INVALID_SOCKET;  // a second close finds nothing to close
    }
}

uint8_t tcpPlatformListen(intptr_t *listeningSocket, uint16_t port, int *error)
{
    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) {
        *error = WSAGetLastError();
        *listeningSocket = kInvalidSocket;
        return 1;
    }
    const uint8_t any[4] = {0, 0, 0, 0};
    const sockaddr_in local = ipv4(any, port);
    if (bind(socket, reinterpret_cast<const sockaddr *>(&local), sizeof local) == SOCKET_ERROR) {
        *error = fail(socket, 0);
        *listeningSocket = kInvalidSocket;
        return 1;
    }
    *listeningSocket = static_cast<intptr_t>(socket);
    if (listen(socket, 5) == SOCKET_ERROR) {
        *error = WSAGetLastError();
        return 0xFF;  // listen's own SOCKET_ERROR, as a byte
    }
    return 0;
}

intptr_t tcpPlatformAccept(intptr_t listeningSocket, int32_t timeoutMs, char *peerAddress, int *error)
{
    const SOCKET socket = static_cast<SOCKET>(listeningSocket);
    // A negative time-out skips the wait, and accept itself then blocks until a peer comes.
    if (timeoutMs >= 0) {
        const int ready = waitReadable(socket, timeoutMs);
        // A pending connection makes a listening socket readable. Errors arrive here negated and
        // are stored as positive numbers.
        if (ready <= 0) {
            *error = ready == 0 ? kWsaEtimedout : -ready;
            return kInvalidSocket;
        }
    }
    sockaddr_in peer{};
    int size = sizeof peer;
    const SOCKET accepted = accept(socket, reinterpret_cast<sockaddr *>(&peer), &size);
    if (accepted == INVALID_SOCKET) {
        *error = WSAGetLastError();
        return kInvalidSocket;
    }
    if (peerAddress != nullptr) {
        std::strcpy(peerAddress, inet_ntoa(peer.sin_addr));
    }
    // The accepted socket now belongs to the caller; tcpPlatformClose does not close it.
    return static_cast<intptr_t>(accepted);
}
