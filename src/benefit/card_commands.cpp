// The benefit cards' command layer: see card_commands.h for the APDU table.
#include "benefit/card_commands.h"

#include "benefit/des_library.h"
#include "library/bytes.h"
#include "library/console.h"
#include "reader/commands.h"
#include "reader/frame.h"
#include "state/build_settings.h"

#include <array>
#include <cstddef>
#include <cstdio>

namespace {

// The master keys and the access code travel from the build settings as
// text; they are turned into bytes here, checked when the build compiles.
constexpr uint8_t hexDigitValue(char c)
{
    // The branches take both letter cases, so 'B' and 'b' each give 11. 0xFF lies outside the
    // digit range 0 to 15, which lets masterKeysTextValid detect a bad character with one
    // comparison.
    return c >= '0' && c <= '9'   ? static_cast<uint8_t>(c - '0')
           : c >= 'A' && c <= 'F' ? static_cast<uint8_t>(c - 'A' + 10)
           : c >= 'a' && c <= 'f' ? static_cast<uint8_t>(c - 'a' + 10)
                                  : 0xFF;
}

constexpr uint16_t kMasterKeyCount = 3;
using MasterKeyTable = std::array<uint8_t, kMasterKeyCount * kCardKeySize>;

constexpr bool masterKeysTextValid()
{
    // The text must hold 96 digits plus its terminating null, so sizeof has to be 97. Testing the
    // size first also keeps the later indexing within the text.
    if (sizeof kBuildBenefitMasterKeys != 2 * kMasterKeyCount * kCardKeySize + 1) return false;
    // The bound i + 1 leaves the terminating null out of the digit test.
    for (size_t i = 0; i + 1 < sizeof kBuildBenefitMasterKeys; ++i) {
        if (hexDigitValue(kBuildBenefitMasterKeys[i]) > 15) return false;
    }
    return true;
}
static_assert(masterKeysTextValid(),
              "VMX_BENEFIT_MASTER_KEYS must be 96 hexadecimal digits: three 16-byte keys");

constexpr bool accessCodeValid()
{
    // The extra byte is the terminating null. The eight characters are checked as text because
    // verifyCode sends them to the card as ASCII, without conversion.
    if (sizeof kBuildBenefitAccessCode != kAccessCodeSize + 1) return false;
    for (uint16_t i = 0; i < kAccessCodeSize; ++i) {
        if (kBuildBenefitAccessCode[i] < '0' || kBuildBenefitAccessCode[i] > '9') return false;
    }
    return true;
}
static_assert(accessCodeValid(), "VMX_BENEFIT_ACCESS_CODE must be 8 decimal digits");

// Two digits make one byte, the first as the high half: "3F" becomes 3 << 4 | 15, or 0x3F. There
// is no error path here, since the static_assert on the text has already ruled out other
// characters.
constexpr MasterKeyTable parseMasterKeys()
{
    MasterKeyTable keys{};
    for (uint16_t i = 0; i < keys.size(); ++i) {
        keys[i] = static_cast<uint8_t>(hexDigitValue(kBuildBenefitMasterKeys[2 * i]) << 4 |
                                       hexDigitValue(kBuildBenefitMasterKeys[2 * i + 1]));
    }
    return keys;
}
// The keys lie end to end, so key n starts at byte 16 × n. copyMasterKey relies on this layout.
constexpr MasterKeyTable masterKeys = parseMasterKeys();

// The largest answer a reader frame can carry: an answer longer than the
// response buffer is seen whole, and refused, rather than cut to fit.
constexpr uint16_t kReaderAnswerCapacity = 256;
// CLA, INS, P1, P2 and P3; command data starts right behind them at offset 5.
constexpr uint16_t kApduHeaderSize = 5;
constexpr uint16_t kCardTimeoutMs = 10000;
constexpr uint16_t kAnswerToResetCapacity = 64;
// 120 - 5 leaves 115 bytes of input, which also fits the single length byte P3.
constexpr uint16_t kMaxSamInput = kApduCommandSize - kApduHeaderSize;

// One command and one answer buffer serve every wrapper. The next cardExchange clears the answer,
// so a caller must copy what it needs before issuing another command.
std::array<uint8_t, kApduCommandSize> command{};
std::array<uint8_t, kApduResponseSize> response{};
uint16_t keptLength = 0;
std::array<uint8_t, kReaderAnswerCapacity> readerAnswer{};
int8_t silent = 0;
// While set, every exchange's answer (a GET RESPONSE's too) holds a card key
// and stays out of the field trace.
bool answersHoldKeys = false;
uint16_t statusWord = 0;

bool randomFixedForTests = false;
std::array<uint8_t, 8> randomForTests{};

// Clearing the whole buffer first ensures that no data of an earlier, longer command remains
// behind the new header. Data bytes must therefore be filled in after this call.
void startCommand(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, uint8_t p3)
{
    command.fill(0);
    command[0] = cla;
    command[1] = ins;
    command[2] = p1;
    command[3] = p2;
    command[4] = p3;
}

// One pass of reader command 5 into readerAnswer; the message on a reader
// failure unless silent.
uint8_t exchangeOnce(uint8_t slot, const uint8_t *message, uint16_t length, uint16_t &answerLength)
{
    readerAnswer.fill(0);
    answerLength = 0;
    // The request to hide covers one exchange only, so it is made again on each pass. When the SAM
    // answers 61 xx, the key arrives in the second pass, and that one must be hidden as well.
    if (answersHoldKeys) {
        TraceSecret secret;
        secret.responseCount = kCardKeySize;
        hideNextExchangeFromTrace(secret);
    }
    uint8_t status = moduleExchange(slot, kCardTimeoutMs, message, length, &answerLength, readerAnswer.data(),
                                    kReaderAnswerCapacity);
    if (status != 0) {
        if (silent != 1) {
            showMessage(" O CARTAO NAO ", "ESTA RESPONDENDO", 2000);
        }
        return status;
    }
    // cardExchange finds the status word by indexing from the end of the answer, so the length
    // must stay within readerAnswer.
    if (answerLength > kReaderAnswerCapacity) {
        answerLength = kReaderAnswerCapacity;
    }
    return 0;
}

// The differences are gathered over all count bytes without leaving early, so the running time
// does not depend on where two values first differ.
bool sameBytes(const uint8_t *a, const uint8_t *b, uint16_t count)
{
    uint8_t difference = 0;
    for (uint16_t i = 0; i < count; ++i) {
        difference |= static_cast<uint8_t>(a[i] ^ b[i]);
    }
    return difference == 0;
}

// A step that refuses an answer the card gave keeps none of it.
uint8_t refuseAnswer()
{
    wipeBytes(response.data(), response.size());
    keptLength = 0;
    return kCardCommandFailed;
}

// With selectDf 0 nothing is sent and the card's current directory is used. A failed select
// becomes kCardCommandFailed whatever its cause, so a reader status does not pass through this
// helper.
uint8_t selectDirectoryFirst(uint8_t slot, const uint8_t *dfId, uint8_t selectDf)
{
    if (selectDf != 0 && selectFile(slot, 0, nullptr, 0, dfId) != 0) {
        return kCardCommandFailed;
    }
    return 0;
}

uint8_t selectDirectoryAndFile(uint8_t slot, const CardFileDescriptor &descriptor, const uint8_t *dfId,
                               uint8_t selectDf)
{
    if (selectDirectoryFirst(slot, dfId, selectDf) != 0 ||
        selectFile(slot, 0, nullptr, 0, descriptor.fileId) != 0) {
        return kCardCommandFailed;
    }
    return 0;
}

// The 8-byte terminal random of one authentication.
uint8_t terminalRandom(uint8_t *random8)
{
    if (randomFixedForTests) {
        copyBytes(random8, randomForTests.data(), 8);
        return 0;
    }
    return fillSecureRandom(random8, 8);
}

bool cipherOk(int32_t result)
{
    return result == 0;
}

// CBC (zero initial value) of count 8-byte blocks under the card key.
bool encryptChain(const uint8_t *key, const uint8_t *input, uint16_t blocks, uint8_t *output)
{
    uint8_t chain[8] = {};
    for (uint16_t i = 0; i < blocks; ++i) {
        uint8_t *out = output + 8 * i;
        // The output block is loaded with the previous cipher block before the call and holds the
        // new one afterwards. That result becomes the next chain value, so blocks must be
        // processed in order. Three blocks are written at offsets 0, 8 and 16.
        copyBytes(out, chain, 8);
        if (!cipherOk(desEncryptBlock(1, 1, key, input + 8 * i, out))) {
            return false;
        }
        copyBytes(chain, out, 8);
    }
    wipeBytes(chain, sizeof chain);
    return true;
}

}  // namespace

