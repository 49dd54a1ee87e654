// The benefit operations: the load, the balance a load request carries,
// and the log collections into upload payloads.
//
// User card log record (3F03, 20 bytes), as a load writes it:
//   0-1   operation code (benefit record bytes 20-21)
//   2-3   day number, low byte first
//   4-5   the load's reference, most significant first (zero in the
//         record of a load made before the reference was logged)
//   6-7   SAM identification bytes 0-1
//   8-9   balance certificate bytes 2-3
//   10-11 zero (a debit holds its sequence here)
//   12-14 amount, most significant first
//   15    kind: 7 a load, 3 a debit
//   16-19 07 07 07 07
//
// Load record (A002, 16 bytes): 0-3 balance before (most significant first),
// 4-5 zero, 6-7 day number (low byte first), 8-10 the amount's three low
// bytes (most significant first), 11-15 zero.
#include "benefit/benefit_operations.h"

#include "benefit/card_commands.h"
#include "library/bytes.h"
#include "library/console.h"
#include "reader/card_session.h"
#include "reader/commands.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint8_t kLoadKind = 7;
constexpr uint8_t kDebitKind = 3;
constexpr uint32_t kLargestLoggedAmount = 0xFFFFFF;
constexpr uint16_t kUserLogRecordsPerUpload = 25;
constexpr uint16_t kMasterLogRecordsHeld = 254;
constexpr uint16_t kCheckWordTries = 3;
constexpr uint16_t kResetAttempts = 4;

// The host's 16-byte field of its load answer: kept apart from every card
// key and wiped when the load is over.
uint8_t hostLoadField[16] = {};

// Set once a load's write has gone to the user card: from then on a step
// that fails may have reached the card all the same.
bool loadWriteSent = false;

uint8_t writeUserFile(const CardFileDescriptor &file, const uint8_t *directory)
{
    loadWriteSent = true;
    return writeFile(kUserCardSlot, file, directory, 0, 0);
}

// The master card being collected: read by the first block's opening.
struct MasterLog {
    uint8_t open;
    uint16_t count;  // the card's record count
    uint16_t held;   // the records its log file holds (at most 254)
    uint8_t wide;    // 32-byte records
} master{};

void showAmountLine(const char *format, uint32_t centavos)
{
    char line[40];
    std::snprintf(line, sizeof line, format, static_cast<unsigned long>(centavos / 100),
                  static_cast<unsigned long>(centavos % 100));
    showLine(1, 0, line);
}

// Derives the user card's key reference keyReference in the SAM and
// authenticates with the card's reference p2 in its directory.
uint8_t authenticateUserCard(uint8_t keyReference, uint8_t p2, uint8_t inApplication, uint8_t selectDf,
                             bool &keyMissing)
{
    const UserCardImages &user = userCardImages();
    uint8_t key[kCardKeySize] = {};
    keyMissing = deriveCardKey(user.serial, keyReference, key) != 0;
    uint8_t status = kCardCommandFailed;
    if (!keyMissing) {
        CardDirectory directory{};
        selectDirectory(kCardTypeUser, inApplication, directory);
        status = authenticate(kUserCardSlot, user.serial, key, directory.id(), p2, selectDf);
    }
    wipeBytes(key, sizeof key);
    return status;
}

uint16_t blocksOf(uint16_t records)
{
    return static_cast<uint16_t>((records + kLogEntriesPerBlock - 1) / kLogEntriesPerBlock);
}

void putHeader(uint8_t *payload, uint16_t blockCount, uint16_t blocks, uint16_t entries)
{
    putU16(payload, blockCount);
    putU16(&payload[2], blocks);
    putU16(&payload[4], entries);
}

void copyReversed(uint8_t *destination, const uint8_t *source, uint16_t count)
{
    for (uint16_t i = 0; i < count; ++i) {
        destination[i] = source[count - 1 - i];
    }
}

