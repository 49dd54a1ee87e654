// The benefit cards' file map, opening sequences and checks.
#include "benefit/card_records.h"

#include "library/bytes.h"
#include "library/console.h"

#include <cstdio>

namespace {

// Maps the files of the SAM and the user card, reads them into two shared image structures, and
// accepts them only after their check words or certificates hold. A read goes from card type,
// directory and file number through the map to a file descriptor and then to the card; the bytes
// are copied from there into the images. openSam has to succeed before openUserCard, because the
// user card's key derivation and certificates are worked out with the SAM. The images stay in
// memory between calls, so they describe an accepted card only after an opening has returned 0.
struct FileRow {
    uint8_t cardType;
    uint8_t inApplication;
    // Not unique by file identifier: SAM files 2 and 6 are both 3F03, read as 24-byte or 32-byte
    // records.
    uint8_t fileNumber;
    uint8_t fileId[2];
    uint8_t keyByte;
    uint8_t length;
    uint8_t recordCount;
    uint8_t attribute;
    uint8_t kind;
    uint16_t size;
    // Equals length for transparent and counter files and is 0 for record files.
    uint16_t checkLength;
};

// The user card's 3F01 is 12 bytes long: its size column is carried as the
// map gives it and used by no command.
constexpr FileRow fileMap[] = {
    {2, 0, 0, {0x3F, 0x01}, 1, 12, 0, 5, kFileTransparent, 12, 12},
    {2, 0, 1, {0x3F, 0x02}, 2, 12, 0, 5, kFileTransparent, 12, 12},
    {2, 0, 2, {0x3F, 0x03}, 3, 24, 254, 10, kFileRecords, 6096, 0},
    {2, 0, 6, {0x3F, 0x03}, 3, 32, 254, 10, kFileRecords, 6096, 0},
    {2, 0, 5, {0x3F, 0x04}, 4, 8, 1, 2, kFileCounter, 8, 8},
    {2, 1, 3, {0xA0, 0x01}, 4, 20, 0, 7, kFileTransparent, 20, 20},
    {2, 1, 4, {0xA0, 0x02}, 5, 8, 0, 3, kFileTransparent, 8, 8},
    {4, 0, 1, {0x3F, 0x01}, 1, 12, 0, 5, kFileTransparent, 8, 12},
    {4, 0, 2, {0x3F, 0x02}, 2, 12, 0, 5, kFileTransparent, 12, 12},
    {4, 0, 7, {0x3F, 0x03}, 3, 20, 30, 9, kFileRecords, 600, 0},
    {4, 1, 3, {0xA0, 0x01}, 1, 40, 0, 9, kFileTransparent, 40, 40},
    {4, 1, 4, {0xA0, 0x02}, 2, 16, 0, 5, kFileTransparent, 16, 16},
    {4, 1, 5, {0xA0, 0x04}, 4, 8, 0, 2, kFileCounter, 8, 8},
    {4, 1, 6, {0xA0, 0x03}, 3, 8, 0, 3, kFileTransparent, 8, 8},
};

SamImages sam{};
UserCardImages user{};

constexpr uint8_t kNoError = 0;
constexpr uint8_t kFailedSelectError = 0x63;

// Reads file fileNumber of the card in slot; 0 with its bytes in descriptor.
uint8_t readMapFile(uint8_t slot, uint8_t cardType, uint8_t inApplication, uint8_t fileNumber,
                    uint8_t selectDf, uint8_t recordNo, CardFileDescriptor &descriptor)
{
    // Both lookups are local, so an unknown file is refused before any command reaches the card.
    CardDirectory directory{};
    if (selectDirectory(cardType, inApplication, directory) != 0 ||
        describeFile(cardType, inApplication, fileNumber, descriptor) != 0) {
        return kCardCommandFailed;
    }
    return readFile(slot, descriptor, directory.id(), selectDf, recordNo) == 0 ? 0 : kCardCommandFailed;
}

// Check 4's covered bytes in the adjusted form: the balance and reference
// as they stood before the last operation. A load (kind 7) added its amount
// and kept the reference; a debit subtracted it and counted its sequence.
bool balanceBeforeLastOperation(uint8_t *covered)
{
    // Worked example: after a load of 2000 that left 5000, the covered balance becomes 3000; after
    // a debit of 450 that left 1500, it becomes 1950.
    uint32_t balance = readBigEndian(user.balance, 4);
    uint32_t amount = readBigEndian(&user.lastLog[12], 3);
    uint8_t kind = user.lastLog[15];
    if (kind == 7) {
        // A load larger than the present balance cannot have produced it, and subtracting would
        // wrap around.
        if (amount > balance) return false;
        writeBigEndian(covered, 4, balance - amount);
        return true;
    }
    // Tests for overflow without overflowing: the sum fits in 32 bits only if amount is at most
    // the room left above balance.
    if (amount > 0xFFFFFFFFu - balance) return false;
    writeBigEndian(covered, 4, balance + amount);
    // The log's bytes 10-11 replace the debit sequence (covered bytes 6-7) for kind 3, and the
    // load reference (bytes 4-5) for other kinds.
    copyBytes(&covered[kind == 3 ? 6 : 4], &user.lastLog[10], 2);
    return true;
}

// One certificate check: the SAM's answer over covered against stored.
bool certificateMatches(uint8_t code, const uint8_t *covered, uint16_t length, const uint8_t *stored)
{
    uint8_t answer[4] = {};
    // A SAM command that fails counts as a mismatch, and the answer is then not compared.
    return samCompute(kSamSlot, code, 0x00, covered, length, answer, sizeof answer) == 0 &&
           answer[0] == stored[0] && answer[1] == stored[1] && answer[2] == stored[2] &&
           answer[3] == stored[3];
}

}  // namespace