const uint8_t *apduCommand()
{
    return command.data();
}
const uint8_t *apduResponse()
{
    return response.data();
}
uint16_t apduResponseLength()
{
    return keptLength;
}
uint16_t lastStatusWord()
{
    return statusWord;
}

const uint8_t *benefitAccessCode()
{
    return reinterpret_cast<const uint8_t *>(kBuildBenefitAccessCode);
}

// The caller fills the command buffer first, normally through startCommand. The old answer and
// status word are cleared before the length check, so after any early return the kept length and
// status word are 0 and cannot be mistaken for an earlier command's.
uint8_t cardExchange(uint8_t slot, uint16_t commandLength, uint16_t expectedLength)
{
    response.fill(0);
    keptLength = 0;
    statusWord = 0;
    if (commandLength < kApduHeaderSize || commandLength > kApduCommandSize) {
        return kCardCommandFailed;
    }
    uint16_t answerLength = 0;
    uint8_t status = exchangeOnce(slot, command.data(), commandLength, answerLength);
    if (status != 0) {
        return status;
    }
    // Only a bare two-byte answer counts as 61 xx. The second byte goes into P3 as the number of
    // bytes to fetch. The fetched answer replaces the first, so a further 61 xx is not followed
    // and ends as a failure.
    if (answerLength == 2 && readerAnswer[0] == 0x61) {
        // The card holds its answer: exactly one GET RESPONSE fetches it.
        uint8_t getResponse[kApduHeaderSize] = {0x00, 0xC0, 0x00, 0x00, readerAnswer[1]};
        status = exchangeOnce(slot, getResponse, kApduHeaderSize, answerLength);
        if (status != 0) {
            return status;
        }
    }
    uint8_t result = kCardCommandFailed;
    // The status word is the last two bytes, high byte first. An answer of 6A 83 returns
    // kCardCommandFailed, with 0x6A83 left for lastStatusWord.
    if (answerLength >= 2) {
        statusWord =
            static_cast<uint16_t>(readerAnswer[answerLength - 2] << 8 | readerAnswer[answerLength - 1]);
    }
    if (statusWord == 0x9000) {
        // An 18-byte answer ending in 90 00 carries 16 data bytes and passes only if the caller
        // expected 16 or kAnyLength. Even with kAnyLength, 60 data bytes are kept and 61 are
        // refused.
        uint16_t dataLength = static_cast<uint16_t>(answerLength - 2);
        bool fits = dataLength <= kApduResponseSize;
        bool countRight = expectedLength == kAnyLength || dataLength == expectedLength;
        if (fits && countRight) {
            copyBytes(response.data(), readerAnswer.data(), dataLength);
            keptLength = dataLength;
            result = 0;
        }
    }
    wipeBytes(readerAnswer.data(), readerAnswer.size());
    return result;
}

