// The reader's commands, one wrapper each over the frame link.

#include "reader/commands.h"

#include "library/bytes.h"
#include "reader/frame.h"

namespace {

// Request data of every wrapper: slot, time-out and the largest message.
std::array<uint8_t, 259> staging{};
// Kept apart from staging because moduleExchange clears staging before it copies the finished
// message in behind the slot and time-out; a message built in staging itself would be lost there.
std::array<uint8_t, kMaxModuleMessage> moduleMessage{};

// Module request letters.
constexpr uint8_t kLetterSerial = 'N';
constexpr uint8_t kLetterAnnounce = 'q';
constexpr uint8_t kLetterCardKey = 'G';
constexpr int kModuleSerialAttempts = 3;

// For commands whose answer data nobody reads: the caller has put n bytes in staging, and only the
// status comes back.
uint8_t transact(uint8_t command, uint16_t n)
{
    readerTransact(command, staging.data(), n);
    return readerStatus();
}

// The status of an exchange whose answer must bring at least needed data
// bytes: success with fewer is a short answer.
uint8_t statusWithData(uint8_t valid, uint16_t needed)
{
    // A failed exchange keeps its own status; only a success that brought too little data is
    // turned into an error, so callers may copy needed bytes whenever they get 0.
    if (valid != 0 && readerStatus() == 0 && responseDataCount() < needed) {
        return kLinkNoAnswer;
    }
    return readerStatus();
}

// Copies the response data to the caller, never more than it can hold.
uint16_t copyResponse(uint8_t *destination, uint16_t capacity)
{
    uint16_t count = responseDataCount();
    // Bytes beyond capacity are dropped without an error, and the count returned is the number
    // copied, not the number received.
    if (count > capacity) {
        count = capacity;
    }
    copyBytes(destination, responseData(), count);
    return count;
}

}  // namespace

// Layout: length, letter, data, checksum, the checksum being the XOR of every byte before it.
// Letter 'N' (0x4E) without data gives 02 4E 4C. Returns 0, with message untouched, when it does
// not fit.
uint16_t buildModuleMessage(uint8_t letter, const uint8_t *data, uint16_t dataLength,
                            std::span<uint8_t> message)
{
    // L counts the letter, the data and the checksum and must fit one byte.
    uint32_t lengthField = static_cast<uint32_t>(dataLength) + 2;
    size_t total = static_cast<size_t>(lengthField) + 1;
    // 253 data bytes are the most the length byte allows (253 + 2 = 255, 256 bytes in total); a
    // smaller message span lowers that limit.
    if (lengthField > 0xFF || total > message.size()) {
        return 0;
    }
    message[0] = static_cast<uint8_t>(lengthField);
    message[1] = letter;
    copyBytes(&message[2], data, dataLength);
    uint8_t checksum = 0;
    for (size_t index = 0; index < total - 1; ++index) {
        checksum ^= message[index];
    }
    message[total - 1] = checksum;
    return static_cast<uint16_t>(total);
}

uint8_t moduleExchange(uint8_t slot, uint16_t timeoutMs, const uint8_t *message, uint16_t n,
                       uint16_t *answerLength, uint8_t *answer, uint16_t answerCapacity)
{
    // Slot and time-out come first; refuse before copying what cannot be sent.
    if (n > kMaxRequestData - 3) {
        // Nothing has been sent at this point, and answerLength and answer are as the caller left
        // them.
        return kLinkRequestTooLong;
    }
    staging.fill(0);
    staging[0] = slot;
    putU16(&staging[1], timeoutMs);
    copyBytes(&staging[3], message, n);
    // The link waits by the same time-out that the request carries to the reader. No return may
    // come between here and restoreResponseTimeout, or later commands would run with this value.
    setResponseTimeout(static_cast<int16_t>(timeoutMs));
    uint8_t valid = readerTransact(kCommandModuleExchange, staging.data(), static_cast<uint16_t>(n + 3));
    // Without a valid frame answerLength is not written, so a caller must set it beforehand, as
    // sendModuleMessage does.
    if (valid != 0) {
        *answerLength = copyResponse(answer, answerCapacity);
    }
    restoreResponseTimeout();
    return readerStatus();
}

uint8_t sendModuleMessage(uint8_t letter, const uint8_t *data, uint16_t dataLength, ModuleAnswer *answer)
{
    // Cleared first so that a failed exchange leaves length 0 and zero bytes, never the answer of
    // an earlier attempt.
    answer->bytes.fill(0);
    answer->length = 0;
    moduleMessage.fill(0);
    uint16_t length = buildModuleMessage(letter, data, dataLength, moduleMessage);
    if (length == 0) {
        return kLinkRequestTooLong;
    }
    return moduleExchange(kModuleSlot, kModuleTimeoutMs, moduleMessage.data(), length, &answer->length,
                          answer->bytes.data(), static_cast<uint16_t>(answer->bytes.size()));
}

// The length test proves that the byte at the data offset was received before it is compared. The
// exchange's status is not looked at here.
bool moduleAccepted(const ModuleAnswer &answer)
{
    return answer.length > kModuleAnswerDataOffset &&
           answer.bytes[kModuleAnswerDataOffset] == kModuleAcknowledge;
}