const SamImages &samImages()
{
    return sam;
}
const UserCardImages &userCardImages()
{
    return user;
}
SamImages &samImagesForUpdate()
{
    return sam;
}
// Hands out the same object that userCardImages shows read-only, so a write here is what the next
// verifyUserCard call checks.
UserCardImages &userCardImagesForUpdate()
{
    return user;
}

// Bytes 01 02 03 give 1, then 258, then 66051. A count of 0 gives 0; with more than four bytes the
// leading ones are shifted out.
uint32_t readBigEndian(const uint8_t *bytes, uint16_t count)
{
    uint32_t value = 0;
    for (uint16_t i = 0; i < count; ++i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

// Fills from the last byte back, so 1000 in four bytes becomes 00 00 03 E8. High bytes that do not
// fit in count are dropped.
void writeBigEndian(uint8_t *bytes, uint16_t count, uint32_t value)
{
    for (uint16_t i = count; i > 0; --i) {
        bytes[i - 1] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

// Folds into what out already holds, so the caller must set its four bytes first. With six data
// bytes, out[0] takes bytes 0 and 4, out[1] bytes 1 and 5.
void xorCheck(const uint8_t *data, uint16_t length, uint8_t *out)
{
    for (uint16_t i = 0; i < length; ++i) {
        out[i % 4] ^= data[i];
    }
}

// Both card types get the same selectors; the type is only validated. On 1 the selector is left as
// it was.
uint8_t selectDirectory(uint8_t cardType, uint8_t inApplication, CardDirectory &selector)
{
    if (cardType != kCardTypeSam && cardType != kCardTypeUser) {
        return 1;
    }
    if (inApplication != 0) {
        selector = CardDirectory{{0x01, 0xA0, 0x00}};
    } else {
        selector = CardDirectory{{0x00, 0x3F, 0x00}};
    }
    return 0;
}

uint8_t describeFile(uint8_t cardType, uint8_t inApplication, uint8_t fileNumber,
                     CardFileDescriptor &descriptor)
{
    descriptor = CardFileDescriptor{};
    for (const FileRow &row : fileMap) {
        // The map stores the directory flag as 0 or 1, so a caller's other non-zero value is
        // reduced to 1 before comparing.
        if (row.cardType == cardType && row.inApplication == (inApplication != 0 ? 1 : 0) &&
            row.fileNumber == fileNumber) {
            descriptor.fileNumber = row.fileNumber;
            descriptor.fileId[0] = row.fileId[0];
            descriptor.fileId[1] = row.fileId[1];
            descriptor.keyByte = row.keyByte;
            descriptor.length = row.length;
            descriptor.recordCount = row.recordCount;
            descriptor.attribute = row.attribute;
            descriptor.kind = row.kind;
            descriptor.size = row.size;
            descriptor.checkLength = row.checkLength;
            descriptor.inApplication = row.inApplication;
            return 0;
        }
    }
    return 1;
}

// A power-on failure is returned with its own status; later failures come from the commands or
// from readSamRecords.
uint8_t openSam(uint8_t slot)
{
    uint8_t status = cardPowerOn(slot);
    if (status != 0) {
        return status;
    }
    fillBytes(sam.serial, 0, sizeof sam.serial);
    CardDirectory masterFile{};
    selectDirectory(kCardTypeSam, 0, masterFile);
    if (getSerial(slot, sam.serial) != 0 || verifyCode(slot, masterFile.id(), 0x85) != 0) {
        return kCardCommandFailed;
    }
    return readSamRecords(slot);
}

// One descriptor serves all four reads, so each file's bytes must be copied out before the next
// read. The application directory is read only once the check over the first two files holds.
uint8_t readSamRecords(uint8_t slot)
{
    fillBytes(sam.limits, 0, sizeof sam.limits);
    fillBytes(sam.identification, 0, sizeof sam.identification);
    CardFileDescriptor file{};
    if (readMapFile(slot, kCardTypeSam, 0, kSamIdentificationFile, 0, 0, file) != 0) {
        return kCardCommandFailed;
    }
    copyBytes(sam.identification, file.data, sizeof sam.identification);
    if (readMapFile(slot, kCardTypeSam, 0, kSamParametersFile, 0, 0, file) != 0) {
        return kCardCommandFailed;
    }
    copyBytes(sam.parameters, file.data, sizeof sam.parameters);
    if (checkSamRecords(1) == 0) {
        if (readMapFile(slot, kCardTypeSam, 1, kSamApplicationFile, 1, 0, file) != 0) {
            return kCardCommandFailed;
        }
        copyBytes(sam.application, file.data, sizeof sam.application);
        if (readMapFile(slot, kCardTypeSam, 1, kSamLimitsFile, 0, 0, file) != 0) {
            return kCardCommandFailed;
        }
        copyBytes(sam.limits, &file.data[3], sizeof sam.limits);
        if (checkSamRecords(2) == 0) {
            return 0;
        }
    }
    // Reached when either check fails; a failed read has already returned without a message.
    showMessage("DADOS INVALIDOS", "ERRO 1", 1000);
    return 1;
}

// which selects both the covered bytes and the master key. Check 1 covers 12 identification and 8
// parameter bytes, with its word in parameters 8-11; check 2 covers 16 application bytes, with its
// word in 16-19.
uint8_t checkSamRecords(uint8_t which)
{
    uint8_t covered[20] = {};
    uint16_t length = 0;
    const uint8_t *checkWord = nullptr;
    if (which == 1) {
        copyBytes(covered, sam.identification, 12);
        copyBytes(&covered[12], sam.parameters, 8);
        length = 20;
        checkWord = &sam.parameters[8];
    } else if (which == 2) {
        copyBytes(covered, sam.application, 16);
        length = 16;
        checkWord = &sam.application[16];
    } else {
        return 1;
    }
    uint8_t key[kCardKeySize] = {};
    copyMasterKey(which, key);
    // Starting from the key's first four bytes makes the result depend on the key as well as the
    // data.
    uint8_t accumulator[4] = {key[0], key[1], key[2], key[3]};
    wipeBytes(key, sizeof key);
    xorCheck(covered, length, accumulator);
    bool valid = accumulator[0] == checkWord[0] && accumulator[1] == checkWord[1] &&
                 accumulator[2] == checkWord[2] && accumulator[3] == checkWord[3];
    // Cleared as well, since XORing the covered data back out would give the key bytes.
    wipeBytes(accumulator, sizeof accumulator);
    return valid ? 0 : 1;
}

// Powers on only the user card, so the SAM must already be open.
uint8_t openUserCard()
{
    user.adjustedOpening = 0;
    if (cardPowerOn(kUserCardSlot) != 0) {
        showMessage("INSIRA O CARTAO", "DO USUARIO", 2000);
        return 1;
    }
    CardDirectory masterFile{};
    selectDirectory(kCardTypeUser, 0, masterFile);
    uint8_t cardKey[kCardKeySize] = {};
    fillBytes(user.serial, 0, sizeof user.serial);
    // The order matters: the serial read from the card is the input of the key derivation, and the
    // derived key is the input of the authentication. The first failure skips the rest.
    bool authenticated = selectFile(kSamSlot, 0, nullptr, 0, masterFile.id()) == 0 &&
                         getSerial(kUserCardSlot, user.serial) == 0 &&
                         deriveCardKey(user.serial, 0x84, cardKey) == 0 &&
                         authenticate(kUserCardSlot, user.serial, cardKey, masterFile.id(), 0x84, 1) == 0;
    // Runs before the result is tested, so the key is cleared on failure too.
    wipeBytes(cardKey, sizeof cardKey);
    if (!authenticated) {
        return 1;
    }
    if (readUserCard() != 0) {
        // "7º" (the masculine ordinal, 0xBA in Latin-1): the seventh step.
        static const char seventhStep[] = {'7', static_cast<char>(0xBA), 0};
        showMessage(seventhStep, "DO USUARIO", 2000);
        return 1;
    }
    // Byte 34 lies within the 36 bytes covered by certificate 0x97, so the state is tested only
    // after it was verified.
    if (user.benefit[34] != 1) {
        showMessage("   CARTAO INATIVO   ", "", 2000);
        return 1;
    }
    return 0;
}

uint8_t readUserCard()
{
    CardFileDescriptor file{};
    fillBytes(user.holder, 0, sizeof user.holder);
    fillBytes(user.certificate, 0, sizeof user.certificate);
    fillBytes(user.benefit, 0, sizeof user.benefit);
    fillBytes(user.holderCheck, 0, sizeof user.holderCheck);
    fillBytes(user.lastLog, 0, sizeof user.lastLog);
    fillBytes(user.balance, 0, sizeof user.balance);
    user.adjustedOpening = 0;
    struct Step {
        uint8_t inApplication;
        uint8_t fileNumber;
        uint8_t selectDf;
        uint8_t *image;
        uint16_t size;
    };
    // Each row pairs a file with its image, and the image's size decides how many bytes are
    // copied. Record number 1 goes with every read and picks the log's record 1.
    const Step steps[] = {
        {0, kUserHolderFile, 1, user.holder, sizeof user.holder},
        {0, kUserHolderCheckFile, 0, user.holderCheck, sizeof user.holderCheck},
        {0, kUserLogFile, 1, user.lastLog, sizeof user.lastLog},
        {1, kUserBenefitFile, 1, user.benefit, sizeof user.benefit},
        {1, kUserCertificateFile, 0, user.certificate, sizeof user.certificate},
        {1, kUserBalanceFile, 1, user.balance, sizeof user.balance},
    };
    for (const Step &step : steps) {
        if (readMapFile(kUserCardSlot, kCardTypeUser, step.inApplication, step.fileNumber, step.selectDf, 1,
                        file) != 0) {
            return 1;
        }
        copyBytes(step.image, file.data, step.size);
    }
    uint8_t errorCode = 0;
    if (verifyUserCard(kAllUserChecks, 0, errorCode) == 0) {
        return 0;
    }
    // Repeats all the checks, but only check 4 gets different input: the balance before the last
    // logged operation. An error shown afterwards is the one from this second pass.
    if (verifyUserCard(kAllUserChecks, 1, errorCode) == 0) {
        user.adjustedOpening = 1;
        return 0;
    }
    char line[16];
    std::snprintf(line, sizeof line, "ERRO %X", errorCode);
    showMessage("DADOS INVALIDOS", line, 2000);
    return 1;
}

// Stops at the first failing check, so errorCode names that one; bits left out of checks are not
// tested.
uint8_t verifyUserCard(uint8_t checks, uint8_t adjusted, uint8_t &errorCode)
{
    // Set in advance so that a failed select can return at once and still report 63.
    errorCode = kFailedSelectError;
    CardDirectory masterFile{};
    CardDirectory application{};
    selectDirectory(kCardTypeUser, 0, masterFile);
    selectDirectory(kCardTypeSam, 1, application);
    if ((checks & 1) != 0) {
        if (selectFile(kUserCardSlot, 0, nullptr, 0, masterFile.id()) != 0) {
            return 1;
        }
        uint8_t covered[20];
        copyBytes(covered, user.holder, 12);
        // Takes all eight bytes of the balance file, which ties the holder data to this balance;
        // adjusted does not change it.
        copyBytes(&covered[12], user.balance, 8);
        if (!certificateMatches(0x81, covered, sizeof covered, &user.holderCheck[8])) {
            errorCode = 0x81;
            return 1;
        }
    }
    if ((checks & 2) != 0) {
        if (selectFile(kSamSlot, 0, nullptr, 0, application.id()) != 0) {
            return 1;
        }
        if (!certificateMatches(0x97, user.benefit, 36, &user.benefit[36])) {
            errorCode = 0x97;
            return 1;
        }
    }
    // Makes no select of its own, so it runs in the directory the SAM was left in; check 2 leaves
    // the application directory selected.
    if ((checks & 4) != 0) {
        uint8_t covered[8];
        copyBytes(covered, user.balance, 4);
        copyBytes(&covered[4], user.certificate, 4);
        // The rewrite of covered must come before the SAM computes over it. An impossible earlier
        // balance is reported as 0x94, like a wrong certificate.
        if ((adjusted != 0 && !balanceBeforeLastOperation(covered)) ||
            !certificateMatches(0x94, covered, sizeof covered, &user.certificate[4])) {
            errorCode = 0x94;
            return 1;
        }
    }
    errorCode = kNoError;
    return 0;
}