// The answer to reset is received only because powerOnSlot needs a place for it; its content is
// not examined or returned.
uint8_t cardPowerOn(uint8_t slot)
{
    uint8_t answerToReset[kAnswerToResetCapacity] = {};
    uint16_t length = 0;
    if (powerOnSlot(slot, &length, answerToReset, sizeof answerToReset) != 0) {
        powerOffSlot(slot);
        return kCardCommandFailed;
    }
    return 0;
}

uint8_t cardPowerOff(uint8_t slot)
{
    return powerOffSlot(slot);
}

void setCardSilent()
{
    silent = 1;
}
void clearCardSilent()
{
    silent = 0;
}

uint8_t selectFile(uint8_t slot, uint8_t wantAnswer, uint8_t *answer, uint16_t answerCapacity,
                   const uint8_t *fileId)
{
    // P2 0x0C tells the card to return no file information, so the expected length is then 0. With
    // wantAnswer set the size is unknown in advance and is checked against the caller's buffer
    // afterwards.
    startCommand(0x00, 0xA4, 0x00, wantAnswer > 0 ? 0x00 : 0x0C, 0x02);
    command[5] = fileId[0];
    command[6] = fileId[1];
    uint8_t status = cardExchange(slot, 7, wantAnswer > 0 ? kAnyLength : 0);
    if (status != 0) {
        return status;
    }
    if (wantAnswer > 0) {
        if (keptLength > answerCapacity) {
            return refuseAnswer();
        }
        copyBytes(answer, response.data(), keptLength);
    }
    return 0;
}

