// The part of the host link that both platforms share: the two address/port
// entries, the address check, the send loop, the collection of one message
// by its length field against a deadline, and the error names.
#include "host/tcp_link.h"

#include "library/bytes.h"
#include "library/console.h"
#include "reader/trace.h"

#include <cstdio>
#include <cstring>

namespace {

// A dotted IPv4 address has at most 15 characters; each field keeps one
// more for its terminator.
constexpr size_t kAddressTextMax = 15;

// The link's state for the process. Nothing changes the reconnect
// time-out: a reconnect waits without limit. passedOverAddress and
// passedOverPort are the first entry while it is passed over (the address
// empty when none is), until the tick count passOverEnds.
struct HostLinkState {
    char address[2][kAddressTextMax + 1];
    uint16_t port[2];
    uint16_t reconnectTimeout;
    bool socketsStarted;
    char passedOverAddress[kAddressTextMax + 1];
    uint16_t passedOverPort;
    uint32_t passOverEnds;
};

HostLinkState hostLink{};
int lastError = 0;

// A message's length field: the first four bytes, the count of bytes after
// them.
constexpr uint16_t kLengthFieldSize = 4;

struct ErrorName {
    int code;
    const char *name;
};

constexpr ErrorName kErrorNames[] = {
    {10004, "WSAEINTR"},          {10013, "WSAEACCES"},          {10014, "WSAEFAULT"},
    {10022, "WSAEINVAL"},         {10024, "WSAEMFILE"},          {10035, "WSAEWOULDBLOCK"},
    {10036, "WSAEINPROGRESS"},    {10037, "WSAEALREADY"},        {10038, "WSAENOTSOCK"},
    {10041, "WSAEPROTOTYPE"},     {10043, "WSAEPROTONOSUPPORT"}, {10044, "WSAESOCKTNOSUPPORT"},
    {10047, "WSAEAFNOSUPPORT"},   {10048, "WSAEADDRINUSE"},      {10049, "WSAEADDRNOTAVAIL"},
    {10050, "WSAENETDOWN"},       {10051, "WSAENETUNREACH"},     {10053, "WSAECONNABORTED"},
    {10054, "WSAECONNRESET"},     {10055, "WSAENOBUFS"},         {10056, "WSAEISCONN"},
    {10060, "WSAETIMEDOUT"},      {10061, "WSAECONNREFUSED"},    {10065, "WSAEHOSTUNREACH"},
    {10093, "WSANOTINITIALISED"},
};

// Keeps an address text, or an empty one when it is too long to be an
// address: a cut text could name another host.
void storeAddress(char *field, const char *text)
{
    std::memset(field, 0, kAddressTextMax + 1);
    if (text == nullptr || std::strlen(text) > kAddressTextMax) {
        return;
    }
    std::memcpy(field, text, std::strlen(text));
}

bool isEmpty(const char *text)
{
    return text == nullptr || text[0] == '\0';
}

// Whether the stored first entry is the one passed over, and its period
// still runs.
bool firstEntryPassedOver(uint32_t now)
{
    return hostLink.passedOverAddress[0] != '\0' && hostLink.passedOverPort == hostLink.port[0] &&
           std::strcmp(hostLink.passedOverAddress, hostLink.address[0]) == 0 &&
           passOverRuns(hostLink.passOverEnds, now);
}

void passOverFirstEntry(uint32_t now)
{
    std::memcpy(hostLink.passedOverAddress, hostLink.address[0], sizeof hostLink.passedOverAddress);
    hostLink.passedOverPort = hostLink.port[0];
    hostLink.passOverEnds = now + kSilentHostPassOverMs;
}

void takeBackFirstEntry()
{
    std::memset(hostLink.passedOverAddress, 0, sizeof hostLink.passedOverAddress);
}

// The console trace of a connect, and the same line in the field trace.
void traceConnect(const char *address, uint16_t port, const char *outcome)
{
    char line[80];
    std::snprintf(line, sizeof line, "Connecting to [%.15s:%u]\n", address, static_cast<unsigned>(port));
    consolePrint(line);
    std::snprintf(line, sizeof line, "\t%s\n", outcome);
    consolePrint(line);
    std::snprintf(line, sizeof line, "HCN %.15s:%u %s", address, static_cast<unsigned>(port), outcome);
    traceLine(line);
}

// Milliseconds left before a deadline, 0 once it has passed. Ticks wrap.
int32_t remainingMs(uint32_t deadline)
{
    const int32_t left = static_cast<int32_t>(deadline - getTicks());
    return left > 0 ? left : 0;
}

// Bytes needed for the message whose first bytes are in buffer: its length
// field and what follows it, once the field is complete.
uint64_t messageSize(const uint8_t *buffer, uint16_t received)
{
    if (received < kLengthFieldSize) {
        return kLengthFieldSize;
    }
    return kLengthFieldSize + static_cast<uint64_t>(getU32(buffer));
}

}  // namespace

