// The serial port over the network: the URL, the Telnet and COM-PORT-OPTION
// bytes (pure functions, so that they are tested without a socket), and the
// port's reads, writes and purges over the platform's connection.
#include "reader/serial_network.h"

#include "library/console.h"

#include <cstring>

namespace {

// ---- URL ------------------------------------------------------------------

struct SchemeName {
    const char *prefix;
    NetworkScheme scheme;
};

constexpr SchemeName kSchemes[] = {
    {"rfc2217://", NetworkScheme::Rfc2217},
    {"socket://", NetworkScheme::Raw},
};

// ---- Telnet ---------------------------------------------------------------

enum Phase : uint8_t { Data, Command, Option, Sub, SubCommand };

constexpr uint8_t kBinaryBit = 1;
constexpr uint8_t kGoAheadBit = 2;
constexpr uint8_t kComPortBit = 4;
// What we do, and what we let the server do: binary data both ways (no
// CR NUL in our frames), no go-aheads, and the COM port commands from us.
constexpr uint8_t kLocalOptions = kBinaryBit | kGoAheadBit | kComPortBit;
constexpr uint8_t kRemoteOptions = kBinaryBit | kGoAheadBit;

uint8_t telnetOptionBit(uint8_t option)
{
    switch (option) {
    case kTelnetBinary:
        return kBinaryBit;
    case kTelnetSuppressGoAhead:
        return kGoAheadBit;
    case kTelnetComPort:
        return kComPortBit;
    default:
        return 0;
    }
}

void queueReply(TelnetSession *session, uint8_t verb, uint8_t option)
{
    // A server that floods negotiations gets the answers the buffer holds.
    if (session->replyLength + 3u > sizeof session->reply) {
        return;
    }
    uint8_t *at = session->reply + session->replyLength;
    at[0] = kTelnetIac;
    at[1] = verb;
    at[2] = option;
    session->replyLength = static_cast<uint8_t>(session->replyLength + 3);
}

// One negotiation from the server, answered so that no loop starts: a
// request for the state an option is already in gets no answer, and the
// answer to our own request is not answered again.
void negotiate(TelnetSession *session, uint8_t verb, uint8_t option)
{
    const uint8_t bit = telnetOptionBit(option);
    const bool forUs = verb == kTelnetDo || verb == kTelnetDont;
    uint8_t &on = forUs ? session->localOn : session->remoteOn;
    uint8_t &asked = forUs ? session->localAsked : session->remoteAsked;
    const uint8_t supported = forUs ? kLocalOptions : kRemoteOptions;
    const bool enable = verb == kTelnetDo || verb == kTelnetWill;
    const uint8_t yes = forUs ? kTelnetWill : kTelnetDo;
    const uint8_t no = forUs ? kTelnetWont : kTelnetDont;
    const bool wasAsked = (asked & bit) != 0;
    asked = static_cast<uint8_t>(asked & ~bit);

    if (enable) {
        if ((supported & bit) == 0) {
            queueReply(session, no, option);
        } else if ((on & bit) == 0) {
            on = static_cast<uint8_t>(on | bit);
            if (!wasAsked) {
                queueReply(session, yes, option);
            }
        }
        return;
    }
    if (bit == kComPortBit && forUs) {
        session->comPortRefused = true;
    }
    if ((on & bit) != 0) {
        on = static_cast<uint8_t>(on & ~bit);
        if (!wasAsked) {
            queueReply(session, no, option);
        }
    }
}

// A whole subnegotiation (between IAC SB and IAC SE, IAC IAC undoubled).
// Only the server's answers to the settings matter; its notices of line
// and modem state, and anything else, are let pass.
void subnegotiation(TelnetSession *session)
{
    if (session->subOverflow || session->subLength < 2 || session->sub[0] != kTelnetComPort) {
        return;
    }
    const uint8_t command = session->sub[1];
    if (command < kComPortServerOffset + kComPortSetBaud ||
        command > kComPortServerOffset + kComPortSetStopSize) {
        return;
    }
    const uint8_t setting = static_cast<uint8_t>(command - kComPortServerOffset);
    if (setting == kComPortSetBaud) {
        if (session->subLength < 6) {
            return;
        }
        session->answeredBaud = static_cast<uint32_t>(session->sub[2]) << 24 |
                                static_cast<uint32_t>(session->sub[3]) << 16 |
                                static_cast<uint32_t>(session->sub[4]) << 8 | session->sub[5];
    } else if (session->subLength < 3) {
        return;
    }
    session->settingsAnswered = static_cast<uint8_t>(session->settingsAnswered | 1u << (setting - 1));
}

void subByte(TelnetSession *session, uint8_t byte)
{
    if (session->subLength < sizeof session->sub) {
        session->sub[session->subLength++] = byte;
    } else {
        session->subOverflow = true;
    }
}

// Writes IAC SB 44 command value... IAC SE with the value's 255s doubled.
uint16_t comPortCommand(uint8_t command, const uint8_t *value, uint16_t valueLength, uint8_t *out,
                        uint16_t capacity)
{
    if (capacity < 6u + 2u * valueLength) {
        return 0;
    }
    uint16_t length = 0;
    out[length++] = kTelnetIac;
    out[length++] = kTelnetSb;
    out[length++] = kTelnetComPort;
    out[length++] = command;
    uint16_t taken = 0;
    length = static_cast<uint16_t>(length + telnetEscape(value, valueLength, out + length,
                                                         static_cast<uint16_t>(capacity - length), &taken));
    out[length++] = kTelnetIac;
    out[length++] = kTelnetSe;
    return length;
}

}  // namespace