uint8_t readFile(uint8_t slot, CardFileDescriptor &descriptor, const uint8_t *dfId, uint8_t selectDf,
                 uint8_t recordNo)
{
    // The image is cleared before any check, so a failed read leaves zeros rather than the
    // previous record. The caller must have set length, kind and fileId beforehand.
    fillBytes(descriptor.data, 0, sizeof descriptor.data);
    if (descriptor.length == 0 || descriptor.length > sizeof descriptor.data ||
        (descriptor.kind != kFileTransparent && descriptor.kind != kFileRecords &&
         descriptor.kind != kFileCounter)) {
        return kCardCommandFailed;
    }
    if (selectDirectoryAndFile(slot, descriptor, dfId, selectDf) != 0) {
        return kCardCommandFailed;
    }
    // A transparent file is read from offset 0 and ignores recordNo. Record files and counters
    // share READ RECORD, where P2 0x04 means that P1 holds the record number. In both cases
    // cardExchange requires exactly descriptor.length bytes.
    if (descriptor.kind == kFileTransparent) {
        startCommand(0x00, 0xB0, 0x00, 0x00, 0x00);
    } else {
        startCommand(0x00, 0xB2, recordNo, 0x04, descriptor.length);
    }
    uint8_t status = cardExchange(slot, kApduHeaderSize, descriptor.length);
    if (status != 0) {
        return status;
    }
    copyBytes(descriptor.data, response.data(), descriptor.length);
    return 0;
}

uint8_t writeFile(uint8_t slot, const CardFileDescriptor &descriptor, const uint8_t *dfId, uint8_t selectDf,
                  uint8_t previous)
{
    // Counters are refused here because their value changes only through increaseCounter.
    if ((descriptor.kind != kFileTransparent && descriptor.kind != kFileRecords) || descriptor.length == 0 ||
        descriptor.length > sizeof descriptor.data) {
        return kCardCommandFailed;
    }
    if (selectDirectoryAndFile(slot, descriptor, dfId, selectDf) != 0) {
        return kCardCommandFailed;
    }
    if (descriptor.kind == kFileTransparent) {
        startCommand(0x00, 0xD6, 0x00, 0x00, descriptor.length);
    } else {
        // In ISO 7816-4, P2 0x03 addresses the previous record and 0x04 the record number in P1,
        // where 0 stands for the current one. A zero argument sends 0x03, a nonzero one 0x04.
        startCommand(0x00, 0xDC, 0x00, previous != 0 ? 0x04 : 0x03, descriptor.length);
    }
    copyBytes(&command[kApduHeaderSize], descriptor.data, descriptor.length);
    return cardExchange(slot, static_cast<uint16_t>(kApduHeaderSize + descriptor.length), 0);
}

uint8_t increaseCounter(uint8_t slot, const CardFileDescriptor &descriptor, const uint8_t *dfId,
                        uint8_t selectDf, const uint8_t *amount, uint8_t *result)
{
    if (descriptor.kind != kFileCounter) {
        return kCardCommandFailed;
    }
    if (selectDirectoryAndFile(slot, descriptor, dfId, selectDf) != 0) {
        return kCardCommandFailed;
    }
    // The data is eight bytes: C1 04, the four-byte amount, then C3 00. An amount of 300 travels
    // as 00 00 01 2C. The full command is 13 bytes long.
    startCommand(0x80, 0x32, 0x00, 0x00, 0x08);
    command[5] = 0xC1;
    command[6] = 0x04;
    copyBytes(&command[7], amount, 4);
    command[11] = 0xC3;
    command[12] = 0x00;
    uint8_t status = cardExchange(slot, 13, 6);
    if (status != 0) {
        return status;
    }
    // The length of 6 was already enforced, so only the C1 04 prefix is left to check before the
    // four value bytes are taken. On failure result is not written.
    if (response[0] != 0xC1 || response[1] != 0x04) {
        return refuseAnswer();
    }
    copyBytes(result, &response[2], 4);
    return 0;
}