bool parseDottedAddress(const char *text, uint8_t address[4])
{
    if (text == nullptr || std::strlen(text) > kAddressTextMax) {
        return false;
    }
    const char *at = text;
    for (int field = 0; field < 4; ++field) {
        unsigned value = 0;
        int digits = 0;
        while (*at >= '0' && *at <= '9') {
            if (++digits > 3) {
                return false;
            }
            value = value * 10 + static_cast<unsigned>(*at - '0');
            ++at;
        }
        if (digits == 0 || value > 255) {
            return false;
        }
        address[field] = static_cast<uint8_t>(value);
        if (field < 3) {
            if (*at != '.') {
                return false;
            }
            ++at;
        }
    }
    return *at == '\0';
}

bool isSecondHost(const char *address1, uint16_t port1, const char *address2, uint16_t port2)
{
    if (isEmpty(address2) || port2 == 0 || std::strcmp(address2, "0.0.0.0") == 0) {
        return false;
    }
    // The first entry again is no other door: trying it twice only doubles
    // the wait on a silent host.
    return isEmpty(address1) || port1 != port2 || std::strcmp(address1, address2) != 0;
}

HostConnectOrder hostConnectOrder(bool secondHost, bool firstPassedOver)
{
    if (!secondHost) {
        return {{0, 0}, 1};
    }
    return firstPassedOver ? HostConnectOrder{{1, 0}, 2} : HostConnectOrder{{0, 1}, 2};
}

bool isSilentHost(int connectResult)
{
    return connectResult == kConnectTimedOut || connectResult == kWsaEtimedout;
}

bool passOverRuns(uint32_t ends, uint32_t now)
{
    // Ticks wrap: the signed distance says which side of the end now is.
    return static_cast<int32_t>(ends - now) > 0;
}

uint8_t startSockets()
{
    return tcpPlatformStart() ? 0 : 1;
}

namespace {

// One connect, traced: 0 connected, else the platform's result
// (kConnectTimedOut, an error number) or kWsaEinval for an address that is
// not dotted.
int connectTo(const char *text, uint16_t port, uint16_t timeoutSeconds)
{
    uint8_t address[4];
    if (!parseDottedAddress(text, address)) {
        lastError = kWsaEinval;
        traceConnect(text, port, "INVALID_ADDRESS");
        return kWsaEinval;
    }
    const int result = tcpPlatformConnect(address, port, timeoutSeconds * 1000u);
    if (result == 0) {
        traceConnect(text, port, "CONNECTED");
    } else if (result == kConnectTimedOut) {
        lastError = kWsaEtimedout;
        traceConnect(text, port, "WSATIMEOUT");
    } else {
        lastError = result;
        traceConnect(text, port, socketErrorText(result));
    }
    return result;
}

}  // namespace

uint8_t hostConnect(const char *address1, uint16_t port1, const char *address2, uint16_t port2,
                    uint16_t timeoutSeconds)
{
    if (!hostLink.socketsStarted && startSockets() == 0) {
        hostLink.socketsStarted = true;
    }
    storeAddress(hostLink.address[0], address1);
    storeAddress(hostLink.address[1], address2);
    hostLink.port[0] = port1;
    hostLink.port[1] = port2;
    if (isEmpty(address1) || isEmpty(address2)) {
        return 1;
    }

    // The texts as given: one too long to store is still traced as typed.
    const char *texts[2] = {address1, address2};
    const bool secondHost = isSecondHost(address1, port1, address2, port2);
    const HostConnectOrder order =
        hostConnectOrder(secondHost, secondHost && firstEntryPassedOver(getTicks()));
    for (uint8_t i = 0; i < order.count; ++i) {
        const uint8_t entry = order.entries[i];
        const int result = connectTo(texts[entry], hostLink.port[entry], timeoutSeconds);
        if (entry == 0 && secondHost) {
            if (result == 0) {
                takeBackFirstEntry();
            } else if (isSilentHost(result)) {
                passOverFirstEntry(getTicks());
            }
        }
        if (result == 0) {
            return 0;
        }
    }
    return 1;
}

