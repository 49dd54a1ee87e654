// The serial port's platform half on the virtual line. Each request frame the
// library writes is answered at once by the emulator; its answer is put on
// the line at the moment the board would send it (after its delay, and only
// once the board has sent its earlier answers, as its one serving thread
// does), and a read takes what has arrived by each moment of its wait,
// keeping the real port's contract: it returns as soon as its bytes are in,
// else after its total time-out with what came.
#include "virtual_line.h"

#include "fuzz_line.h"
#include "reader/serial_port.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <vector>

namespace {

struct Arrival {
    uint32_t atMs;
    std::vector<uint8_t> bytes;
};

vmx::emu::Reader *board = nullptr;
bool isOpen = false;
uint32_t multiplierMs = 2;
std::vector<uint8_t> fromPc;
std::deque<Arrival> onTheWay;   // in order of arrival
std::vector<uint8_t> received;  // arrived and not yet read
uint32_t boardFreeAtMs = 0;     // when the board has sent its last answer

// Elapsed virtual milliseconds from now to at; at is never in the past by
// more than the clock's wrap.
uint32_t msUntil(uint32_t atMs)
{
    return atMs - fuzz_line::nowMs();
}

bool hasArrived(const Arrival &arrival)
{
    return static_cast<int32_t>(msUntil(arrival.atMs)) <= 0;
}

void takeArrivals()
{
    while (!onTheWay.empty() && hasArrived(onTheWay.front())) {
        received.insert(received.end(), onTheWay.front().bytes.begin(), onTheWay.front().bytes.end());
        onTheWay.pop_front();
    }
}

void emptyLine()
{
    fromPc.clear();
    onTheWay.clear();
    received.clear();
    boardFreeAtMs = fuzz_line::nowMs();
}

}  // namespace

namespace virtual_line {

void attach(vmx::emu::Reader &reader)
{
    reader.startWithoutLine();
    board = &reader;
    emptyLine();
}

}  // namespace virtual_line

uint8_t serialPlatformOpen(uint8_t portNumber, const SerialSettings & /*settings*/, uint32_t readMultiplierMs,
                           SerialOpenReport *report)
{
    if (portNumber != 1 || board == nullptr) {
        return 0;  // the reader hangs on COM1 alone
    }
    std::snprintf(report->device, sizeof report->device, "virtual line");
    isOpen = true;
    multiplierMs = readMultiplierMs;
    return 1;
}

uint16_t serialPlatformWrite(const uint8_t *data, uint16_t count)
{
    if (!isOpen) {
        return 0;
    }
    fromPc.insert(fromPc.end(), data, data + count);
    const uint32_t now = fuzz_line::nowMs();
    for (vmx::emu::LineAnswer &answer : board->answerLine(fromPc, now)) {
        // The board takes the next request once it has sent the last answer.
        const uint32_t startMs = static_cast<int32_t>(boardFreeAtMs - now) > 0 ? boardFreeAtMs : now;
        boardFreeAtMs = startMs + static_cast<uint32_t>(answer.delayMs);
        // A board that closes its end sends nothing more on this line.
        if (!answer.bytes.empty() && !answer.closesLine) {
            onTheWay.push_back(Arrival{boardFreeAtMs, std::move(answer.bytes)});
        }
    }
    return count;
}

uint16_t serialPlatformRead(uint8_t *buffer, uint16_t count)
{
    if (!isOpen) {
        return 0;
    }
    const uint32_t deadline = fuzz_line::nowMs() + count * multiplierMs + kSerialReadTimeoutConstantMs;
    uint16_t got = 0;
    for (;;) {
        takeArrivals();
        const size_t take = std::min<size_t>(count - got, received.size());
        std::copy_n(received.begin(), take, buffer + got);
        received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(take));
        got = static_cast<uint16_t>(got + take);
        if (got == count) {
            return got;
        }
        // Wait for the next bytes on the way, if they come within the time-out.
        const uint32_t left = deadline - fuzz_line::nowMs();
        if (onTheWay.empty() || msUntil(onTheWay.front().atMs) > left) {
            fuzz_line::advanceClockMs(left);
            return got;
        }
        fuzz_line::advanceClockMs(msUntil(onTheWay.front().atMs));
    }
}

uint8_t serialPlatformPurgeInput()
{
    if (!isOpen) {
        return 0;
    }
    // What has arrived is dropped; an answer still on its way comes later.
    takeArrivals();
    received.clear();
    return 1;
}

SerialClose serialPlatformClose()
{
    isOpen = false;
    emptyLine();
    return SerialClose::Closed;
}
