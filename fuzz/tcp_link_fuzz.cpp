// The platform half of the TCP link for the fuzz targets: the host's bytes
// come from a script of bursts (host_line.h), waits pass on the virtual
// clock, and what the terminal sends is recorded.
#include "fuzz_line.h"
#include "host_line.h"

#include "host/tcp_link.h"

#include <algorithm>

namespace {

constexpr uint8_t kNeverComes = 255;
constexpr uint32_t kDelayUnitMs = 100;
constexpr uint8_t kLongestChunk = 255;

std::vector<uint8_t> script;
size_t scriptAt = 0;
bool refuseConnects = false;
bool connected = false;

// The burst under way: bytes left in its current chunk, whether another
// chunk follows, and whether it has arrived.
size_t chunkLeft = 0;
bool chunkGoesOn = false;
bool burstArrived = false;
bool silentForEver = false;

std::vector<fuzz_host::Bytes> sentMessages;
// What the terminal received, by the number of sends before it.
std::vector<fuzz_host::Bytes> receivedAfterSends;
int connections = 0;

// True while the burst under way has bytes left, starting its next chunk
// when the current one is used up.
bool nextChunk()
{
    while (chunkLeft == 0) {
        if (!chunkGoesOn || scriptAt >= script.size()) {
            return false;
        }
        const uint8_t length = script[scriptAt++];
        chunkLeft = std::min<size_t>(length, script.size() - scriptAt);
        chunkGoesOn = length == kLongestChunk;
    }
    return true;
}

// Waits for the next burst as the time allows (timeoutMs < 0: without
// limit): the time it took, or -1 when it did not come in time.
int32_t awaitBurst(int32_t timeoutMs)
{
    const uint8_t delay = silentForEver ? kNeverComes : script[scriptAt];
    if (delay == kNeverComes) {
        silentForEver = true;
        fuzz_line::advanceClockMs(timeoutMs < 0 ? 60000 : static_cast<uint32_t>(timeoutMs));
        return -1;
    }
    const int32_t delayMs = static_cast<int32_t>(delay * kDelayUnitMs);
    if (timeoutMs >= 0 && delayMs > timeoutMs) {
        // The wait ends first; the burst is that much nearer.
        script[scriptAt] = static_cast<uint8_t>(delay - (timeoutMs + kDelayUnitMs - 1) / kDelayUnitMs);
        fuzz_line::advanceClockMs(static_cast<uint32_t>(timeoutMs));
        return -1;
    }
    fuzz_line::advanceClockMs(static_cast<uint32_t>(delayMs));
    ++scriptAt;
    chunkLeft = 0;
    chunkGoesOn = true;  // the burst's first chunk
    burstArrived = true;
    return delayMs;
}

}  // namespace

namespace fuzz_host {

void serveScript(std::span<const uint8_t> bytes, bool refuse)
{
    script.assign(bytes.begin(), bytes.end());
    scriptAt = 0;
    refuseConnects = refuse;
    connected = false;
    chunkLeft = 0;
    chunkGoesOn = false;
    burstArrived = false;
    silentForEver = false;
    sentMessages.clear();
    receivedAfterSends.clear();
    connections = 0;
}

const std::vector<Bytes> &sent()
{
    return sentMessages;
}

Bytes receivedAfter(size_t sends)
{
    return sends < receivedAfterSends.size() ? receivedAfterSends[sends] : Bytes();
}

int connectionsOpened()
{
    return connections;
}

bool scriptExhausted()
{
    return scriptAt >= script.size() && chunkLeft == 0;
}

}  // namespace fuzz_host

bool tcpPlatformStart()
{
    return true;
}

int tcpPlatformConnect(const uint8_t * /*address*/, uint16_t /*port*/, uint32_t /*timeoutMs*/)
{
    connected = false;
    if (refuseConnects) {
        return kWsaEconnrefused;
    }
    connected = true;
    ++connections;
    return 0;
}

int tcpPlatformSend(const uint8_t *data, uint16_t length)
{
    if (!connected) {
        return -kWsaEnotsock;
    }
    sentMessages.emplace_back(data, data + length);
    return length;
}

int tcpPlatformWaitReadable(int32_t timeoutMs)
{
    if (!connected) {
        return -kWsaEnotsock;
    }
    for (;;) {
        if (burstArrived && nextChunk()) {
            return 1;
        }
        burstArrived = false;  // drained, or a burst without bytes
        if (scriptAt >= script.size()) {
            return 1;  // the host closed: a receive reads 0
        }
        const int32_t waited = awaitBurst(timeoutMs);
        if (waited < 0) {
            return 0;
        }
        if (timeoutMs >= 0) {
            timeoutMs -= waited;
        }
    }
}

int tcpPlatformReceive(uint8_t *buffer, uint16_t capacity)
{
    if (!connected) {
        return -kWsaEnotsock;
    }
    uint16_t got = 0;
    while (got < capacity && burstArrived && nextChunk()) {
        const size_t take = std::min<size_t>(capacity - got, chunkLeft);
        std::copy_n(script.begin() + static_cast<std::ptrdiff_t>(scriptAt), take, buffer + got);
        scriptAt += take;
        chunkLeft -= take;
        got = static_cast<uint16_t>(got + take);
    }
    if (receivedAfterSends.size() <= sentMessages.size()) {
        receivedAfterSends.resize(sentMessages.size() + 1);
    }
    receivedAfterSends[sentMessages.size()].insert(receivedAfterSends[sentMessages.size()].end(), buffer,
                                                   buffer + got);
    return got;
}

void tcpPlatformClose()
{
    connected = false;
}

uint8_t tcpPlatformListen(intptr_t *listeningSocket, uint16_t /*port*/, int *error)
{
    *listeningSocket = kInvalidSocket;
    *error = kWsaEinval;
    return 1;
}

intptr_t tcpPlatformAccept(intptr_t /*listeningSocket*/, int32_t /*timeoutMs*/, char * /*peerAddress*/,
                           int *error)
{
    *error = kWsaEinval;
    return kInvalidSocket;
}
