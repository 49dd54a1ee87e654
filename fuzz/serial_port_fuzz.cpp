// The platform half of the serial port for the fuzz targets: in place of a
// device, a script of bytes or the emulated reader board in-process (see
// fuzz_line.h). A read keeps the contract of the real port: it returns as
// soon as its bytes are there, else after its total time-out with what came,
// and that time-out passes on the virtual clock.
#include "fuzz_line.h"

#include <algorithm>

namespace {

enum class Source { None, Script, Board };
Source source = Source::None;

bool isOpen = false;
uint8_t portNumberOpened = 0;
uint32_t multiplierMs = 2;

std::vector<uint8_t> script;
size_t scriptAt = 0;
size_t burstLeft = 0;
bool burstOpen = false;
bool burstGoesOn = false;  // the chunk being read is followed by more of its burst
constexpr uint8_t kLongestChunk = 255;
std::vector<uint8_t> readLog;
size_t requestAt = SIZE_MAX;  // readLog's size when the first request after the mark went out
size_t unreadAtFirstRequest = 0;

vmx::emu::BoardState board;
std::vector<uint8_t> fromPc;
std::vector<uint8_t> toPc;
size_t toPcAt = 0;
std::vector<int> writes;
std::vector<uint8_t> commands;

uint16_t readScript(uint8_t *buffer, uint16_t count)
{
    uint16_t got = 0;
    while (got < count) {
        if (burstLeft == 0) {
            if (burstOpen && !burstGoesOn) {
                burstOpen = false;  // the burst is drained: the line goes quiet
                break;
            }
            if (scriptAt >= script.size()) {
                break;
            }
            const uint8_t chunk = script[scriptAt++];
            burstLeft = std::min<size_t>(chunk, script.size() - scriptAt);
            burstGoesOn = chunk == kLongestChunk;
            burstOpen = true;
            continue;
        }
        const size_t take = std::min<size_t>(count - got, burstLeft);
        std::copy_n(script.begin() + static_cast<std::ptrdiff_t>(scriptAt), take, buffer + got);
        readLog.insert(readLog.end(), buffer + got, buffer + got + take);
        scriptAt += take;
        burstLeft -= take;
        got = static_cast<uint16_t>(got + take);
    }
    return got;
}

// Runs every complete request frame that has arrived, as the board's serving
// loop does: noise before an STX is dropped, a frame with a bad CRC is
// answered with the board's bad-frame status, a length that cannot be drops
// what has arrived.
void runBoard()
{
    using namespace vmx::emu;
    for (;;) {
        auto stx = std::find(fromPc.begin(), fromPc.end(), kStx);
        fromPc.erase(fromPc.begin(), stx);
        if (fromPc.empty()) {
            return;
        }
        RequestFrame request;
        size_t frameSize = 0;
        const FrameCheck check = parseRequestFrame(fromPc, request, frameSize);
        if (check == FrameCheck::Incomplete) {
            return;
        }
        if (check == FrameCheck::BadLength) {
            fromPc.clear();
            return;
        }
        fromPc.erase(fromPc.begin(), fromPc.begin() + static_cast<std::ptrdiff_t>(frameSize));
        commands.push_back(request.command);
        CommandResult result;
        if (check == FrameCheck::BadCrc) {
            result.status = kStatusBadFrame;
        } else {
            if (request.command == 17 && request.dataLength >= 1) {
                writes.push_back(request.data[0]);
            }
            runCommand(board, request, CommandOverrides{}, result);
        }
        std::array<uint8_t, kMaxFrameData + kResponseOverhead> frame{};
        const size_t size = buildResponseFrame(request.command, result.status, result.dataView(), frame);
        toPc.insert(toPc.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(size));
    }
}

uint16_t readBoard(uint8_t *buffer, uint16_t count)
{
    const size_t take = std::min<size_t>(count, toPc.size() - toPcAt);
    std::copy_n(toPc.begin() + static_cast<std::ptrdiff_t>(toPcAt), take, buffer);
    toPcAt += take;
    if (toPcAt == toPc.size()) {
        toPc.clear();
        toPcAt = 0;
    }
    return static_cast<uint16_t>(take);
}

}  // namespace

