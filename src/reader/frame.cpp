// The reader's frame link: building and checking frames, and one exchange at a time over the
// serial port, with what it learns about the reader and the answers still owed.

#include "reader/frame.h"

#include "library/bytes.h"
#include "library/console.h"
#include "reader/serial_port.h"
#include "reader/trace.h"

namespace {

// Where the response's header byte sits, counted from the STX.
constexpr uint16_t kHeaderByteOffset = 3;
constexpr uint16_t kRequestDataOffset = 4;

// What this reader puts in the header byte, learnt anew on every open of the
// port from its first answers: two that name their command confirm the
// habit, one that does not rules it out for as long as the port stays open.
enum class HeaderHabit : uint8_t { Unknown, NamesCommand, Other };
constexpr uint8_t kAnswersThatConfirmTheHabit = 2;

// An answer that missed its deadline and may still come, for the command
// sent, for one more deadline from the moment it was given up.
struct OwedAnswer {
    bool pending{};
    uint8_t command{};
    uint32_t since{};
    uint32_t windowMs{};
};

// The link's state for the process: one reader on one port at a time.
struct ReaderLinkState {
    std::array<uint8_t, kMaxRequestFrame> requestFrame{};
    // The response exactly as it came off the line, from its STX on; the
    // data start at kResponseHeaderSize.
    std::array<uint8_t, kMaxResponseFrame> responseFrame{};
    // The data of the last valid response, zeros past them.
    std::array<uint8_t, kMaxResponseData> responseDataArea{};
    uint16_t validDataCount{};
    uint8_t lastStatus{};
    int16_t deadlineMs = kDefaultResponseTimeoutMs;
    uint8_t commandSent{};

    HeaderHabit headerHabit = HeaderHabit::Unknown;
    uint8_t answersNamingCommand{};
    uint32_t lineLearntOn{};  // serialPortChanges() when the habit was last reset

    OwedAnswer owed{};

