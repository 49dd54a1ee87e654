// The reader's response frames, out of arbitrary bytes on the line (in
// bursts, see fuzz_line.h). Exchange after exchange, until the bytes run
// out, through the bare exchange and the command wrappers that take data
// out of an answer in turn, the receiver and the wrappers must stay inside
// their buffers, and the outcome of each exchange must be the one the bytes
// it read call for. Each attempt at a frame ends:
//
//   no STX before the deadline                           5
//   STX, fewer than 4 header bytes                       5
//   a length announcing more than 256 data bytes         5  (those bytes are drained)
//   fewer data bytes than announced                      5
//   all the data, no CRC byte                            7
//   CRC byte wrong                                       6
//   CRC byte right                                       a valid frame: the reader's
//                                                        status and its data
//
// and the exchange with it, but for a valid frame that answers an earlier
// request, which is dropped: once the reader's first two answers on the
// port named their command in the header byte, one naming another command;
// and, before the request goes out, the one frame that may still come for
// a request whose deadline passed (unless the reader names its commands and
// the command differs). Every request goes out on a line cleared of what it
// held. A wrapper that takes a fixed count from an answer gives 5 for a
// valid answer of status 0 that is shorter, and leaves its output as it was.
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
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : crc >> 1;
    }
    return crc;
}

// One attempt at a frame in the bytes read, from `at` on.
struct Attempt {
    bool stx = false;      // an STX was found
    uint8_t status = 0;    // 0 for a valid frame, else the link's code
    size_t start = 0;      // the STX
    size_t end = 0;        // one past the last byte the attempt took
    bool drained = false;  // an oversized length: the rest was drained
};

Attempt attemptAt(std::span<const uint8_t> read, size_t at)
{
    Attempt a;
    while (at < read.size() && read[at] != kStx) ++at;
    if (at == read.size()) {
        a.status = kLinkNoAnswer;
        a.start = a.end = read.size();
        return a;
    }
    a.stx = true;
    a.start = at;
    const size_t left = read.size() - at;
    a.end = read.size();
    if (left < 5) {
        a.status = kLinkNoAnswer;
        return a;
    }
    const int length = static_cast<int16_t>(read[at + 1] | read[at + 2] << 8);
    const int count = length - 3 > 0 ? length - 3 : 0;
    if (count > 256) {
        a.status = kLinkNoAnswer;
        a.drained = true;
        return a;
    }
    const size_t crcAt = 5 + static_cast<size_t>(count);
    if (left < crcAt) {
        a.status = kLinkNoAnswer;
        return a;
    }
    if (left == crcAt) {
        a.status = kLinkCrcMissing;
        return a;
    }
    a.end = at + crcAt + 1;
    a.status = crc8(&read[at + 1], crcAt - 1) == read[at + crcAt] ? 0 : kLinkBadCrc;
    return a;
}

// The link as the bytes show it: what it learnt of the reader's header byte
// on this port, and whether an answer may still come for a request whose
// deadline passed.
struct LinkModel {
    int namingAnswers = 0;
    bool namesCommand = false;
    bool otherHabit = false;
    bool owed = false;
    uint8_t owedCommand = 0;
};
LinkModel model;

struct Outcome {
    bool valid = false;
    uint8_t status = 0;
    std::span<const uint8_t> frame;  // the valid frame taken
};

// Checks what the exchange for `command` read, before and after its request,
// against the model, and returns what it must have given.
Outcome expectedFor(uint8_t command)
{
    FUZZ_CHECK(fuzz_line::unreadAtRequest() == 0);  // the request went out on a cleared line

    const std::span<const uint8_t> before = fuzz_line::readBeforeRequest();
    const bool waits = model.owed && !(model.namesCommand && model.owedCommand != command);
    if (waits) {
        // At most the one late frame, or silence.
        const Attempt late = attemptAt(before, 0);
        FUZZ_CHECK(late.end == before.size());
        model.owed = false;
    } else {
        FUZZ_CHECK(before.empty());
    }

    const std::span<const uint8_t> read = fuzz_line::readAfterRequest();
    size_t at = 0;
    for (;;) {
        const Attempt a = attemptAt(read, at);
        if (!a.stx) {
            model.owed = true;
            model.owedCommand = command;
            return {false, kLinkNoAnswer, {}};
        }
        if (a.status != 0) {
            FUZZ_CHECK(a.end == read.size());  // nothing read past the failed frame
            return {false, a.status, {}};
        }
        const std::span<const uint8_t> frame = read.subspan(a.start, a.end - a.start);
        const uint8_t header = frame[3];
        if (model.namesCommand && header != command) {
            if (model.owed && header == model.owedCommand) model.owed = false;
            at = a.end;
            continue;
        }
        FUZZ_CHECK(a.end == read.size());  // nothing read past the frame taken
        if (!model.namesCommand && !model.otherHabit) {
            if (header != command) {
                model.otherHabit = true;
            } else if (++model.namingAnswers == 2) {
                model.namesCommand = true;
            }
        }
        return {true, frame[4], frame};
    }
}