UrlParse parseSerialUrl(const char *text, NetworkAddress *address)
{
    const char *separator = std::strstr(text, "://");
    if (separator == nullptr) {
        return UrlParse::NotUrl;
    }
    const char *rest = nullptr;
    NetworkScheme scheme = NetworkScheme::Raw;
    for (const SchemeName &known : kSchemes) {
        const size_t length = std::strlen(known.prefix);
        if (std::strncmp(text, known.prefix, length) == 0) {
            rest = text + length;
            scheme = known.scheme;
        }
    }
    if (rest == nullptr) {
        return UrlParse::UnknownScheme;
    }
    const char *colon = std::strrchr(rest, ':');
    const size_t hostLength = colon != nullptr ? static_cast<size_t>(colon - rest) : std::strlen(rest);
    if (hostLength == 0) {
        return UrlParse::EmptyHost;
    }
    if (hostLength >= sizeof address->host) {
        return UrlParse::HostTooLong;
    }
    if (colon == nullptr || colon[1] == '\0') {
        return UrlParse::NoPort;
    }
    uint32_t port = 0;
    for (const char *digit = colon + 1; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9' || port > 65535) {
            return UrlParse::BadPort;
        }
        port = port * 10 + static_cast<uint32_t>(*digit - '0');
    }
    if (port == 0 || port > 65535) {
        return UrlParse::BadPort;
    }
    address->scheme = scheme;
    std::memcpy(address->host, rest, hostLength);
    address->host[hostLength] = '\0';
    address->port = static_cast<uint16_t>(port);
    return UrlParse::Parsed;
}

const char *urlParseText(UrlParse outcome)
{
    switch (outcome) {
    case UrlParse::NotUrl:
        return "not a URL";
    case UrlParse::Parsed:
        return "parsed";
    case UrlParse::UnknownScheme:
        return "unknown scheme (rfc2217:// or socket://)";
    case UrlParse::EmptyHost:
        return "no host";
    case UrlParse::HostTooLong:
        return "host name too long";
    case UrlParse::NoPort:
        return "no port";
    case UrlParse::BadPort:
        return "port not from 1 to 65535";
    }
    return "refused";
}