// One user log entry (50 bytes) from a log record; see the upload payload.
void putUserEntry(uint8_t *entry, const uint8_t *record)
{
    const UserCardImages &user = userCardImages();
    entry[1] = record[15];
    copyBytes(&entry[2], record, 2);
    copyBytes(&entry[10], &record[2], 2);
    copyBytes(&entry[12], &record[4], 2);
    copyBytes(&entry[14], user.holder, 4);
    entry[19] = user.holder[5];
    copyBytes(&entry[kUserLogEntryAccessCodeAt], benefitAccessCode(), kUserLogEntryAccessCodeLength);
    copyReversed(&entry[25], &record[8], 2);
    entry[27] = user.certificate[3];
    copyReversed(&entry[32], &record[12], 3);
    copyReversed(&entry[40], &record[8], 2);
    copyReversed(&entry[42], &record[16], 4);
}

// One master log entry (50 bytes) from a record of the master card.
void putMasterEntry(uint8_t *entry, const uint8_t *record)
{
    const SamImages &sam = samImages();
    entry[0] = kMasterLogEntryMark;
    entry[1] = record[17];
    copyBytes(&entry[2], record, 2);
    if (master.wide != 0) {
        copyBytes(&entry[6], &record[24], 4);
    }
    copyBytes(&entry[10], &record[2], 2);
    copyReversed(&entry[12], &record[4], 2);
    copyReversed(&entry[14], &record[6], 4);
    entry[19] = record[19];
    copyReversed(&entry[20], sam.identification, 2);
    copyReversed(&entry[25], &record[10], 2);
    entry[27] = static_cast<uint8_t>(master.count);
    if (master.wide != 0) {
        copyBytes(&entry[28], &record[20], 4);
    }
    copyReversed(&entry[32], &record[14], 3);
    copyReversed(&entry[40], &record[12], 2);
    copyBytes(&entry[42], &record[master.wide != 0 ? 28 : 20], 4);
}

// Reads master log record n into a 32-byte image until its check word
// holds (three tries); 0 with a good record.
uint8_t readMasterRecord(uint16_t n, uint8_t *record)
{
    CardDirectory masterFile{};
    selectDirectory(kCardTypeSam, 0, masterFile);
    for (uint16_t attempt = 0; attempt < kCheckWordTries; ++attempt) {
        CardFileDescriptor file{};
        describeFile(kCardTypeSam, 0, master.wide != 0 ? kSamWideLogFile : kSamLogFile, file);
        if (readFile(kUserCardSlot, file, masterFile.id(), 1, static_cast<uint8_t>(n)) != 0) {
            return kLogFailed;
        }
        fillBytes(record, 0, 32);
        copyBytes(record, file.data, file.length);
        uint8_t check[4] = {};
        xorCheck(record, 20, check);
        const uint8_t *stored = &record[master.wide != 0 ? 28 : 20];
        if (check[0] == stored[0] && check[1] == stored[1] && check[2] == stored[2] &&
            check[3] == stored[3]) {
            return 0;
        }
    }
    return kLogFailed;
}

uint8_t openMasterCard()
{
    master = MasterLog{};
    if (openSam(kUserCardSlot) != 0) {
        showMessage("ERRO AO LER", "CARTAO MESTRE", 2000);
        return kLogFailed;
    }
    const SamImages &sam = samImages();
    master.open = 1;
    master.count = getU16(sam.limits);
    master.held = master.count < kMasterLogRecordsHeld ? master.count : kMasterLogRecordsHeld;
    uint16_t version = getU16(&sam.identification[4]);
    master.wide = version == 4 || version == 5 ? 1 : 0;
    return 0;
}

// Where a granted load starts on the card. A load cut short leaves a card
// that holds part of it; the grant offered again writes only the rest, so
// that the card logs and is credited each load once.
enum class LoadStart : uint8_t {
    LogRecord,    // nothing of this load is on the card
    Credit,       // its log record is: the load record, credit and certificate remain
    Certificate,  // it was credited: only the certificate remains
};

// A load that was credited but never certified: the card opened only under
// the adjusted form with a load as its last operation.
bool creditedNotCertified()
{
    const UserCardImages &user = userCardImages();
    return user.adjustedOpening != 0 && user.lastLog[15] == kLoadKind;
}

// The newest log record is this grant's own (a load of the same reference
// and amount) on a card that opened in the normal form: a credit without
// its certificate opens only under the adjusted form, so this load was
// logged and never credited.
bool loggedNotCredited(uint16_t reference, uint32_t amount)
{
    const UserCardImages &user = userCardImages();
    return user.adjustedOpening == 0 && user.lastLog[15] == kLoadKind &&
           readBigEndian(&user.lastLog[4], 2) == reference && readBigEndian(&user.lastLog[12], 3) == amount;
}