namespace fuzz_line {

void serveScript(std::span<const uint8_t> bytes)
{
    source = Source::Script;
    script.assign(bytes.begin(), bytes.end());
    scriptAt = 0;
    burstLeft = 0;
    burstOpen = false;
    burstGoesOn = false;
    readLog.clear();
}

void markRead()
{
    readLog.clear();
    requestAt = SIZE_MAX;
    unreadAtFirstRequest = 0;
}

std::span<const uint8_t> readSinceMark()
{
    return readLog;
}

std::span<const uint8_t> readBeforeRequest()
{
    return std::span<const uint8_t>(readLog).first(std::min(requestAt, readLog.size()));
}

std::span<const uint8_t> readAfterRequest()
{
    return std::span<const uint8_t>(readLog).subspan(std::min(requestAt, readLog.size()));
}

size_t unreadAtRequest()
{
    return unreadAtFirstRequest;
}

bool scriptExhausted()
{
    return scriptAt >= script.size();
}

vmx::emu::BoardState &serveBoard()
{
    source = Source::Board;
    board = vmx::emu::BoardState{};
    fromPc.clear();
    toPc.clear();
    toPcAt = 0;
    writes.clear();
    commands.clear();
    return board;
}

const std::vector<int> &attemptedWrites()
{
    return writes;
}

void clearAttemptedWrites()
{
    writes.clear();
}

const std::vector<uint8_t> &commandsSent()
{
    return commands;
}

bool portOpen()
{
    return isOpen;
}

uint8_t openedPortNumber()
{
    return portNumberOpened;
}

}  // namespace fuzz_line

uint8_t serialPlatformOpen(uint8_t portNumber, const SerialSettings & /*settings*/, uint32_t readMultiplierMs,
                           SerialOpenReport * /*report*/)
{
    if (portNumber == 0) {
        return 0;  // there is no COM0
    }
    isOpen = true;
    portNumberOpened = portNumber;
    multiplierMs = readMultiplierMs;
    return 1;
}

uint16_t serialPlatformWrite(const uint8_t *data, uint16_t count)
{
    if (source == Source::Script && requestAt == SIZE_MAX) {
        requestAt = readLog.size();
        unreadAtFirstRequest = burstLeft + (burstGoesOn ? 1 : 0);
    }
    if (source == Source::Board) {
        fromPc.insert(fromPc.end(), data, data + count);
        runBoard();
    }
    return count;
}

uint16_t serialPlatformRead(uint8_t *buffer, uint16_t count)
{
    uint16_t got = 0;
    if (source == Source::Script) {
        got = readScript(buffer, count);
    } else if (source == Source::Board) {
        got = readBoard(buffer, count);
    }
    if (got < count) {
        fuzz_line::advanceClockMs(count * multiplierMs + kSerialReadTimeoutConstantMs);
    }
    return got;
}

uint8_t serialPlatformPurgeInput()
{
    if (source == Source::Board) {
        toPc.clear();
        toPcAt = 0;
    } else if (source == Source::Script && burstOpen) {
        // The rest of the burst, continuation chunks included, has arrived.
        scriptAt += burstLeft;
        while (burstGoesOn && scriptAt < script.size()) {
            const uint8_t chunk = script[scriptAt++];
            scriptAt += std::min<size_t>(chunk, script.size() - scriptAt);
            burstGoesOn = chunk == kLongestChunk;
        }
        burstLeft = 0;
        burstOpen = false;
        burstGoesOn = false;
    }
    return 1;
}

SerialClose serialPlatformClose()
{
    isOpen = false;
    return SerialClose::Closed;
}
