#include "reader/frame.h"

#include "library/bytes.h"
#include "library/console.h"
#include "reader/serial_port.h"
#include "reader/trace.h"

namespace {

std::array<uint8_t, kMaxRequestFrame> requestFrame{};
// The response exactly as it came off the line, from its STX on; the data
// start at kResponseHeaderSize.
std::array<uint8_t, kMaxResponseFrame> responseFrame{};
// The data of the last valid response, zeros past them.
std::array<uint8_t, kMaxResponseData> responseDataArea{};
uint16_t validDataCount = 0;
uint8_t lastStatus = 0;
int16_t deadlineMs = kDefaultResponseTimeoutMs;

// An answer too long for responseData is still taken off the line, so that
// the next exchange starts at a frame boundary instead of inside its data.
// Stops early once the line goes quiet.
void discardAnnouncedBytes(int32_t count)
{
    uint8_t *scratch = &responseFrame[kResponseHeaderSize];
    while (count > 0) {
        uint16_t chunk = static_cast<uint16_t>(count > kMaxResponseData ? kMaxResponseData : count);
        uint16_t got = serialRead(scratch, chunk);
        count -= got;
        if (got < chunk) {
            break;
        }
    }
}

uint8_t failReception(uint8_t status, uint16_t received)
{
    lastStatus = status;
    traceReceive(std::span<const uint8_t>(responseFrame.data(), received), status);
    return 0;
}

} // namespace

void crc8Update(const uint8_t *bytes, uint16_t count, uint8_t *crc)
{
    uint8_t value = *crc;
    for (uint16_t index = 0; index < count; ++index) {
        value = kCrc8Table[static_cast<uint8_t>(bytes[index] ^ value)];
    }
    *crc = value;
}

uint8_t buildRequestFrame(uint8_t command, const uint8_t *data, uint16_t n,
                          std::span<uint8_t> frame, uint16_t *frameLength)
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
    lastStatus = kLinkNotWritten;
    if (n > kMaxRequestData) {
        lastStatus = kLinkRequestTooLong;
        return 0;
    }
    yieldProcessor();
    if (sendFrame(command, data, n) == 0) {
        return 0;
    }
    yieldProcessor();
    return receiveFrame();
}

uint8_t sendFrame(uint8_t command, const uint8_t *data, uint16_t n)
{
    requestFrame.fill(0);
    uint16_t frameLength = 0;
    if (buildRequestFrame(command, data, n, requestFrame, &frameLength) != 0) {
        return 0;
    }
    uint16_t written = serialWrite(requestFrame.data(), frameLength);
    traceTransmit(std::span<const uint8_t>(requestFrame.data(), frameLength), written);
    return written == frameLength ? 1 : 0;
}

uint8_t receiveFrame()
{
    responseFrame.fill(0);
    responseDataArea.fill(0);
    validDataCount = 0;
    lastStatus = 0;

    // Hunt for the STX one byte at a time; anything before it is line noise
    // or the tail of an earlier answer and is dropped.
    uint32_t start = getTicks();
    uint32_t deadline = static_cast<uint32_t>(deadlineMs > 0 ? deadlineMs : 0);
    uint16_t polls = 0;
    bool stxSeen = false;
    while (getTicks() - start <= deadline && polls < kMaxStxPolls) {
        uint8_t byte = 0;
        if (serialRead(&byte, 1) == 1 && byte == kStx) {
            stxSeen = true;
            break;
        }
        sleepMs(kStxPollPauseMs);
        ++polls;
    }
    if (!stxSeen) {
        return failReception(kLinkNoAnswer, 0);
    }
    responseFrame[0] = kStx;
    uint16_t received = 1;

    received = static_cast<uint16_t>(received + serialRead(&responseFrame[1], 4));
    if (received < kResponseHeaderSize) {
        return failReception(kLinkNoAnswer, received);
    }

    uint16_t dataCount = 0;
    if (announcedDataCount(&responseFrame[1], &dataCount) != 0) {
        int32_t announced = static_cast<int16_t>(getU16(&responseFrame[1])) - 3;
        discardAnnouncedBytes(announced + 1);  // the data and the CRC
        return failReception(kLinkNoAnswer, received);
    }
    if (dataCount > 0) {
        uint16_t got = serialRead(&responseFrame[kResponseHeaderSize], dataCount);
        received = static_cast<uint16_t>(received + got);
        if (got < dataCount) {
            return failReception(kLinkNoAnswer, received);
        }
    }

    if (serialRead(&responseFrame[received], 1) != 1) {
        consolePrint("nao conseguiu ler");
        return failReception(kLinkCrcMissing, received);
    }
    ++received;

    uint8_t status = checkResponseFrame(std::span<const uint8_t>(responseFrame.data(), received));
    if (status != 0) {
        return failReception(status, received);
    }
    traceReceive(std::span<const uint8_t>(responseFrame.data(), received), 0);
    lastStatus = responseFrame[4];
    validDataCount = dataCount;
    copyBytes(responseDataArea.data(), &responseFrame[kResponseHeaderSize], dataCount);
    return 1;
}

void setResponseTimeout(int16_t milliseconds)
{
    if (milliseconds <= 0 || milliseconds == deadlineMs) {
        deadlineMs = kDefaultResponseTimeoutMs;
    } else {
        deadlineMs = milliseconds;
    }
}

int16_t responseTimeoutMs()
{
    return deadlineMs;
}

uint8_t readerStatus()
{
    return lastStatus;
}

int16_t responseLength()
{
    return static_cast<int16_t>(getU16(&responseFrame[1]));
}

uint16_t responseDataCount()
{
    return validDataCount;
}

const uint8_t *responseData()
{
    return responseDataArea.data();
}
