// A serial port reached over the network, for a reader behind a serial
// device server: VELMORANDIX_COM<n> names a URL instead of a device.
//
//   rfc2217://HOST:PORT   Telnet with the COM-PORT-OPTION: the line settings
//                         are set on the server's port, the input purge is
//                         sent as PURGE-DATA, IAC bytes in the data doubled
//   socket://HOST:PORT    raw TCP, the bytes as they are
//
// HOST is a literal IPv4 address or a host name. The URL parsing and the
// Telnet state machine are pure functions here (serial_network.cpp); the
// socket calls are the serialNetworkPlatform* functions of
// serial_network_posix.cpp and serial_network_win32.cpp.
#pragma once

#include "reader/serial_port.h"

#include <cstdint>

enum class NetworkScheme : uint8_t { Rfc2217, Raw };

struct NetworkAddress {
    NetworkScheme scheme = NetworkScheme::Raw;
    char host[128] = {};
    uint16_t port = 0;
};

enum class UrlParse : uint8_t {
    NotUrl,  // no "://": a device name
    Parsed,
    UnknownScheme,  // neither rfc2217 nor socket
    EmptyHost,
    HostTooLong,
    NoPort,
    BadPort,  // not a number from 1 to 65535
};

// Reads text as a serial port URL. Only Parsed fills address.
UrlParse parseSerialUrl(const char *text, NetworkAddress *address);

// Why a URL was refused, for the trace.
const char *urlParseText(UrlParse outcome);

// ---- Telnet (RFC 854) with the COM-PORT-OPTION (RFC 2217) ----------------
//
// Commands:     IAC (255) followed by WILL 251, WONT 252, DO 253, DONT 254
//               and an option byte, or SB 250 ... IAC SE 240, or a
//               two-byte command (NOP, GA, ...), which is skipped.
// Data:         the byte 255 is sent as IAC IAC, both ways, also inside SB.
// COM port:     IAC SB 44 <command> <value...> IAC SE; the server answers
//               each command with command + 100 and the value it set.
//
//   command          value
//   1 SET-BAUDRATE   4 bytes, most significant first
//   2 SET-DATASIZE   5 to 8
//   3 SET-PARITY     1 none, 2 odd, 3 even, 4 mark, 5 space
//   4 SET-STOPSIZE   1 one, 2 two, 3 one and a half
//   12 PURGE-DATA    1 the server's buffer of data received from the port
inline constexpr uint8_t kTelnetIac = 255;
inline constexpr uint8_t kTelnetDont = 254;
inline constexpr uint8_t kTelnetDo = 253;
inline constexpr uint8_t kTelnetWont = 252;
inline constexpr uint8_t kTelnetWill = 251;
inline constexpr uint8_t kTelnetSb = 250;
inline constexpr uint8_t kTelnetSe = 240;
inline constexpr uint8_t kTelnetBinary = 0;
inline constexpr uint8_t kTelnetSuppressGoAhead = 3;
inline constexpr uint8_t kTelnetComPort = 44;

inline constexpr uint8_t kComPortSetBaud = 1;
inline constexpr uint8_t kComPortSetDataSize = 2;
inline constexpr uint8_t kComPortSetParity = 3;
inline constexpr uint8_t kComPortSetStopSize = 4;
inline constexpr uint8_t kComPortPurgeData = 12;
inline constexpr uint8_t kComPortServerOffset = 100;

// The four settings' answers, as bits of TelnetSession::settingsAnswered.
inline constexpr uint8_t kAllSettingsAnswered = 0x0F;

// One connection's Telnet state: the receiver's place in a command (commands
// may be split across reads), the options each side has on, and the answers
// owed to the server, which the caller sends and clears.
struct TelnetSession {
    uint8_t phase = 0;
    uint8_t verb = 0;
    uint8_t sub[16] = {};
    uint8_t subLength = 0;
    bool subOverflow = false;
    uint8_t localOn = 0;  // bits of the options we do (telnetOptionBit)
    uint8_t localAsked = 0;
    uint8_t remoteOn = 0;  // bits of the options the server does
    uint8_t remoteAsked = 0;
    bool comPortRefused = false;
    uint8_t settingsAnswered = 0;  // bit (command - 1) per SET-* answer
    uint32_t answeredBaud = 0;
    uint8_t reply[64] = {};
    uint8_t replyLength = 0;
};

// Resets session and writes the client's opening (WILL and DO BINARY, WILL
// and DO SUPPRESS-GO-AHEAD, WILL COM-PORT-OPTION) to out; bytes written.
uint16_t telnetOpen(TelnetSession *session, uint8_t *out, uint16_t capacity);

// Takes count bytes from the server: data goes to data (room for count
// bytes), commands update the session and queue their answers in
// session->reply. Data bytes written.
uint16_t telnetReceive(TelnetSession *session, const uint8_t *in, uint16_t count, uint8_t *data);

// Copies data to out with each 255 doubled, as far as out holds whole
// bytes; *taken is the count of data bytes copied. Bytes written.
uint16_t telnetEscape(const uint8_t *data, uint16_t count, uint8_t *out, uint16_t capacity, uint16_t *taken);

// The four SET-* commands for the settings, or 0 when a setting has no
// RFC 2217 code (the open then fails, as SetCommState would).
uint16_t comPortSettings(const SerialSettings &settings, uint8_t *out, uint16_t capacity);

// PURGE-DATA of the server's buffer of data from the port.
uint16_t comPortPurgeInput(uint8_t *out, uint16_t capacity);

// ---- The port over the network (serial_network.cpp) ----------------------
// As the serialPlatform* functions, for a URL instead of a device.
uint8_t serialNetworkOpen(const NetworkAddress &address, const SerialSettings &settings,
                          uint32_t readMultiplierMs);
uint16_t serialNetworkWrite(const uint8_t *data, uint16_t count);
uint16_t serialNetworkRead(uint8_t *buffer, uint16_t count);
uint8_t serialNetworkPurgeInput();
void serialNetworkClose();

// The connect, and an RFC 2217 server's answers to the opening, must come
// within this time.
inline constexpr uint32_t kNetworkOpenTimeoutMs = 3000;

// ---- Platform part: one TCP connection -----------------------------------
// 1 once connected to host:port (an IPv4 literal or a name) within
// timeoutMs; 0 leaves nothing open.
uint8_t serialNetworkPlatformConnect(const char *host, uint16_t port, uint32_t timeoutMs);
// Hands up to count bytes to the system without waiting: the count taken (0
// when it takes none now), -1 when the connection is lost.
int32_t serialNetworkPlatformSendSome(const uint8_t *data, uint16_t count);
// Takes what has come without waiting: the count (0 when nothing is in), -1
// when the connection is lost (closed by the server, or failed).
int32_t serialNetworkPlatformReceiveSome(uint8_t *buffer, uint16_t capacity);
// Waits until bytes can be sent (forSend) or have come: 1, 0 when the time
// ran out, -1 when the connection is lost.
int serialNetworkPlatformWait(bool forSend, uint32_t timeoutMs);
void serialNetworkPlatformClose();
