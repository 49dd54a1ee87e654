// The TCP link to the network's host: one connection at a time, opened for
// each transaction and closed after it.
//
// The common part (tcp_link.cpp) keeps the two address/port entries, checks
// the address text, collects a message until its length field is satisfied
// and names the errors. The platform part (tcp_link_posix.cpp with BSD
// sockets, tcp_link_win32.cpp with Winsock) holds the socket and provides the
// tcpPlatform* functions at the end of this header; it reports failures as
// Windows Sockets error numbers on both platforms, so traces read alike.
#pragma once

#include <cstdint>

// 0 when the socket layer is ready (WSAStartup on Windows), 1 otherwise.
uint8_t startSockets();

// Connects to the first entry (a dotted IPv4 address of at most 15
// characters and a port) and, when that fails and the second entry is a
// second host (isSecondHost), to the second, each on the same time-out;
// timeoutSeconds 0 waits without limit. An empty address fails at once with
// no trace. Each attempt prints "Connecting to [%s:%d]" and "\tCONNECTED",
// "\tWSATIMEOUT" or the error's name. 0 connected, 1 failed (the link is
// then closed). A refused connect fails at once and costs nothing: the next
// connect tries the first entry first again. A first entry that let the
// connect time out is passed over for kSilentHostPassOverMs: connects in
// that period try the second entry first, and the first only when the
// second fails.
uint8_t hostConnect(const char *address1, uint16_t port1, const char *address2, uint16_t port2,
                    uint16_t timeoutSeconds);

// How long a silent first host is passed over: long enough that a sale, its
// confirmation and the next sales do not each wait out the time-out, short
// enough that a host back from a fault gets its terminals back within a
// minute.
inline constexpr uint32_t kSilentHostPassOverMs = 60000;

// The choice of host, as pure functions.
//
// Whether the second entry names a host of its own: not empty, not 0.0.0.0,
// not port 0, and not the first entry again (the settings' default).
bool isSecondHost(const char *address1, uint16_t port1, const char *address2, uint16_t port2);
// The entries a connect tries, in order (0 the first, 1 the second).
struct HostConnectOrder {
    uint8_t entries[2];
    uint8_t count;
};
HostConnectOrder hostConnectOrder(bool secondHost, bool firstPassedOver);
// Whether a connect's result says the host let it time out (silent), rather
// than refusing it.
bool isSilentHost(int connectResult);
// Whether a pass-over that ends at the tick count ends still runs at now.
bool passOverRuns(uint32_t ends, uint32_t now);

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
int hostExchange(const uint8_t *request, uint16_t requestLength, uint8_t *response, uint16_t capacity,
                 uint16_t timeoutSeconds);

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
// The same for a given error number.
const char *socketErrorText(int error);

// A dotted IPv4 address of at most 15 characters ("127.0.0.1"): four decimal
// numbers 0..255 of one to three digits. Anything else (a host name, the
// short or hexadecimal forms inet_addr would take) is refused: false.
bool parseDottedAddress(const char *text, uint8_t address[4]);

// Windows Sockets error numbers that the link itself reports.
inline constexpr int kWsaEinval = 10022;
inline constexpr int kWsaEwouldblock = 10035;
inline constexpr int kWsaEnotsock = 10038;
inline constexpr int kWsaEtimedout = 10060;
inline constexpr int kWsaEconnrefused = 10061;

// Platform part. The current connection's socket is kept in the platform
// file. Negative results are minus a Windows Sockets error number.
//
// tcpPlatformStart: true when sockets can be used (WSAStartup 1.1 on Windows).
bool tcpPlatformStart();
// Opens a TCP connection to address:port (address in network order, port in
// host order), replacing the current one. timeoutMs 0 waits without limit.
// A refusal ends the wait at once. 0 connected; kConnectTimedOut; else the
// error number (the socket is then closed).
inline constexpr int kConnectTimedOut = -1;
int tcpPlatformConnect(const uint8_t address[4], uint16_t port, uint32_t timeoutMs);
// One send on the current connection (never raising SIGPIPE): bytes taken
// (> 0), or minus the error number.
int tcpPlatformSend(const uint8_t *data, uint16_t length);
// Waits until the current connection has bytes or was closed by the peer:
// 1 ready, 0 the time passed, or minus the error number. timeoutMs < 0 waits
// without limit.
int tcpPlatformWaitReadable(int32_t timeoutMs);
// One receive: bytes read (0 when the peer closed), or minus the error number.
int tcpPlatformReceive(uint8_t *buffer, uint16_t capacity);
// Closes the current connection, if any.
void tcpPlatformClose();
// The listening side, on its own sockets.
uint8_t tcpPlatformListen(intptr_t *listeningSocket, uint16_t port, int *error);
intptr_t tcpPlatformAccept(intptr_t listeningSocket, int32_t timeoutMs, char *peerAddress, int *error);
