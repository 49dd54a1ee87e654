// The benefit cards' answers, out of arbitrary bytes: every command
// wrapper's parser and the opening sequences, the load and the log
// collections, with the reader's contact-slot commands replaced by answers
// taken from the input. The input:
//
//   0     the operation (see run())
//   1..   the answers, one per APDU, each: reader status, length n, n bytes
//         (an input that runs out is a reader that stops answering)
//
// Whatever the cards answer:
// - nothing is read or written past a buffer (the sanitizers);
// - an exchange that failed keeps no answer; one that succeeded kept at
//   most the 60-byte buffer;
// - nothing the input can say authenticates a card: the opening, the load,
//   the load that resumes after its own log record and the torn-load
//   completion never end as done, and no load ever reaches INCREASE;
// - a payload that is reported made is as long as its header says, and
//   fits its buffer.
#include "fuzz_check.h"

#include "benefit/benefit_operations.h"
#include "benefit/card_commands.h"
#include "benefit/card_records.h"
#include "library/bytes.h"
#include "reader/commands.h"
#include "reader/frame.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const unsigned char *input = nullptr;
size_t inputSize = 0;
size_t cursor = 0;
bool increaseSent = false;

}  // namespace

uint8_t moduleExchange(uint8_t, uint16_t, const uint8_t *message, uint16_t n, uint16_t *answerLength,
                       uint8_t *answer, uint16_t answerCapacity)
{
    FUZZ_CHECK(n >= 5 && n <= kApduCommandSize);
    if (message[0] == 0x80 && message[1] == 0x32) increaseSent = true;
    if (cursor + 2 > inputSize) return kLinkNoAnswer;
    uint8_t status = input[cursor];
    uint16_t length = input[cursor + 1];
    cursor += 2;
    if (length > inputSize - cursor) length = static_cast<uint16_t>(inputSize - cursor);
    if (status == 0) {
        uint16_t copied = length < answerCapacity ? length : answerCapacity;
        std::memcpy(answer, input + cursor, copied);
        *answerLength = copied;
    }
    cursor += length;
    return status;
}

uint8_t powerOnSlot(uint8_t, uint16_t *answerLength, uint8_t *, uint16_t)
{
    *answerLength = 0;
    return 0;
}
uint8_t powerOffSlot(uint8_t)
{
    return 0;
}
uint8_t setReaderState(uint8_t)
{
    return 0;
}
void hideNextExchangeFromTrace(const TraceSecret &) {}
void wipeExchangeBuffers() {}

namespace {

void checkKept(uint8_t result)
{
    if (result != 0) {
        FUZZ_CHECK(apduResponseLength() == 0);
    } else {
        FUZZ_CHECK(apduResponseLength() <= kApduResponseSize);
    }
}

void checkPayload(uint8_t result, const uint8_t *payload, uint16_t length)
{
    if (result == 0 && length > 0) {
        FUZZ_CHECK(length <= kLogPayloadCapacity);
        FUZZ_CHECK(length == kLogPayloadHeader + kLogEntrySize * getU16(&payload[4]));
    }
}

void run(uint8_t operation)
{
    static const uint8_t dfId[2] = {0xA0, 0x00};
    uint8_t out[64] = {};
    uint8_t serial[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t key[16] = {};
    CardFileDescriptor file{};
    switch (operation % 16) {
    case 0:
        checkKept(selectFile(4, 1, out, 4, dfId));
        break;
    case 1:
        describeFile(kCardTypeUser, 1, kUserBenefitFile, file);
        readFile(4, file, dfId, 1, 1);
        break;
    case 2:
        describeFile(kCardTypeUser, 0, kUserLogFile, file);
        readFile(4, file, dfId, 0, 1);
        break;
    case 3:
        describeFile(kCardTypeUser, 1, kUserBalanceFile, file);
        checkKept(increaseCounter(4, file, dfId, 0, serial, out));
        break;
    case 4:
        checkKept(getSerial(4, out));
        break;
    case 5:
        checkKept(getChallenge(4, out));
        break;
    case 6:
        deriveCardKey(serial, 0x84, key);
        samCertify(serial, serial, out);
        break;
    case 7:
        FUZZ_CHECK(authenticate(4, serial, key, dfId, 0x84, 1) != 0);
        break;
    case 8:
        openSam(kSamSlot);
        break;
    case 9:
        FUZZ_CHECK(openUserCard() != 0);
        break;
    case 10:
    case 11: {
        // A load on whatever the images hold, in the torn form or, with the
        // grant's own log record on top, resuming at its credit.
        UserCardImages &user = userCardImagesForUpdate();
        user.adjustedOpening = operation % 2;
        user.lastLog[15] = 7;
        writeBigEndian(&user.lastLog[4], 2, 2);
        writeBigEndian(&user.lastLog[12], 3, 100);
        writeBigEndian(user.certificate, 2, 1);
        writeBigEndian(user.balance, 4, 1000);
        uint8_t answer[kHostLoadAnswerSize] = {};
        putU16(answer, 2);
        putU32(&answer[2], 100);
        FUZZ_CHECK(applyHostLoad(answer, sizeof answer) != kLoadDone);
        FUZZ_CHECK(!increaseSent);
        break;
    }
    case 12:
    case 13: {
        uint8_t payload[kLogPayloadCapacity];
        uint16_t length = 0, next = 1, blocks = 0;
        for (int block = 0; block < 12; ++block) {
            uint8_t result = operation == 12 ? collectUserLog(payload, length, next, blocks)
                                             : collectMasterLog(payload, length, next, blocks);
            checkPayload(result, payload, length);
            if (result != 0 || length == 0) break;
        }
        if (operation == 13) masterLogDone(blocks);
        break;
    }
    case 14: {
        uint8_t errorCode = 0;
        verifyUserCard(kAllUserChecks, 1, errorCode);
        break;
    }
    default:
        resetSamLog(4);
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("VELMORANDIX_NO_PAUSE", "1", 1);
    // The operator messages are of no interest here.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size == 0) return 0;
    input = data;
    inputSize = size;
    cursor = 1;
    increaseSent = false;
    clearCardSilent();
    run(data[0]);
    return 0;
}