// The load from start on; the load result.
uint8_t loadFrom(LoadStart start, uint16_t reference, uint32_t amount)
{
    UserCardImages &user = userCardImagesForUpdate();
    showLine(2, 0, "Efetuando Recarga...");
    CardDirectory samMaster{};
    CardDirectory samApplication{};
    selectDirectory(kCardTypeSam, 0, samMaster);
    selectDirectory(kCardTypeSam, 1, samApplication);
    if (selectFile(kSamSlot, 0, nullptr, 0, samMaster.id()) != 0) {
        return kLoadStepFailed;
    }
    const uint32_t before = readBigEndian(user.balance, 4);
    if (start == LoadStart::LogRecord && writeLoadLog(&user.benefit[20], reference, amount, kLoadKind) != 0) {
        return kLoadWriteError;
    }
    // The SAM gives the card's load key (0x8F) only after its load code,
    // and forgets the code when it is powered off: every form of the load
    // presents it, the certificate alone as much as the whole load.
    if (verifyCode(kSamSlot, samApplication.id(), 0x96) != 0) {
        return kLoadStepFailed;
    }
    if (start != LoadStart::Certificate) {
        bool keyMissing = false;
        if (authenticateUserCard(0x8F, 0x8F, 1, 1, keyMissing) != 0) {
            return keyMissing ? kLoadKeyError : kLoadStepFailed;
        }
        CardDirectory application{};
        selectDirectory(kCardTypeUser, 1, application);
        CardFileDescriptor loadRecord{};
        describeFile(kCardTypeUser, 1, kUserLoadFile, loadRecord);
        writeBigEndian(loadRecord.data, 4, before);
        putU16(&loadRecord.data[6], dayNumber());
        writeBigEndian(&loadRecord.data[8], 3, amount);
        if (writeUserFile(loadRecord, application.id()) != 0) {
            return kLoadDebitError;
        }
        CardFileDescriptor counter{};
        describeFile(kCardTypeUser, 1, kUserBalanceFile, counter);
        uint8_t amountBytes[4];
        writeBigEndian(amountBytes, 4, amount);
        uint8_t newBalance[4] = {};
        loadWriteSent = true;
        if (increaseCounter(kUserCardSlot, counter, application.id(), 0, amountBytes, newBalance) != 0) {
            return kLoadCreditError;
        }
        copyBytes(user.balance, newBalance, 4);
        // Until the certificate is written the card holds a credited,
        // uncertified load: the next opening finds it under the adjusted form.
        user.adjustedOpening = 1;
    }
    if (writeBalanceCertificate(reference) != 0) {
        return kLoadCertificateError;
    }
    char line[24];
    uint32_t balance = readBigEndian(user.balance, 4);
    std::snprintf(line, sizeof line, "%lu,%02lu", static_cast<unsigned long>(balance / 100),
                  static_cast<unsigned long>(balance % 100));
    showMessage("SALDO ATUAL:", line, 2000);
    return kLoadDone;
}

}  // namespace

uint16_t dayNumberOf(uint16_t year, uint8_t month, uint8_t day)
{
    return static_cast<uint16_t>(day + 30u * month + 365u * year - 9104u);
}

uint16_t dayNumber()
{
    LocalTime now{};
    readLocalTime(now);
    return dayNumberOf(now.year, now.month, now.day);
}

uint8_t writeLoadLog(const uint8_t *operation, uint16_t reference, uint32_t amount, uint8_t kind)
{
    UserCardImages &user = userCardImagesForUpdate();
    CardFileDescriptor file{};
    describeFile(kCardTypeUser, 0, kUserLogFile, file);
    uint8_t *record = file.data;
    copyBytes(record, operation, 2);
    putU16(&record[2], dayNumber());
    writeBigEndian(&record[4], 2, reference);
    copyBytes(&record[6], samImages().identification, 2);
    copyBytes(&record[8], &user.certificate[2], 2);
    writeBigEndian(&record[12], 3, amount);
    record[15] = kind;
    fillBytes(&record[16], 0x07, 4);
    bool keyMissing = false;
    CardDirectory masterFile{};
    selectDirectory(kCardTypeUser, 0, masterFile);
    if (selectFile(kUserCardSlot, 0, nullptr, 0, masterFile.id()) != 0 ||
        authenticateUserCard(0x86, 0x83, 0, 1, keyMissing) != 0 ||
        writeUserFile(file, masterFile.id()) != 0) {
        return 1;
    }
    copyBytes(user.lastLog, record, sizeof user.lastLog);
    return 0;
}