    // What the trace must not show of the next exchange and of this one.
    TraceSecret nextSecret{};
    TraceSecret exchangeSecret{};
};

ReaderLinkState readerLink{};

uint32_t currentDeadlineMs()
{
    return static_cast<uint32_t>(readerLink.deadlineMs > 0 ? readerLink.deadlineMs : 0);
}

TraceMask requestMask(uint16_t frameLength)
{
    if (readerLink.exchangeSecret.requestCount == 0) {
        return {};
    }
    size_t from = kRequestDataOffset + static_cast<size_t>(readerLink.exchangeSecret.requestFrom);
    size_t to = from + readerLink.exchangeSecret.requestCount;
    size_t dataEnd = frameLength > 0 ? frameLength - 1u : 0u;
    return {from, to < dataEnd ? to : dataEnd, true};
}

TraceMask responseMask()
{
    if (readerLink.exchangeSecret.responseCount == 0) {
        return {};
    }
    size_t from = kResponseHeaderSize + static_cast<size_t>(readerLink.exchangeSecret.responseFrom);
    return {from, from + readerLink.exchangeSecret.responseCount, true};
}

// The data of a frame that is dropped: it may answer a request that carried
// a key, whose mask is gone with its exchange.
TraceMask droppedFrameMask(uint16_t received)
{
    return {kResponseHeaderSize, received > kResponseHeaderSize ? received - 1u : 0u, true};
}

// An answer too long for responseData is still taken off the line, so that
// the next exchange starts at a frame boundary instead of inside its data:
// at most the bytes it announced, and at most for one response deadline in
// all, each read asking for no more than fits in the time left. A line that
// never stops sending holds the call no longer than that. Stops early once
// the line goes quiet.
void discardAnnouncedBytes(int32_t count)
{
    uint8_t *scratch = &readerLink.responseFrame[kResponseHeaderSize];
    uint32_t start = getTicks();
    uint32_t budget = currentDeadlineMs();
    while (count > 0) {
        uint32_t elapsed = getTicks() - start;
        uint16_t fits = elapsed < budget ? serialReadCountWithin(budget - elapsed) : 0;
        int32_t chunk = count < kMaxResponseData ? count : kMaxResponseData;
        chunk = chunk < fits ? chunk : fits;
        if (chunk == 0) {
            break;
        }
        uint16_t got = serialRead(scratch, static_cast<uint16_t>(chunk));
        count -= got;
        if (got < chunk) {
            break;
        }
    }
}

// Hunts for an STX until budgetMs have passed since start. Whatever the line
// holds is read on at once, byte by byte. Polls of an empty line start at
// least kStxPollPauseMs apart: a read that found nothing has mostly waited
// out its own time-out (15 ms and more) already, and the next poll then
// follows at once, so an answer that comes just after it gave up (as a USB
// adapter hands one over, in a piece, when its latency timer runs out) is
// not left waiting for a pause. Anything before the STX is noise or the tail
// of an earlier answer and is dropped.
bool huntStx(uint32_t start, uint32_t budgetMs, uint16_t *polls)
{
    while (getTicks() - start <= budgetMs && *polls < kMaxStxPolls) {
        uint8_t byte = 0;
        uint32_t pollStart = getTicks();
        uint16_t got = serialRead(&byte, 1);
        ++*polls;
        if (got == 1) {
            if (byte == kStx) {
                return true;
            }
            continue;
        }
        uint32_t waited = getTicks() - pollStart;
        if (waited < kStxPollPauseMs) {
            sleepMs(kStxPollPauseMs - waited);
        }
    }
    return false;
}

// Takes the rest of a frame whose STX has just been read into responseFrame.
// 0 for a whole frame whose CRC matched, else the link's failure code;
// *received counts the bytes taken, the STX included.
uint8_t takeFrameAfterStx(uint16_t *received)
{
    readerLink.responseFrame.fill(0);
    readerLink.responseFrame[0] = kStx;
    *received = static_cast<uint16_t>(1 + serialRead(&readerLink.responseFrame[1], 4));
    if (*received < kResponseHeaderSize) {
        return kLinkNoAnswer;
    }
    uint16_t dataCount = 0;
    if (announcedDataCount(&readerLink.responseFrame[1], &dataCount) != 0) {
        int32_t announced = static_cast<int16_t>(getU16(&readerLink.responseFrame[1])) - 3;
        discardAnnouncedBytes(announced + 1);  // the data and the CRC
        return kLinkNoAnswer;
    }
    if (dataCount > 0) {
        uint16_t got = serialRead(&readerLink.responseFrame[kResponseHeaderSize], dataCount);
        *received = static_cast<uint16_t>(*received + got);
        if (got < dataCount) {
            return kLinkNoAnswer;
        }
    }
    if (serialRead(&readerLink.responseFrame[*received], 1) != 1) {
        return kLinkCrcMissing;
    }
    ++*received;
    return checkResponseFrame(std::span<const uint8_t>(readerLink.responseFrame.data(), *received));
}

// A port opened or closed since the link last looked is another line,
// perhaps another reader: what was learnt or owed on the old one no longer
// holds.
void forgetOldLine()
{
    uint32_t changes = serialPortChanges();
    if (changes == readerLink.lineLearntOn) {
        return;
    }
    readerLink.lineLearntOn = changes;
    readerLink.headerHabit = HeaderHabit::Unknown;
    readerLink.answersNamingCommand = 0;
    readerLink.owed.pending = false;
}

void learnHeaderHabit(uint8_t header)
{
    if (readerLink.headerHabit != HeaderHabit::Unknown) {
        return;
    }
    if (header != readerLink.commandSent) {
        readerLink.headerHabit = HeaderHabit::Other;
    } else if (++readerLink.answersNamingCommand >= kAnswersThatConfirmTheHabit) {
        readerLink.headerHabit = HeaderHabit::NamesCommand;
    }
}

// Waits for the answer still owed to an earlier request, within its window,
// and drops it. A reader that names its command lets an answer to another
// command through without waiting: the hunt tells that one apart.
void settleOwedAnswer(uint8_t command)
{
    if (!readerLink.owed.pending) {
        return;
    }
    if (readerLink.headerHabit == HeaderHabit::NamesCommand && readerLink.owed.command != command) {
        return;
    }
    readerLink.owed.pending = false;
    uint32_t waited = getTicks() - readerLink.owed.since;
    if (waited >= readerLink.owed.windowMs) {
        return;
    }
    uint16_t polls = 0;
    if (!huntStx(getTicks(), readerLink.owed.windowMs - waited, &polls)) {
        return;
    }
    uint16_t received = 0;
    takeFrameAfterStx(&received);
    traceReceive(std::span<const uint8_t>(readerLink.responseFrame.data(), received), 0,
                 droppedFrameMask(received), "late");
}

uint8_t failReception(uint8_t status, uint16_t received)
{
    readerLink.lastStatus = status;
    traceReceive(std::span<const uint8_t>(readerLink.responseFrame.data(), received), status, responseMask(),
                 nullptr);
    return 0;
}

}  // namespace

