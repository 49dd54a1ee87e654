// The reader's response frames, out of arbitrary bytes on the line (in
// bursts, see fuzz_line.h). Exchange after exchange, until the bytes run
// out, through the bare exchange and the command wrappers that take data
// out of an answer in turn, the receiver and the wrappers must stay inside
// their buffers, and the outcome of each exchange must be the one the bytes
// it read call for:
//
//   no STX before the deadline                           5
//   STX, fewer than 4 header bytes                       5
//   a length announcing more than 256 data bytes         5  (those bytes are drained)
//   fewer data bytes than announced                      5
//   all the data, no CRC byte                            7
//   CRC byte wrong                                       6
//   CRC byte right                                       a valid frame: the reader's
//                                                        status, its data, zeros after
#include "fuzz_check.h"
#include "fuzz_line.h"

#include "reader/commands.h"
#include "reader/frame.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

uint8_t crc8(const uint8_t *bytes, size_t count)
{
    uint8_t crc = 0xFF;
    for (size_t i = 0; i < count; ++i) {
        crc = static_cast<uint8_t>(crc ^ bytes[i]);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : crc >> 1;
    }
    return crc;
}

struct Outcome {
    bool valid = false;
    uint8_t status = 0;
};

// What the bytes an exchange read must have given.
Outcome expectedFrom(std::span<const uint8_t> read)
{
    size_t stx = 0;
    while (stx < read.size() && read[stx] != kStx) ++stx;
    if (stx == read.size()) return {false, kLinkNoAnswer};
    const std::span<const uint8_t> frame = read.subspan(stx);
    if (frame.size() < 5) return {false, kLinkNoAnswer};
    const int length = static_cast<int16_t>(frame[1] | frame[2] << 8);
    const int count = length - 3 > 0 ? length - 3 : 0;
    if (count > 256) return {false, kLinkNoAnswer};
    const size_t crcAt = 5 + static_cast<size_t>(count);
    if (frame.size() < crcAt) return {false, kLinkNoAnswer};
    if (frame.size() == crcAt) return {false, kLinkCrcMissing};
    FUZZ_CHECK(frame.size() == crcAt + 1);  // nothing read past the frame
    if (crc8(&frame[1], crcAt - 1) != frame[crcAt]) return {false, kLinkBadCrc};
    return {true, frame[4]};
}

// Checks the link's account of the exchange just made against the bytes it
// read, and returns the data of the frame when it was valid.
std::span<const uint8_t> checkExchange(const Outcome &expected, const uint8_t *valid)
{
    const std::span<const uint8_t> read = fuzz_line::readSinceMark();
    if (valid != nullptr) FUZZ_CHECK((*valid == 1) == expected.valid);
    FUZZ_CHECK(readerStatus() == expected.status);
    const uint16_t count = responseDataCount();
    FUZZ_CHECK(count <= kMaxResponseData);
    if (!expected.valid) {
        FUZZ_CHECK(count == 0);
        return {};
    }
    const std::span<const uint8_t> frame = read.last(static_cast<size_t>(count) + 6);
    FUZZ_CHECK(frame[0] == kStx);
    FUZZ_CHECK(responseLength() == static_cast<int16_t>(frame[1] | frame[2] << 8));
    const uint8_t *data = responseData();
    for (uint16_t i = 0; i < kMaxResponseData; ++i) {
        FUZZ_CHECK(data[i] == (i < count ? frame[5 + i] : 0));
    }
    return frame.subspan(5, count);
}

// What a wrapper copied out of an answer: the data, cut to the room there
// is, zeros after them.
void checkCopied(std::span<const uint8_t> data, const uint8_t *copied, size_t room)
{
    for (size_t i = 0; i < room; ++i) FUZZ_CHECK(copied[i] == (i < data.size() ? data[i] : 0));
}

// One exchange, through the bare exchange or one of the wrappers, by turn.
void exchange(unsigned turn)
{
    fuzz_line::markRead();
    switch (turn % 5) {
    case 0: {
        const uint8_t state[1] = {kReaderStateIdle};
        const uint8_t valid = readerTransact(kCommandSetReaderState, state, 1);
        checkExchange(expectedFrom(fuzz_line::readSinceMark()), &valid);
        break;
    }
    case 1: {
        std::array<uint8_t, kBlockLength> block{};
        const uint8_t status = readBlock(8, block.data());
        const Outcome expected = expectedFrom(fuzz_line::readSinceMark());
        FUZZ_CHECK(status == expected.status);
        checkCopied(checkExchange(expected, nullptr), block.data(), block.size());
        break;
    }
    case 2: {
        uint32_t serial = 0x55AA55AA;
        const uint8_t status = cardAnticollision(0, &serial);
        const Outcome expected = expectedFrom(fuzz_line::readSinceMark());
        FUZZ_CHECK(status == expected.status);
        const std::span<const uint8_t> data = checkExchange(expected, nullptr);
        if (expected.valid) {
            std::array<uint8_t, 4> bytes = {uint8_t(serial), uint8_t(serial >> 8),
                                            uint8_t(serial >> 16), uint8_t(serial >> 24)};
            checkCopied(data, bytes.data(), bytes.size());
        } else {
            FUZZ_CHECK(serial == 0x55AA55AA);
        }
        break;
    }
    case 3: {
        ModuleAnswer answer;
        const uint8_t status = sendModuleMessage('N', nullptr, 0, &answer);
        const Outcome expected = expectedFrom(fuzz_line::readSinceMark());
        FUZZ_CHECK(status == expected.status);
        FUZZ_CHECK(responseTimeoutMs() == kDefaultResponseTimeoutMs);
        const std::span<const uint8_t> data = checkExchange(expected, nullptr);
        FUZZ_CHECK(answer.length == std::min(data.size(), answer.bytes.size()));
        checkCopied(data, answer.bytes.data(), answer.bytes.size());
        break;
    }
    default: {
        std::array<uint8_t, 40> answer{};
        uint16_t length = 0xFFFF;
        const uint8_t status = powerOnSlot(2, &length, answer.data(), answer.size());
        const Outcome expected = expectedFrom(fuzz_line::readSinceMark());
        FUZZ_CHECK(status == expected.status);
        FUZZ_CHECK(responseTimeoutMs() == kDefaultResponseTimeoutMs);
        const std::span<const uint8_t> data = checkExchange(expected, nullptr);
        FUZZ_CHECK(length == (expected.valid ? std::min(data.size(), answer.size()) : 0xFFFF));
        checkCopied(data, answer.data(), answer.size());
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The console's messages ("nao conseguiu ler") are of no use here.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    const SerialSettings settings{1, 115200, 8, 0, 0};
    FUZZ_CHECK(openSerialPort(settings) == 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    fuzz_line::serveScript(std::span<const uint8_t>(data, size));
    // Every exchange reads at least one byte until the bytes run out; one
    // more then finds the line silent.
    bool silentOnce = false;
    for (unsigned turn = 0; !silentOnce; ++turn) {
        silentOnce = fuzz_line::scriptExhausted();
        const uint32_t start = fuzz_line::nowMs();
        exchange(turn);
        // However the bytes come, an exchange ends within its deadline, the
        // reads of a frame and the drain of an oversized one.
        FUZZ_CHECK(fuzz_line::nowMs() - start < 60000);
    }
    return 0;
}
