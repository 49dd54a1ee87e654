// The network serial port's connection on Windows Sockets: non-blocking
// from the connect on, every wait a select against the caller's time-out.
// A refused connect shows in the exception set, so it fails at once.
#include "reader/serial_network.h"

#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
// winsock2.h first: mstcpip.h uses its types.
#include <mstcpip.h>
#include <ws2tcpip.h>

namespace {

SOCKET connection = INVALID_SOCKET;
bool started = false;

enum Wait : uint8_t { ForRead, ForWrite, ForConnect };

// 1 when the socket is ready, 0 when the time ran out, -1 on error.
int waitFor(Wait wait, uint32_t timeoutMs)
{
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(connection, &ready);
    FD_SET(connection, &failed);
    timeval limit{};
    limit.tv_sec = static_cast<long>(timeoutMs / 1000);
    limit.tv_usec = static_cast<long>((timeoutMs % 1000) * 1000);
    const int result = select(0, wait == ForRead ? &ready : nullptr, wait == ForRead ? nullptr : &ready,
                              wait == ForConnect ? &failed : nullptr, &limit);
    if (result == SOCKET_ERROR || (wait == ForConnect && FD_ISSET(connection, &failed))) {
        return -1;
    }
    return result > 0 ? 1 : 0;
}

bool connectTo(const addrinfo &peer, uint32_t timeoutMs)
{
    connection = socket(peer.ai_family, peer.ai_socktype, peer.ai_protocol);
    if (connection == INVALID_SOCKET) {
        return false;
    }
    u_long nonBlocking = 1;
    // FIONBIO is spelled unsigned, the command parameter is a long: the same
    // 32 bits either way.
    if (ioctlsocket(connection, static_cast<long>(FIONBIO), &nonBlocking) != 0 ||
        (connect(connection, peer.ai_addr, static_cast<int>(peer.ai_addrlen)) != 0 &&
         (WSAGetLastError() != WSAEWOULDBLOCK || waitFor(ForConnect, timeoutMs) != 1))) {
        serialNetworkPlatformClose();
        return false;
    }
    // A frame goes out at once, not held back to be joined with the next.
    const BOOL noDelay = TRUE;
    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&noDelay),
               sizeof noDelay);
    // A server whose sends wait for our acknowledgement of its last one
    // (Nagle's algorithm, the common default) would hold an answer behind
    // the one before it for the delayed-acknowledgement time (up to 200 ms):
    // every segment is acknowledged at once. A system without the setting
    // is only slower.
    DWORD frequency = 1;
    DWORD returned = 0;
    WSAIoctl(connection, SIO_TCP_SET_ACK_FREQUENCY, &frequency, sizeof frequency, nullptr, 0, &returned,
             nullptr, nullptr);
    return true;
}

}  // namespace

uint8_t serialNetworkPlatformConnect(const char *host, uint16_t port, uint32_t timeoutMs)
{
    serialNetworkPlatformClose();
    if (!started) {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
            return 0;
        }
        started = true;
    }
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
    const int result = send(connection, reinterpret_cast<const char *>(data), count, 0);
    if (result >= 0) {
        return result;
    }
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

int32_t serialNetworkPlatformReceiveSome(uint8_t *buffer, uint16_t capacity)
{
    const int result = recv(connection, reinterpret_cast<char *>(buffer), capacity, 0);
    if (result > 0) {
        return result;
    }
    if (result == 0) {
        return -1;  // the server closed the connection
    }
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

int serialNetworkPlatformWait(bool forSend, uint32_t timeoutMs)
{
    return waitFor(forSend ? ForWrite : ForRead, timeoutMs);
}

void serialNetworkPlatformClose()
{
    if (connection != INVALID_SOCKET) {
        closesocket(connection);
        connection = INVALID_SOCKET;
    }
}