// An earlier failure passes through unchanged; count is the data wanted after the answer's leading
// bytes, not the whole answer length.
uint8_t requireModuleData(uint8_t status, const ModuleAnswer &answer, uint16_t count)
{
    if (status == 0 && answer.length < kModuleAnswerDataOffset + count) {
        return kLinkNoAnswer;
    }
    return status;
}

uint8_t requestModuleKey(const uint8_t *data, uint16_t dataLength, ModuleAnswer *answer)
{
    TraceSecret secret;
    secret.responseFrom = kModuleAnswerDataOffset;
    // The checksum after the key is the XOR of the key's bytes with the known
    // length and letter: shown, it would give away a byte of the key.
    secret.responseCount = kCardKeyLength + 1;
    // Applies to the next exchange only, so no other reader command may come between this call and
    // the send.
    hideNextExchangeFromTrace(secret);
    uint8_t status = sendModuleMessage(kLetterCardKey, data, dataLength, answer);
    return requireModuleData(status, *answer, kCardKeyLength);
}

uint8_t readModuleSerial(uint8_t *serialOut)
{
    ModuleAnswer answer;
    uint8_t status = 0;
    for (int attempt = 0; attempt < kModuleSerialAttempts; ++attempt) {
        status = requireModuleData(sendModuleMessage(kLetterSerial, nullptr, 0, &answer), answer,
                                   kModuleSerialLength);
        if (status == 0) {
            break;
        }
    }
    // Runs after failure too: serialOut then gets whatever the last attempt left, zeros if nothing
    // came, so only status 0 makes it a serial.
    copyBytes(serialOut, &answer.bytes[kModuleAnswerDataOffset], kModuleSerialLength);
    return status;
}

uint8_t pingModule()
{
    ModuleAnswer answer;
    return sendModuleMessage(kLetterAnnounce, nullptr, 0, &answer);
}

uint8_t setReaderState(uint8_t state)
{
    staging.fill(0);
    staging[0] = state;
    return transact(kCommandSetReaderState, 1);
}

uint8_t cardRequest(uint8_t mode)
{
    staging.fill(0);
    staging[0] = mode;
    return transact(kCommandCardRequest, 1);  // the 2 answer bytes are not needed
}

// serial goes both ways: its value is sent after the level, and it is replaced only on success.
uint8_t cardAnticollision(uint8_t level, uint32_t *serial)
{
    staging.fill(0);
    staging[0] = level;
    putU32(&staging[1], *serial);
    uint8_t valid = readerTransact(kCommandCardAnticollision, staging.data(), 5);
    uint8_t status = statusWithData(valid, kCardSerialLength);
    if (status == 0) {
        *serial = getU32(responseData());
    }
    return status;
}

uint8_t cardSelect(uint32_t serial)
{
    staging.fill(0);
    putU32(&staging[0], serial);
    return transact(kCommandCardSelect, 4);  // the answer byte is not needed
}

// The key stays in staging until another command clears it or wipeExchangeBuffers runs, which
// ReaderSession does at its end.
uint8_t loadKey(const uint8_t *key)
{
    staging.fill(0);
    copyBytes(staging.data(), key, kCardKeyLength);
    TraceSecret secret;
    secret.requestCount = kCardKeyLength;
    hideNextExchangeFromTrace(secret);
    return transact(kCommandLoadKey, kCardKeyLength);
}

uint8_t authenticateSector(uint32_t serial, uint8_t sector, uint8_t keySelector)
{
    staging.fill(0);
    putU32(&staging[0], serial);
    staging[4] = sector;
    staging[5] = keySelector;
    return transact(kCommandAuthenticateSector, 6);
}

uint8_t readBlock(uint8_t block, uint8_t *blockOut)
{
    staging.fill(0);
    staging[0] = block;
    uint8_t valid = readerTransact(kCommandReadBlock, staging.data(), 1);
    uint8_t status = statusWithData(valid, kBlockLength);
    if (status == 0) {
        // On any failure blockOut keeps its old contents.
        copyBytes(blockOut, responseData(), kBlockLength);
    }
    return status;
}

// Always writes a whole block, so changing part of one means supplying the other bytes as well.
uint8_t writeBlock(uint8_t block, const uint8_t *blockData)
{
    staging.fill(0);
    staging[0] = block;
    copyBytes(&staging[1], blockData, kBlockLength);
    return transact(kCommandWriteBlock, 1 + kBlockLength);
}

uint8_t powerOnSlot(uint8_t slot, uint16_t *answerLength, uint8_t *answer, uint16_t answerCapacity)
{
    staging.fill(0);
    staging[0] = slot;
    // Power-on has its own time-out, set for the link alone; unlike in moduleExchange, the request
    // does not carry it.
    setResponseTimeout(kPowerOnTimeoutMs);
    if (readerTransact(kCommandPowerOnSlot, staging.data(), 1) != 0) {
        *answerLength = copyResponse(answer, answerCapacity);
    }
    restoreResponseTimeout();
    return readerStatus();
}

uint8_t powerOffSlot(uint8_t slot)
{
    staging.fill(0);
    staging[0] = slot;
    return transact(kCommandPowerOffSlot, 1);
}

// Keys and module data pass through all of these buffers. Anything still wanted from responseData
// must be copied out before this call.
void wipeExchangeBuffers()
{
    wipeBytes(staging.data(), staging.size());
    wipeBytes(moduleMessage.data(), moduleMessage.size());
    wipeLinkBuffers();
}