// Checks the link's account of the exchange against the outcome, and
// returns the data of the frame when it was valid.
std::span<const uint8_t> checkExchange(const Outcome &expected, const uint8_t *valid)
{
    if (valid != nullptr) FUZZ_CHECK((*valid == 1) == expected.valid);
    FUZZ_CHECK(readerStatus() == expected.status);
    const uint16_t count = responseDataCount();
    FUZZ_CHECK(count <= kMaxResponseData);
    if (!expected.valid) {
        FUZZ_CHECK(count == 0);
        return {};
    }
    FUZZ_CHECK(expected.frame.size() == static_cast<size_t>(count) + 6);
    FUZZ_CHECK(responseLength() == static_cast<int16_t>(expected.frame[1] | expected.frame[2] << 8));
    const uint8_t *data = responseData();
    for (uint16_t i = 0; i < kMaxResponseData; ++i) {
        FUZZ_CHECK(data[i] == (i < count ? expected.frame[5 + i] : 0));
    }
    return expected.frame.subspan(5, count);
}

// A wrapper that needs `needed` data bytes: its status, and whether it had
// them (and so wrote its output).
uint8_t fixedCountStatus(const Outcome &expected, std::span<const uint8_t> data, size_t needed, bool *written)
{
    *written = expected.valid && expected.status == 0 && data.size() >= needed;
    if (expected.valid && expected.status == 0 && data.size() < needed) return kLinkNoAnswer;
    return expected.status;
}

constexpr uint8_t kUntouched = 0xA5;

// One exchange, through the bare exchange or one of the wrappers, by turn.
void exchange(unsigned turn)
{
    fuzz_line::markRead();
    switch (turn % 5) {
    case 0: {
        const uint8_t state[1] = {kReaderStateIdle};
        const uint8_t valid = readerTransact(kCommandSetReaderState, state, 1);
        checkExchange(expectedFor(kCommandSetReaderState), &valid);
        break;
    }
    case 1: {
        std::array<uint8_t, kBlockLength> block;
        block.fill(kUntouched);
        const uint8_t status = readBlock(8, block.data());
        const Outcome expected = expectedFor(kCommandReadBlock);
        const std::span<const uint8_t> data = checkExchange(expected, nullptr);
        bool written = false;
        FUZZ_CHECK(status == fixedCountStatus(expected, data, block.size(), &written));
        for (size_t i = 0; i < block.size(); ++i) {
            FUZZ_CHECK(block[i] == (written ? data[i] : kUntouched));
        }
        break;
    }
    case 2: {
        uint32_t serial = 0x55AA55AA;
        const uint8_t status = cardAnticollision(0, &serial);
        const Outcome expected = expectedFor(kCommandCardAnticollision);
        const std::span<const uint8_t> data = checkExchange(expected, nullptr);
        bool written = false;
        FUZZ_CHECK(status == fixedCountStatus(expected, data, 4, &written));
        const uint32_t fromAnswer = written ? static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16) |
                                                  static_cast<uint32_t>(data[3]) << 24
                                            : 0x55AA55AA;
        FUZZ_CHECK(serial == fromAnswer);
        break;
    }
    case 3: {
        // A key request: the answer, as much as fits, and the whole key in it.
        ModuleAnswer answer;
        const uint8_t request[11] = {1, 2, 1, 0x4D, 0x3C, 0x2B, 0x1A, 0, 0, 0, 0};
        const uint8_t status = requestModuleKey(request, sizeof request, &answer);
        const Outcome expected = expectedFor(kCommandModuleExchange);
        FUZZ_CHECK(responseTimeoutMs() == kDefaultResponseTimeoutMs);
        const std::span<const uint8_t> data = checkExchange(expected, nullptr);
        bool written = false;
        FUZZ_CHECK(status ==
                   fixedCountStatus(expected, data, kModuleAnswerDataOffset + kCardKeyLength, &written));
        FUZZ_CHECK(answer.length == std::min(data.size(), answer.bytes.size()));
        for (size_t i = 0; i < answer.bytes.size(); ++i) {
            FUZZ_CHECK(answer.bytes[i] == (i < data.size() ? data[i] : 0));
        }
        break;
    }
    default: {
        // A variable answer: as much as fits, and its length.
        std::array<uint8_t, 40> answer;
        answer.fill(kUntouched);
        uint16_t length = 0xFFFF;
        const uint8_t status = powerOnSlot(2, &length, answer.data(), answer.size());
        const Outcome expected = expectedFor(kCommandPowerOnSlot);
        FUZZ_CHECK(status == expected.status);
        FUZZ_CHECK(responseTimeoutMs() == kDefaultResponseTimeoutMs);
        const std::span<const uint8_t> data = checkExchange(expected, nullptr);
        const size_t copied = expected.valid ? std::min(data.size(), answer.size()) : 0;
        FUZZ_CHECK(length == (expected.valid ? copied : 0xFFFF));
        for (size_t i = 0; i < answer.size(); ++i) {
            FUZZ_CHECK(answer[i] == (i < copied ? data[i] : kUntouched));
        }
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The console's messages ("nao conseguiu ler") are of no use here.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    // Each input is a line of its own: the port opened anew, nothing learnt
    // or owed from the input before.
    const SerialSettings settings{1, 115200, 8, 0, 0};
    FUZZ_CHECK(openSerialPort(settings) == 1);
    model = LinkModel{};
    fuzz_line::serveScript(std::span<const uint8_t>(data, size));
    // Every exchange reads at least one byte until the bytes run out; one
    // more then finds the line silent.
    bool silentOnce = false;
    for (unsigned turn = 0; !silentOnce; ++turn) {
        silentOnce = fuzz_line::scriptExhausted();
        const uint32_t start = fuzz_line::nowMs();
        exchange(turn);
        // However the bytes come, an exchange ends within the wait for a late
        // answer, its deadline, the reads of a frame and the drain of an
        // oversized one.
        FUZZ_CHECK(fuzz_line::nowMs() - start < 60000);
    }
    return 0;
}