uint16_t telnetOpen(TelnetSession *session, uint8_t *out, uint16_t capacity)
{
    *session = TelnetSession{};
    constexpr uint8_t kOpening[] = {
        kTelnetIac, kTelnetWill, kTelnetBinary,          kTelnetIac, kTelnetDo, kTelnetBinary,
        kTelnetIac, kTelnetWill, kTelnetSuppressGoAhead, kTelnetIac, kTelnetDo, kTelnetSuppressGoAhead,
        kTelnetIac, kTelnetWill, kTelnetComPort,
    };
    if (capacity < sizeof kOpening) {
        return 0;
    }
    std::memcpy(out, kOpening, sizeof kOpening);
    session->localAsked = kLocalOptions;
    session->remoteAsked = kRemoteOptions;
    return sizeof kOpening;
}

uint16_t telnetReceive(TelnetSession *session, const uint8_t *in, uint16_t count, uint8_t *data)
{
    uint16_t written = 0;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t byte = in[i];
        switch (session->phase) {
        case Data:
            if (byte == kTelnetIac) {
                session->phase = Command;
            } else {
                data[written++] = byte;
            }
            break;
        case Command:
            if (byte == kTelnetIac) {
                data[written++] = byte;
                session->phase = Data;
            } else if (byte >= kTelnetWill) {
                session->verb = byte;
                session->phase = Option;
            } else if (byte == kTelnetSb) {
                session->subLength = 0;
                session->subOverflow = false;
                session->phase = Sub;
            } else {
                session->phase = Data;  // NOP, GA, a stray SE: nothing to do
            }
            break;
        case Option:
            negotiate(session, session->verb, byte);
            session->phase = Data;
            break;
        case Sub:
            if (byte == kTelnetIac) {
                session->phase = SubCommand;
            } else {
                subByte(session, byte);
            }
            break;
        case SubCommand:
            if (byte == kTelnetIac) {
                subByte(session, byte);
                session->phase = Sub;
            } else {
                // IAC SE ends it; any other command there ends it too.
                subnegotiation(session);
                session->phase = Data;
            }
            break;
        default:
            session->phase = Data;
            break;
        }
    }
    return written;
}

uint16_t telnetEscape(const uint8_t *data, uint16_t count, uint8_t *out, uint16_t capacity, uint16_t *taken)
{
    uint16_t written = 0;
    uint16_t used = 0;
    while (used < count) {
        const uint16_t need = data[used] == kTelnetIac ? 2 : 1;
        if (written + need > capacity) {
            break;
        }
        out[written++] = data[used];
        if (need == 2) {
            out[written++] = kTelnetIac;
        }
        ++used;
    }
    *taken = used;
    return written;
}

uint16_t comPortSettings(const SerialSettings &settings, uint8_t *out, uint16_t capacity)
{
    const uint8_t byteSize = static_cast<uint8_t>(settings.byteSize);
    const uint8_t parity = static_cast<uint8_t>(settings.parity);
    const uint8_t stopBits = static_cast<uint8_t>(settings.stopBits);
    // The Windows codes of the settings, in RFC 2217's: parity counts from
    // 1, and one and a half stop bits is 3.
    constexpr uint8_t kStopSize[] = {1, 3, 2};
    if (settings.baudRate == 0 || byteSize < 5 || byteSize > 8 || parity > 4 || stopBits > 2) {
        return 0;
    }
    const uint32_t baud = settings.baudRate;
    const uint8_t baudValue[4] = {static_cast<uint8_t>(baud >> 24), static_cast<uint8_t>(baud >> 16),
                                  static_cast<uint8_t>(baud >> 8), static_cast<uint8_t>(baud)};
    const uint8_t parityValue = static_cast<uint8_t>(parity + 1);
    struct {
        uint8_t command;
        const uint8_t *value;
        uint16_t length;
    } const commands[] = {
        {kComPortSetBaud, baudValue, 4},
        {kComPortSetDataSize, &byteSize, 1},
        {kComPortSetParity, &parityValue, 1},
        {kComPortSetStopSize, &kStopSize[stopBits], 1},
    };
    uint16_t length = 0;
    for (const auto &command : commands) {
        const uint16_t added = comPortCommand(command.command, command.value, command.length, out + length,
                                              static_cast<uint16_t>(capacity - length));
        if (added == 0) {
            return 0;
        }
        length = static_cast<uint16_t>(length + added);
    }
    return length;
}