void crc8Update(const uint8_t *bytes, uint16_t count, uint8_t *crc)
{
    uint8_t value = *crc;
    for (uint16_t index = 0; index < count; ++index) {
        value = kCrc8Table[static_cast<uint8_t>(bytes[index] ^ value)];
    }
    *crc = value;
}

uint8_t buildRequestFrame(uint8_t command, const uint8_t *data, uint16_t n, std::span<uint8_t> frame,
                          uint16_t *frameLength)
{
    if (n > kMaxRequestData || frame.size() < static_cast<size_t>(n) + kRequestOverhead) {
        return kLinkRequestTooLong;
    }
    frame[0] = kStx;
    putU16(&frame[1], static_cast<uint16_t>(n + 2));
    frame[3] = command;
    copyBytes(&frame[4], data, n);
    uint8_t crc = kCrc8Start;
    crc8Update(&frame[1], 3, &crc);
    crc8Update(&frame[4], n, &crc);
    frame[4 + n] = crc;
    *frameLength = static_cast<uint16_t>(n + kRequestOverhead);
    return 0;
}

uint8_t announcedDataCount(const uint8_t *header, uint16_t *dataCount)
{
    int32_t length = static_cast<int16_t>(getU16(header));
    int32_t count = length - 3;
    if (count > kMaxResponseData) {
        return kLinkNoAnswer;  // would not fit responseData
    }
    *dataCount = count > 0 ? static_cast<uint16_t>(count) : 0;
    return 0;
}

uint8_t checkResponseFrame(std::span<const uint8_t> frame)
{
    if (frame.size() < kResponseHeaderSize || frame[0] != kStx) {
        return kLinkNoAnswer;
    }
    uint16_t dataCount = 0;
    if (announcedDataCount(&frame[1], &dataCount) != 0) {
        return kLinkNoAnswer;
    }
    size_t crcOffset = kResponseHeaderSize + static_cast<size_t>(dataCount);
    if (frame.size() < crcOffset) {
        return kLinkNoAnswer;
    }
    if (frame.size() == crcOffset) {
        return kLinkCrcMissing;
    }
    uint8_t crc = kCrc8Start;
    crc8Update(&frame[1], static_cast<uint16_t>(crcOffset - 1), &crc);
    return crc == frame[crcOffset] ? 0 : kLinkBadCrc;
}

uint8_t readerTransact(uint8_t command, const uint8_t *data, uint16_t n)
{
    readerLink.exchangeSecret = readerLink.nextSecret;
    readerLink.nextSecret = TraceSecret{};
    readerLink.lastStatus = kLinkNotWritten;
    uint8_t valid = 0;
    if (n > kMaxRequestData) {
        readerLink.lastStatus = kLinkRequestTooLong;
    } else {
        forgetOldLine();
        settleOwedAnswer(command);
        purgeSerialInput();
        yieldProcessor();
        if (sendFrame(command, data, n) != 0) {
            yieldProcessor();
            valid = receiveFrame();
        }
    }
    readerLink.exchangeSecret = TraceSecret{};
    return valid;
}

