// The TCP link to the network's host: one connection at a time, opened for
// each transaction and closed after it. The platform part (tcp_link_posix.cpp
// with BSD sockets, tcp_link_win32.cpp with Winsock) holds the socket.
#pragma once

#include <cstdint>

// 0 when the socket layer is ready (WSAStartup on Windows), 1 otherwise.
uint8_t startSockets();

// Connects to the first entry (a dotted IPv4 address of at most 15
// characters and a port); timeoutSeconds 0 waits without limit. Prints
// "Connecting to [%s:%d]" and "\tCONNECTED", "\tWSATIMEOUT" or the error's
// name. 0 connected, 1 failed (the link is then closed). A refused connect
// fails at once.
uint8_t hostConnect(const char *address1, uint16_t port1, const char *address2, uint16_t port2,
                    uint16_t timeoutSeconds);

// Sends the whole buffer (looping over partial sends, no SIGPIPE): the count
// sent, or a negative value on error.
int hostSend(const uint8_t *buffer, uint16_t length);

// Receives one host message: collects bytes until the message's own length
// field is satisfied, the capacity is full, or the time-out passes
// (timeoutSeconds 0: no limit). A zero byte is stored behind the bytes
// received, so the buffer holds capacity + 1 bytes. Returns the count (> 0),
// 0 on time-out or when the peer closed before anything came, negative on
// error.
int hostReceive(uint8_t *buffer, uint16_t capacity, uint16_t timeoutSeconds);

// hostSend, then hostReceive when something was sent; 0 when nothing was.
int hostExchange(const uint8_t *request, uint16_t requestLength, uint8_t *response,
                 uint16_t capacity, uint16_t timeoutSeconds);

// Closes the current connection; harmless when none is open. Returns 0.
uint8_t hostClose();

// hostClose, then hostConnect with the two stored entries and no time-out.
uint8_t hostReconnect();

// The listening side: not used by any transaction, part of the link all the
// same.
uint8_t hostListen(intptr_t *listeningSocket, uint16_t port);
intptr_t hostAccept(intptr_t listeningSocket, uint16_t timeoutSeconds, char *peerAddress);
inline constexpr intptr_t kInvalidSocket = -1;

// The name of the last socket error, as Windows names it ("WSAECONNREFUSED",
// ...; "UNEXPECTED_FAILURE_STATUS" for others); out holds at least 26 bytes.
void socketErrorName(char *out);