// The directory is always selected first, so the code is presented in the directory dfId names.
uint8_t verifyCode(uint8_t slot, const uint8_t *dfId, uint8_t p2)
{
    if (selectFile(slot, 0, nullptr, 0, dfId) != 0) {
        return kCardCommandFailed;
    }
    startCommand(0x00, 0x20, 0x20, p2, kAccessCodeSize);
    copyBytes(&command[kApduHeaderSize], benefitAccessCode(), kAccessCodeSize);
    // The access code stays out of the field trace.
    TraceSecret secret;
    // The hidden range starts at byte 8 of the request and covers the eight code digits. It must
    // be registered before cardExchange, which performs the exchange.
    secret.requestFrom = 3 + kApduHeaderSize;
    secret.requestCount = kAccessCodeSize;
    hideNextExchangeFromTrace(secret);
    uint8_t status = cardExchange(slot, kApduHeaderSize + kAccessCodeSize, 0);
    wipeBytes(command.data(), command.size());
    return status;
}

uint8_t getSerial(uint8_t slot, uint8_t *serial)
{
    startCommand(0x80, 0xF6, 0x00, 0x00, 0x00);
    uint8_t status = cardExchange(slot, kApduHeaderSize, kCardSerialSize);
    if (status != 0) {
        return status;
    }
    copyBytes(serial, response.data(), kCardSerialSize);
    return 0;
}

// Note the parameter order: p2 comes before p1 here, while startCommand takes p1 first. Both
// buffers are wiped after use because input and output can be key material; output is written only
// on success.
uint8_t samCompute(uint8_t slot, uint8_t p2, uint8_t p1, const uint8_t *input, uint16_t inputLength,
                   uint8_t *output, uint16_t outputLength)
{
    if (inputLength > kMaxSamInput || outputLength > kApduResponseSize) {
        return kCardCommandFailed;
    }
    startCommand(0x80, 0xF8, p1, p2, static_cast<uint8_t>(inputLength));
    copyBytes(&command[kApduHeaderSize], input, inputLength);
    uint8_t status = cardExchange(slot, static_cast<uint16_t>(kApduHeaderSize + inputLength), outputLength);
    wipeBytes(command.data(), command.size());
    if (status != 0) {
        return status;
    }
    copyBytes(output, response.data(), outputLength);
    wipeBytes(response.data(), response.size());
    return 0;
}

uint8_t getChallenge(uint8_t slot, uint8_t *challenge)
{
    startCommand(0x00, 0x84, 0x00, 0x00, 0x00);
    uint8_t status = cardExchange(slot, kApduHeaderSize, 8);
    if (status != 0) {
        return status;
    }
    copyBytes(challenge, response.data(), 8);
    return 0;
}

uint8_t authenticate(uint8_t slot, const uint8_t *serial, const uint8_t *key, const uint8_t *dfId, uint8_t p2,
                     uint8_t selectDf)
{
    if (selectDirectoryFirst(slot, dfId, selectDf) != 0) {
        return kCardCommandFailed;
    }
    // plain: terminal random, card challenge, card serial.
    uint8_t plain[24] = {};
    uint8_t cryptogram[24] = {};
    uint8_t recovered[16] = {};
    uint8_t result = kCardCommandFailed;
    // The challenge is fetched after the directory select and directly before the cryptogram, so
    // no other command comes between the two. It fills bytes 8 to 15 of plain.
    uint8_t status = getChallenge(slot, &plain[8]);
    if (status != 0) {
        return status;
    }
    copyBytes(&plain[16], serial, kCardSerialSize);
    // The serial in the last block ties the cryptogram to this card. All three conditions must
    // hold before anything is sent; otherwise result keeps its initial kCardCommandFailed.
    if (terminalRandom(plain) == 0 && !sameBytes(plain, &plain[8], 8) &&
        encryptChain(key, plain, 3, cryptogram)) {
        startCommand(0x80, 0x8A, 0x45, p2, 0x18);
        copyBytes(&command[kApduHeaderSize], cryptogram, sizeof cryptogram);
        status = cardExchange(slot, kApduHeaderSize + sizeof cryptogram, 16);
        if (status != 0) {
            result = status;
        } else if (!sameBytes(response.data(), cryptogram, 16)) {
            // P1 = D(C1), P2 = D(C2) XOR C1: the card's CBC over its
            // challenge and the terminal random.
            const uint8_t *c1 = response.data();
            const uint8_t *c2 = &response[8];
            bool deciphered = cipherOk(desDecryptBlock(1, 0, key, c2, &recovered[8])) &&
                              cipherOk(desDecryptBlock(1, 0, key, c1, recovered));
            if (deciphered) {
                for (uint16_t i = 0; i < 8; ++i) {
                    recovered[8 + i] ^= c1[i];
                }
                // Success requires both halves: the first block must return the card's challenge
                // and the second the terminal's random. Decryption alone proves nothing, since any
                // 16 bytes decrypt to something.
                if (sameBytes(recovered, &plain[8], 8) && sameBytes(&recovered[8], plain, 8)) {
                    result = 0;
                }
            }
        }
    }
    wipeBytes(plain, sizeof plain);
    wipeBytes(cryptogram, sizeof cryptogram);
    wipeBytes(recovered, sizeof recovered);
    wipeBytes(command.data(), command.size());
    wipeBytes(response.data(), response.size());
    return result;
}