int hostSend(const uint8_t *buffer, uint16_t length)
{
    uint16_t sent = 0;
    while (sent < length) {
        const int result = tcpPlatformSend(buffer + sent, static_cast<uint16_t>(length - sent));
        if (result <= 0) {
            lastError = -result;
            return -1;
        }
        sent = static_cast<uint16_t>(sent + result);
    }
    return sent;
}

int hostReceive(uint8_t *buffer, uint16_t capacity, uint16_t timeoutSeconds)
{
    const bool limited = timeoutSeconds > 0;
    const uint32_t deadline = getTicks() + timeoutSeconds * 1000u;
    uint16_t received = 0;
    // One recv may hold part of a message: collect until its length field is
    // satisfied, the buffer is full, the peer closes or the time runs out.
    while (received < capacity && received < messageSize(buffer, received)) {
        const int ready = tcpPlatformWaitReadable(limited ? remainingMs(deadline) : -1);
        if (ready == 0) {
            break;
        }
        if (ready < 0) {
            lastError = -ready;
            if (received == 0) {
                return -1;
            }
            break;
        }
        const int count = tcpPlatformReceive(buffer + received, static_cast<uint16_t>(capacity - received));
        if (count < 0) {
            lastError = -count;
            if (received == 0) {
                return -1;
            }
            break;
        }
        if (count == 0) {
            break;  // the peer closed
        }
        received = static_cast<uint16_t>(received + count);
    }
    buffer[received] = 0;
    return received;
}

int hostExchange(const uint8_t *request, uint16_t requestLength, uint8_t *response, uint16_t capacity,
                 uint16_t timeoutSeconds)
{
    if (hostSend(request, requestLength) <= 0) {
        return 0;
    }
    return hostReceive(response, capacity, timeoutSeconds);
}

uint8_t hostClose()
{
    tcpPlatformClose();
    return 0;
}

uint8_t hostReconnect()
{
    hostClose();
    // hostConnect stores what it is given: hand it copies, not the fields.
    char first[kAddressTextMax + 1];
    char second[kAddressTextMax + 1];
    std::memcpy(first, hostLink.address[0], sizeof first);
    std::memcpy(second, hostLink.address[1], sizeof second);
    return hostConnect(first, hostLink.port[0], second, hostLink.port[1], hostLink.reconnectTimeout);
}

uint8_t hostListen(intptr_t *listeningSocket, uint16_t port)
{
    if (!hostLink.socketsStarted && startSockets() == 0) {
        hostLink.socketsStarted = true;
    }
    int error = 0;
    const uint8_t result = tcpPlatformListen(listeningSocket, port, &error);
    if (result != 0) {
        lastError = error;
    }
    return result;
}

intptr_t hostAccept(intptr_t listeningSocket, uint16_t timeoutSeconds, char *peerAddress)
{
    int error = 0;
    const intptr_t accepted = tcpPlatformAccept(
        listeningSocket, timeoutSeconds > 0 ? static_cast<int32_t>(timeoutSeconds * 1000u) : -1, peerAddress,
        &error);
    if (accepted == kInvalidSocket) {
        lastError = error;
    }
    return accepted;
}

const char *socketErrorText(int error)
{
    for (const ErrorName &entry : kErrorNames) {
        if (entry.code == error) {
            return entry.name;
        }
    }
    return "UNEXPECTED_FAILURE_STATUS";
}

void socketErrorName(char *out)
{
    // The longest name, "UNEXPECTED_FAILURE_STATUS", and its terminator fit
    // the 26 bytes the caller gives.
    std::strcpy(out, socketErrorText(lastError));
}