uint16_t comPortPurgeInput(uint8_t *out, uint16_t capacity)
{
    constexpr uint8_t kServerReceiveBuffer = 1;
    return comPortCommand(kComPortPurgeData, &kServerReceiveBuffer, 1, out, capacity);
}

// ---- The port over the network -------------------------------------------

namespace {

NetworkScheme openScheme = NetworkScheme::Raw;
TelnetSession telnet;
uint32_t networkMultiplierMs = 2;
// Once the connection is lost every call fails at once, until the next
// open: the link sees a dead port, never a hang.
bool connectionLost = false;

// Sends count bytes within timeoutMs: the count sent, fewer when the time
// ran out or the connection is lost.
uint16_t sendWithin(const uint8_t *bytes, uint16_t count, uint32_t timeoutMs)
{
    const uint32_t start = getTicks();
    uint16_t sent = 0;
    while (!connectionLost && sent < count) {
        const int32_t taken =
            serialNetworkPlatformSendSome(bytes + sent, static_cast<uint16_t>(count - sent));
        if (taken > 0) {
            sent = static_cast<uint16_t>(sent + taken);
            continue;
        }
        const uint32_t elapsed = getTicks() - start;
        if (taken < 0 || (elapsed < timeoutMs && serialNetworkPlatformWait(true, timeoutMs - elapsed) < 0)) {
            connectionLost = true;
        } else if (elapsed >= timeoutMs) {
            break;
        }
    }
    return sent;
}

bool sendAll(const uint8_t *bytes, uint16_t count, uint32_t timeoutMs)
{
    return sendWithin(bytes, count, timeoutMs) == count;
}

// What has come, or what comes first within timeoutMs: the count, 0 when
// nothing came, -1 when the connection is lost.
int32_t receiveWithin(uint8_t *buffer, uint16_t capacity, uint32_t timeoutMs)
{
    const int32_t received = serialNetworkPlatformReceiveSome(buffer, capacity);
    if (received != 0 || timeoutMs == 0) {
        return received;
    }
    const int ready = serialNetworkPlatformWait(false, timeoutMs);
    return ready <= 0 ? ready : serialNetworkPlatformReceiveSome(buffer, capacity);
}

bool sendTelnetReplies()
{
    if (telnet.replyLength == 0) {
        return true;
    }
    const uint16_t length = telnet.replyLength;
    telnet.replyLength = 0;
    return sendAll(telnet.reply, length, kSerialWriteTimeoutConstantMs);
}

// Receives what is in within timeoutMs into data (room for capacity
// bytes), through Telnet for rfc2217; data bytes, or -1 when lost. *rawCount
// gets the bytes that came, commands included.
int32_t receiveData(uint8_t *data, uint16_t capacity, uint32_t timeoutMs, uint16_t *rawCount = nullptr)
{
    if (connectionLost) {
        return -1;
    }
    uint8_t raw[256];
    const uint16_t room = capacity < sizeof raw ? capacity : static_cast<uint16_t>(sizeof raw);
    const int32_t received = receiveWithin(raw, room, timeoutMs);
    if (received < 0) {
        connectionLost = true;
        return -1;
    }
    const uint16_t count = static_cast<uint16_t>(received);
    if (rawCount != nullptr) {
        *rawCount = count;
    }
    if (openScheme == NetworkScheme::Raw) {
        std::memcpy(data, raw, count);
        return count;
    }
    const uint16_t written = telnetReceive(&telnet, raw, count, data);
    return sendTelnetReplies() ? written : -1;
}

// The RFC 2217 opening: the options, then the settings once the server
// took the COM port option, and its answers to all four, within the open's
// time-out. Data the server's port sends meanwhile is dropped, as a
// device's input before the open would be.
bool negotiateComPort(const SerialSettings &settings, uint32_t start)
{
    uint8_t request[64];
    uint16_t length = telnetOpen(&telnet, request, sizeof request);
    if (!sendAll(request, length, kNetworkOpenTimeoutMs)) {
        return false;
    }
    bool settingsSent = false;
    uint8_t discarded[64];
    while (telnet.settingsAnswered != kAllSettingsAnswered) {
        if (telnet.comPortRefused) {
            return false;
        }
        if (!settingsSent && (telnet.localOn & kComPortBit) != 0) {
            length = comPortSettings(settings, request, sizeof request);
            if (length == 0 || !sendAll(request, length, kNetworkOpenTimeoutMs)) {
                return false;
            }
            settingsSent = true;
        }
        const uint32_t elapsed = getTicks() - start;
        if (elapsed >= kNetworkOpenTimeoutMs ||
            receiveData(discarded, sizeof discarded, kNetworkOpenTimeoutMs - elapsed) < 0) {
            return false;
        }
    }
    // A server that could not set the rate says so with the rate it kept.
    return telnet.answeredBaud == settings.baudRate;
}

}  // namespace