uint8_t sendFrame(uint8_t command, const uint8_t *data, uint16_t n)
{
    readerLink.requestFrame.fill(0);
    uint16_t frameLength = 0;
    if (buildRequestFrame(command, data, n, readerLink.requestFrame, &frameLength) != 0) {
        return 0;
    }
    readerLink.commandSent = command;
    uint16_t written = serialWrite(readerLink.requestFrame.data(), frameLength);
    traceTransmit(std::span<const uint8_t>(readerLink.requestFrame.data(), frameLength), written,
                  requestMask(frameLength));
    return written == frameLength ? 1 : 0;
}

uint8_t receiveFrame()
{
    readerLink.responseFrame.fill(0);
    readerLink.responseDataArea.fill(0);
    readerLink.validDataCount = 0;
    readerLink.lastStatus = 0;

    uint32_t start = getTicks();
    uint32_t deadline = currentDeadlineMs();
    uint16_t polls = 0;
    for (;;) {
        if (!huntStx(start, deadline, &polls)) {
            readerLink.owed.pending = true;
            readerLink.owed.command = readerLink.commandSent;
            readerLink.owed.since = getTicks();
            readerLink.owed.windowMs = deadline;
            return failReception(kLinkNoAnswer, 0);
        }
        uint16_t received = 0;
        uint8_t status = takeFrameAfterStx(&received);
        if (status == kLinkCrcMissing) {
            consolePrint("nao conseguiu ler");
        }
        if (status != 0) {
            return failReception(status, received);
        }
        uint8_t header = readerLink.responseFrame[kHeaderByteOffset];
        if (readerLink.headerHabit == HeaderHabit::NamesCommand && header != readerLink.commandSent) {
            // An earlier request's answer, come late: the deadline runs on.
            if (readerLink.owed.pending && header == readerLink.owed.command) {
                readerLink.owed.pending = false;
            }
            traceReceive(std::span<const uint8_t>(readerLink.responseFrame.data(), received), 0,
                         droppedFrameMask(received), "stale");
            continue;
        }
        learnHeaderHabit(header);
        traceReceive(std::span<const uint8_t>(readerLink.responseFrame.data(), received), 0, responseMask(),
                     nullptr);
        uint16_t dataCount = static_cast<uint16_t>(received - kResponseHeaderSize - 1);
        readerLink.lastStatus = readerLink.responseFrame[4];
        readerLink.validDataCount = dataCount;
        copyBytes(readerLink.responseDataArea.data(), &readerLink.responseFrame[kResponseHeaderSize],
                  dataCount);
        return 1;
    }
}

void setResponseTimeout(int16_t milliseconds)
{
    readerLink.deadlineMs = milliseconds > 0 ? milliseconds : kDefaultResponseTimeoutMs;
}

void restoreResponseTimeout()
{
    readerLink.deadlineMs = kDefaultResponseTimeoutMs;
}

int16_t responseTimeoutMs()
{
    return readerLink.deadlineMs;
}

uint8_t readerStatus()
{
    return readerLink.lastStatus;
}

int16_t responseLength()
{
    return static_cast<int16_t>(getU16(&readerLink.responseFrame[1]));
}

uint16_t responseDataCount()
{
    return readerLink.validDataCount;
}

const uint8_t *responseData()
{
    return readerLink.responseDataArea.data();
}

void hideNextExchangeFromTrace(const TraceSecret &secret)
{
    readerLink.nextSecret = secret;
}

void wipeLinkBuffers()
{
    wipeBytes(readerLink.requestFrame.data(), readerLink.requestFrame.size());
    wipeBytes(readerLink.responseFrame.data(), readerLink.responseFrame.size());
    wipeBytes(readerLink.responseDataArea.data(), readerLink.responseDataArea.size());
    readerLink.validDataCount = 0;
}