uint8_t writeBalanceCertificate(uint16_t reference)
{
    UserCardImages &user = userCardImagesForUpdate();
    CardDirectory application{};
    selectDirectory(kCardTypeUser, 1, application);
    CardFileDescriptor file{};
    describeFile(kCardTypeUser, 1, kUserCertificateFile, file);
    copyBytes(file.data, user.certificate, 8);
    writeBigEndian(file.data, 2, reference);
    bool keyMissing = false;
    if (selectFile(kUserCardSlot, 0, nullptr, 0, application.id()) != 0 ||
        samCertify(user.balance, file.data, &file.data[4]) != 0 ||
        authenticateUserCard(0x8F, 0x8D, 1, 0, keyMissing) != 0 ||
        writeUserFile(file, application.id()) != 0) {
        return 1;
    }
    copyBytes(user.certificate, file.data, sizeof user.certificate);
    user.adjustedOpening = 0;
    return 0;
}

uint8_t loadCard(uint16_t reference, uint32_t amount)
{
    return loadFrom(LoadStart::LogRecord, reference, amount);
}

CardBeforeGrant cardBeforeGrant(uint16_t reference, uint32_t amount)
{
    const UserCardImages &user = userCardImages();
    const uint32_t balance = readBigEndian(user.balance, 4);
    if (creditedNotCertified()) {
        const uint32_t credited = readBigEndian(&user.lastLog[12], 3);
        return {credited <= balance ? balance - credited : 0, true};
    }
    return {balance, loggedNotCredited(reference, amount)};
}

uint8_t loadResultOnCard(const LoadOnCard &load, bool samOpen, uint8_t *result)
{
    uint8_t status = 1;
    if ((samOpen || openSam(kSamSlot) == 0) && openUserCard() == 0 &&
        std::memcmp(userCardImages().serial, load.serial, sizeof userCardImages().serial) == 0) {
        const UserCardImages &user = userCardImages();
        const uint32_t balance = readBigEndian(user.balance, 4);
        const bool certified = readBigEndian(user.certificate, 2) == load.granted;
        if (balance == load.balanceBefore + load.amount) {
            *result = certified ? kLoadDone : kLoadCertificateError;
            status = 0;
        } else if (balance == load.balanceBefore && !certified) {
            const bool logged =
                load.loggedBefore || std::memcmp(user.lastLog, load.lastLogBefore, sizeof user.lastLog) != 0;
            *result = logged ? kLoadDebitError : kLoadWriteError;
            status = 0;
        }
    }
    cardPowerOff(kUserCardSlot);
    cardPowerOff(kSamSlot);
    return status;
}

uint8_t applyHostLoad(const uint8_t *answer, uint16_t length)
{
    uint8_t result = kLoadInvalid;
    if (answer != nullptr && length >= kHostLoadAnswerSize) {
        const UserCardImages &user = userCardImages();
        uint16_t reference = getU16(answer);
        uint32_t amount = getU32(&answer[2]);
        copyBytes(hostLoadField, &answer[6], sizeof hostLoadField);
        uint32_t balance = readBigEndian(user.balance, 4);
        uint32_t lastAmount = readBigEndian(&user.lastLog[12], 3);
        // A credited, uncertified card is finished by a grant of the amount
        // it holds (the grant offered again, or one that stands for it under
        // another reference): only the certificate is written. A grant of
        // another amount would certify a credit the host never granted, and
        // is refused.
        const bool credited = creditedNotCertified();
        const LoadStart start = credited                               ? LoadStart::Certificate
                                : loggedNotCredited(reference, amount) ? LoadStart::Credit
                                                                       : LoadStart::LogRecord;
        if (reference <= readBigEndian(user.certificate, 2)) {
            result = kLoadNothingToLoad;
        } else if (amount == 0 || amount > kLargestLoggedAmount || (credited && amount != lastAmount) ||
                   (!credited && amount > 0xFFFFFFFFu - balance)) {
            result = kLoadInvalid;
        } else {
            showAmountLine("Recarga R$ %lu,%02lu", amount);
            ReaderSession session(kReaderStateCardOperation);
            session.endIn(kReaderStateIdle);
            // A credited card's balance holds this load's amount already.
            LoadOnCard load{reference, amount, credited ? balance - amount : balance,
                            {},        {},     start != LoadStart::LogRecord};
            copyBytes(load.lastLogBefore, user.lastLog, sizeof load.lastLogBefore);
            copyBytes(load.serial, user.serial, sizeof load.serial);
            loadWriteSent = false;
            result = loadFrom(start, reference, amount);
            // A step the card did not confirm (refused, or answered after
            // the deadline: the card may have taken it all the same) after
            // a write went out: the outcome is what the card holds.
            if (result != kLoadDone && loadWriteSent) {
                wipeBytes(hostLoadField, sizeof hostLoadField);
                cardPowerOff(kUserCardSlot);
                if (loadResultOnCard(load, true, &result) != 0) {
                    result = kLoadOutcomeUnknown;
                }
            }
        }
    }
    wipeBytes(hostLoadField, sizeof hostLoadField);
    cardPowerOff(kSamSlot);
    cardPowerOff(kUserCardSlot);
    showLoadResult(result);
    return result;
}