uint8_t serialNetworkOpen(const NetworkAddress &address, const SerialSettings &settings,
                          uint32_t readMultiplierMs)
{
    const uint32_t start = getTicks();
    openScheme = address.scheme;
    networkMultiplierMs = readMultiplierMs;
    connectionLost = false;
    telnet = TelnetSession{};
    if (serialNetworkPlatformConnect(address.host, address.port, kNetworkOpenTimeoutMs) == 0) {
        return 0;
    }
    if (address.scheme == NetworkScheme::Rfc2217 && !negotiateComPort(settings, start)) {
        serialNetworkPlatformClose();
        return 0;
    }
    return 1;
}

uint16_t serialNetworkWrite(const uint8_t *data, uint16_t count)
{
    const uint32_t allowedMs = kSerialWriteTimeoutConstantMs + count * networkMultiplierMs;
    if (openScheme == NetworkScheme::Raw) {
        return sendWithin(data, count, allowedMs);
    }
    // A frame is at most a few hundred bytes: escaped in pieces, each sent
    // whole, so that a failure reports the data bytes that went out.
    uint16_t written = 0;
    while (written < count) {
        uint8_t escaped[512];
        uint16_t taken = 0;
        const uint16_t length = telnetEscape(data + written, static_cast<uint16_t>(count - written), escaped,
                                             sizeof escaped, &taken);
        if (!sendAll(escaped, length, allowedMs)) {
            break;
        }
        written = static_cast<uint16_t>(written + taken);
    }
    return written;
}

uint16_t serialNetworkRead(uint8_t *buffer, uint16_t count)
{
    const uint32_t start = getTicks();
    const uint32_t allowedMs = count * networkMultiplierMs + kSerialReadTimeoutConstantMs;
    uint16_t received = 0;
    while (received < count) {
        const uint32_t elapsed = getTicks() - start;
        if (elapsed >= allowedMs) {
            break;
        }
        const int32_t got =
            receiveData(buffer + received, static_cast<uint16_t>(count - received), allowedMs - elapsed);
        if (got < 0) {
            break;
        }
        received = static_cast<uint16_t>(received + got);
    }
    return received;
}

uint8_t serialNetworkPurgeInput()
{
    if (openScheme == NetworkScheme::Rfc2217) {
        uint8_t purge[16];
        const uint16_t length = comPortPurgeInput(purge, sizeof purge);
        if (!sendAll(purge, length, kSerialWriteTimeoutConstantMs)) {
            return 0;
        }
    }
    // What has reached this side is dropped here.
    uint8_t discarded[256];
    uint16_t rawCount = 0;
    do {
        rawCount = 0;
        if (receiveData(discarded, sizeof discarded, 0, &rawCount) < 0) {
            return 0;
        }
    } while (rawCount > 0);
    return 1;
}

void serialNetworkClose()
{
    serialNetworkPlatformClose();
    connectionLost = false;
}