uint8_t copyMasterKey(uint8_t index, uint8_t *key)
{
    // The key is cleared on a bad index, so a caller that ignores the result does not go on with
    // old bytes. Index 2 copies bytes 32 to 47 of the table.
    if (index >= kMasterKeyCount) {
        fillBytes(key, 0, kCardKeySize);
        return kCardCommandFailed;
    }
    copyBytes(key, &masterKeys[index * kCardKeySize], kCardKeySize);
    return 0;
}

uint8_t diversifyKey(const uint8_t *serial, const uint8_t *second, uint8_t keyIndex, uint8_t *key)
{
    uint8_t master[kCardKeySize] = {};
    if (copyMasterKey(keyIndex, master) != 0) {
        fillBytes(key, 0, kCardKeySize);
        return kCardCommandFailed;
    }
    // The serial is mixed into key bytes 0 to 7 and the eight bytes of second into 8 to 15. A
    // serial byte 0x12 over a master byte 0x34 gives 0x26.
    for (uint16_t i = 0; i < kCardKeySize; ++i) {
        uint8_t source = i < kCardSerialSize ? serial[i] : second[i - kCardSerialSize];
        key[i] = static_cast<uint8_t>(source ^ master[i]);
    }
    wipeBytes(master, sizeof master);
    return 0;
}

uint8_t deriveCardKey(const uint8_t *serial, uint8_t keyReference, uint8_t *key)
{
    // Only the first eight input bytes are filled; the other eight stay zero and are sent as part
    // of the 16-byte input.
    uint8_t input[kCardSerialSize + 8] = {};
    copyBytes(input, serial, kCardSerialSize);
    // The SAM's answer is the card key: kept out of the field trace, and out
    // of the link's buffers once taken.
    answersHoldKeys = true;
    uint8_t status = samCompute(kSamSlot, keyReference, 0x00, input, sizeof input, key, kCardKeySize);
    // The flag is dropped as soon as samCompute returns, on success or failure; left set, it would
    // hide part of every later answer from the trace. The link's buffers are wiped on both paths
    // too.
    answersHoldKeys = false;
    wipeExchangeBuffers();
    if (status != 0) {
        fillBytes(key, 0, kCardKeySize);
        char reference[8];
        // The reference is shown in hexadecimal, so 0x84 appears as "84". This message does not
        // depend on the silent setting, which covers only cards that do not answer.
        std::snprintf(reference, sizeof reference, "%X", keyReference);
        showMessage("ERRO Crypt ", reference, 2000);
    }
    return status;
}

uint8_t samCertify(const uint8_t *value, const uint8_t *further, uint8_t *certificate)
{
    // The value fills input bytes 0 to 3 and the further bytes 4 to 7, so swapping the two
    // arguments changes what is certified.
    uint8_t input[8];
    copyBytes(input, value, 4);
    copyBytes(&input[4], further, 4);
    return samCompute(kSamSlot, 0x94, 0x00, input, sizeof input, certificate, 4);
}

void setTerminalRandomForTests(const uint8_t *random8)
{
    // A fixed value stays in force for every later authentication until nullptr is passed; it is
    // not used up by the first one.
    randomFixedForTests = random8 != nullptr;
    if (random8 != nullptr) {
        copyBytes(randomForTests.data(), random8, 8);
    }
}