void showLoadResult(uint8_t code)
{
    static const char *const lines[][2] = {
        {"TRANSACAO", "CONCLUIDA"},
        {"CARTAO SEM VALOR", "PARA RECARGA"},
        {"CARTAO", "INVALIDO"},
        {"ERRO DE LEITURA", "DO CARTAO"},
        {"ERRO DE ESCRITA", "NO CARTAO"},
        {"OPERACAO", "CANCELADA"},
        {"NAO EXISTE", "RECARGA "},
        {"ERRO AO DEBITAR ", " SALDO "},
        {" ERRO DEBITO  NAO ", " FINALIZADO "},
        {" RECARGA INVALIDA ", " "},
        {"ERRO AO CREDITAR ", "SALDO "},
    };
    // A failed certificate or SAM step left the card unwritten or
    // uncertified: the operator sees a write error. A missing card key was
    // reported when it happened.
    if (code == kLoadCertificateError || code == kLoadStepFailed) {
        code = kLoadWriteError;
    }
    if (code < sizeof lines / sizeof lines[0]) {
        showMessage(lines[code][0], lines[code][1], 2000);
    }
}

uint8_t readUserCardBalance(UserCardBalance &card)
{
    ReaderSession session(kReaderStateCardOperation);
    showLine(2, 0, "Aguarde...");
    if (openUserCard() != 0) {
        return 1;
    }
    UserCardImages &user = userCardImagesForUpdate();
    uint32_t cardNumber = readBigEndian(user.holder, 4);
    uint16_t holderValue = static_cast<uint16_t>(readBigEndian(&user.holder[4], 2));
    uint16_t reference = static_cast<uint16_t>(readBigEndian(user.certificate, 2));
    CardFileDescriptor counter{};
    uint8_t status = describeFile(kCardTypeUser, 1, kUserBalanceFile, counter);
    CardDirectory application{};
    selectDirectory(kCardTypeUser, 1, application);
    if (status != 0 || readFile(kUserCardSlot, counter, application.id(), 1, 1) != 0) {
        showLoadResult(kLoadReadError);
        return 1;
    }
    copyBytes(user.balance, counter.data, sizeof user.balance);
    uint32_t balance = readBigEndian(user.balance, 4);
    showAmountLine("Saldo R$ %lu,%02lu     ", balance);
    operatorPause(2000);
    card = UserCardBalance{cardNumber, holderValue, balance, user.serial, reference};
    return 0;
}

uint8_t collectUserLog(uint8_t *payload, uint16_t &length, uint16_t &next, uint16_t &blockCount)
{
    ReaderSession session(kReaderStateCardOperation);
    showLine(2, 0, "Aguarde...");
    showLine(2, 0, "Nao Retire o Cartao ");
    length = 0;
    fillBytes(payload, 0, kLogPayloadCapacity);
    const UserCardImages &user = userCardImages();
    uint16_t sequence = static_cast<uint16_t>(readBigEndian(&user.certificate[2], 2));
    CardDirectory masterFile{};
    selectDirectory(kCardTypeUser, 0, masterFile);
    uint16_t entries = 0;
    uint16_t n = next;
    for (; n >= 1 && n < next + kUserLogRecordsPerUpload && n <= kUserLogRecordsPerUpload; ++n) {
        CardFileDescriptor file{};
        describeFile(kCardTypeUser, 0, kUserLogFile, file);
        if (readFile(kUserCardSlot, file, masterFile.id(), 1, static_cast<uint8_t>(n)) != 0) {
            // A card whose log holds fewer records has told where it ends.
            if (lastStatusWord() == kRecordNotFound) {
                break;
            }
            return kLogFailed;
        }
        // A debit counted past the card's own sequence was never the card's:
        // it is skipped, and the walk goes on.
        if (readBigEndian(&file.data[10], 2) > sequence) {
            continue;
        }
        if (file.data[15] != kDebitKind) {
            break;
        }
        putUserEntry(&payload[kLogPayloadHeader + kLogEntrySize * entries], file.data);
        ++entries;
    }
    if (entries == 0) {
        return kLogNothing;
    }
    next = n;
    ++blockCount;
    putHeader(payload, blockCount, 1, entries);
    length = static_cast<uint16_t>(kLogPayloadHeader + kLogEntrySize * entries);
    return 0;
}

uint8_t collectMasterLog(uint8_t *payload, uint16_t &length, uint16_t &next, uint16_t &blockCount)
{
    ReaderSession session(kReaderStateCardOperation);
    showLine(2, 0, "Nao Retire o Cartao ");
    length = 0;
    fillBytes(payload, 0, kLogPayloadCapacity);
    if (next == 1) {
        if (openMasterCard() != 0) {
            return kLogFailed;
        }
    } else if (master.open == 0 || next == 0) {
        return kLogFailed;
    }
    const uint8_t *total = &samImages().limits[2];  // low byte first
    showAmountLine("SALDO R$ %lu,%02lu", static_cast<uint32_t>(total[0] | total[1] << 8 | total[2] << 16));
    if (master.count == 0) {
        operatorPause(1000);
        showMessage("NAO HA LOG", "PARA ENVIAR", 2000);
        session.enter(kReaderStateIdle);
        showMessage("Retire o", "Cartao", 2000);
        return 0;
    }
    showLine(2, 0, "Enviando Log...     ");
    uint16_t entries = 0;
    uint16_t n = next;
    for (; n < next + kLogEntriesPerBlock && n <= master.held; ++n) {
        uint8_t record[32];
        if (readMasterRecord(n, record) != 0) {
            return kLogFailed;
        }
        putMasterEntry(&payload[kLogPayloadHeader + kLogEntrySize * entries], record);
        ++entries;
    }
    if (entries == 0) {
        // Everything was collected; the counters wait for masterLogDone.
        cardPowerOff(kUserCardSlot);
        return kLogNothing;
    }
    next = n;
    ++blockCount;
    putHeader(payload, blockCount, blocksOf(master.held), entries);
    length = static_cast<uint16_t>(kLogPayloadHeader + kLogEntrySize * entries);
    return 0;
}

uint8_t masterLogDone(uint16_t blocksSent)
{
    if (master.open == 0) {
        return kLogFailed;
    }
    if (blocksSent < blocksOf(master.held)) {
        return 1;
    }
    master.open = 0;
    return resetSamLog(kUserCardSlot) == 0 ? 0 : kLogFailed;
}

uint8_t resetSamLog(uint8_t slot)
{
    CardDirectory application{};
    selectDirectory(kCardTypeSam, 1, application);
    for (uint16_t attempt = 0; attempt < kResetAttempts; ++attempt) {
        CardFileDescriptor file{};
        describeFile(kCardTypeSam, 1, kSamLimitsFile, file);
        if (verifyCode(slot, application.id(), 0x96) != 0 ||
            readFile(slot, file, application.id(), 0, 0) != 0) {
            continue;
        }
        // Bytes 0-2 are not counters: they go back as they were read.
        fillBytes(&file.data[3], 0, 5);
        if (writeFile(slot, file, application.id(), 0, 0) == 0) {
            fillBytes(samImagesForUpdate().limits, 0, sizeof samImages().limits);
            return 0;
        }
    }
    return 1;
}
