// Writing a recharge onto the card read before, in an order that always leaves a consistent copy.

#include "transit/recharge.h"

#include "library/bytes.h"
#include "library/console.h"
#include "reader/commands.h"
#include "transit/card_read.h"
#include "transit/card_session.h"

#include <cstring>

namespace {

constexpr uint8_t kWriteKeySelector = 1;

struct PurseLayout {
    uint8_t firstSector;
    uint8_t firstData;
    uint8_t firstValue;
    uint8_t firstValueCopy;
    uint8_t secondSector;
    uint8_t secondData;
    uint8_t secondValue;
    uint8_t secondValueCopy;
    uint8_t checkWhich;         // checkPurse's argument for the 'S' block
    uint8_t authFailure;        // key or authentication of either sector
    uint8_t firstValueFailure;  // writing the first sector's value block
    uint8_t firstDataFailure;   // writing the first sector's data block
};

constexpr PurseLayout kPurse1 = {
    5, 20, 21, 22, 6, 24, 25, 26, 0, kRechargePurse1Auth, kRechargeWriteBlock21, kRechargeWriteBlock20};
constexpr PurseLayout kPurse2 = {7,
                                 28,
                                 29,
                                 30,
                                 8,
                                 32,
                                 33,
                                 34,
                                 kCheckPurse2,
                                 kRechargePurse2Auth,
                                 kRechargeWritePurseValue,
                                 kRechargeWritePurseData};

const PurseLayout &layoutOf(RechargePurse purse)
{
    return purse == RechargePurse::Purse2 ? kPurse2 : kPurse1;
}

// Where one pass of the write phase puts its writes. Card: to the card.
// Plan: into a list, in the order the card would get them, each one taken
// as done. Compare: against the card as read back, a write done when the
// card holds its content already. The same code walks the writes in all
// three, so a plan and a reading of what a cut-off write left follow the
// order the card gets its writes in.
enum class WriteMode : uint8_t { Card, Plan, Compare };
struct WritePass {
    WriteMode mode = WriteMode::Card;
    RechargePlan *planMade = nullptr;        // Plan: filled
    const RechargePlan *planHeld = nullptr;  // Compare: what each write puts
    const CardData *cardAsRead = nullptr;    // Compare: the card as it is
    bool writeUnconfirmed = false;           // Card: a write the reader did not confirm
};

// A write whose answer was lost or came after the deadline may have
// reached the card all the same: the card, whose sector is still open, is
// asked what the block holds. After a write the card refused, the read
// fails or finds the block as it was.
bool blockHolds(uint8_t block, const uint8_t *content)
{
    uint8_t held[kCardBlockSize] = {};
    return readBlock(block, held) == 0 && std::memcmp(held, content, kCardBlockSize) == 0;
}

// One block write of the write phase, as the pass takes it.
uint8_t putBlock(WritePass &pass, uint8_t block, const uint8_t *content)
{
    switch (pass.mode) {
    case WriteMode::Card: {
        uint8_t status = writeBlock(block, content);
        if (status != 0 && blockHolds(block, content)) {
            status = 0;
        }
        pass.writeUnconfirmed = pass.writeUnconfirmed || status != 0;
        return status;
    }
    case WriteMode::Plan: {
        RechargePlan &plan = *pass.planMade;
        if (plan.count >= kRechargeMostWrites) {
            return 1;
        }
        plan.blocks[plan.count] = block;
        copyBytes(plan.contents[plan.count], content, kCardBlockSize);
        ++plan.count;
        return 0;
    }
    case WriteMode::Compare:
        // Found by its number: a write not held ends its sector's walk, so
        // the writes after it in the plan are not all met.
        for (uint8_t at = 0; at < pass.planHeld->count; ++at) {
            if (pass.planHeld->blocks[at] == block) {
                return std::memcmp(cardBlock(*pass.cardAsRead, block), pass.planHeld->contents[at],
                                   kCardBlockSize) == 0
                           ? 0
                           : 1;
            }
        }
        return 1;
    }
    return 1;
}

void showLines(const char *first, const char *second)
{
    showLine(1, 2, first);
    showLine(2, 2, second);
}

// Each module check of the merged data follows a read-key request whose
// answer is not needed: the key in it is wiped at once.
void requestUnusedReadKey(uint32_t serial)
{
    ModuleAnswer unused;
    requestCardKey(1, kKeyModeReadKey, serial, &unused);
    wipeBytes(unused.bytes.data(), unused.bytes.size());
}

uint8_t checkMergedData(RechargePurse purse, uint32_t serial)
{
    requestUnusedReadKey(serial);
    uint8_t status = checkIssueBlock();
    if (status != 0) {
        return status;
    }
    requestUnusedReadKey(serial);
    status = checkMainRecord();
    if (status != 0) {
        return status;
    }
    if (purse != RechargePurse::None) {
        requestUnusedReadKey(serial);
        status = checkPurse(layoutOf(purse).checkWhich);
        if (status != 0) {
            return status;
        }
    }
    requestUnusedReadKey(serial);
    return checkRevalidationData();
}

uint8_t openSectorForWriting(const WritePass &pass, const uint8_t *key, uint32_t serial, uint8_t sector)
{
    if (pass.mode != WriteMode::Card) {
        return 0;  // no card is spoken to
    }
    uint8_t status = loadKey(key);
    if (status != 0) {
        return status;
    }
    return authenticateSector(serial, sector, kWriteKeySelector);
}

// Sector 3 holds the main record and sector 4 its copy; both are written the
// same way, and only their failure codes differ.
struct RecordSector {
    uint8_t sector;
    uint8_t firstBlock;
    uint8_t authFailure;
    uint8_t blockFailures[3];
};

constexpr RecordSector kMainRecord = {
    3, 12, kRechargeSector3Auth, {kRechargeWriteBlock12, kRechargeWriteBlock13, kRechargeWriteBlock14}};
constexpr RecordSector kMainRecordCopy = {
    4, 16, kRechargeSector4Auth, {kRechargeWriteBlock12, kRechargeWriteBlock13, kRechargeWriteBlock18}};

uint8_t writeRecordSector(WritePass &pass, const RecordSector &target, const uint8_t *writeKey,
                          uint32_t serial)
{
    const CardData &data = cardData();
    if (openSectorForWriting(pass, writeKey, serial, target.sector) != 0) {
        return target.authFailure;
    }
    for (uint8_t index = 0; index < 3; ++index) {
        uint8_t block = static_cast<uint8_t>(target.firstBlock + index);
        if (putBlock(pass, block, cardBlock(data, block)) != 0) {
            return target.blockFailures[index];
        }
    }
    return 0;
}

// The value block, then its copy, then the data block. A failed copy does
// not stop the data block (the value block already holds the new value), but
// it is recorded under the value block's code in *recorded, when nothing was
// recorded before: a card left with a stale copy is not a recharge done.
uint8_t writePurseSector(WritePass &pass, const uint8_t *purseKey, uint32_t serial, uint8_t sector,
                         uint8_t dataBlock, uint8_t valueBlock, uint8_t valueCopyBlock, uint8_t authFailure,
                         uint8_t valueFailure, uint8_t dataFailure, uint8_t *recorded)
{
    const CardData &data = cardData();
    if (openSectorForWriting(pass, purseKey, serial, sector) != 0) {
        return authFailure;
    }
    if (putBlock(pass, valueBlock, cardBlock(data, valueBlock)) != 0) {
        return valueFailure;
    }
    if (putBlock(pass, valueCopyBlock, cardBlock(data, valueBlock)) != 0 && *recorded == 0) {
        *recorded = valueFailure;
    }
    if (putBlock(pass, dataBlock, cardBlock(data, dataBlock)) != 0) {
        return dataFailure;
    }
    return 0;
}

uint8_t writePurse(WritePass &pass, const PurseLayout &purse, const uint8_t *purseKey, bool shift,
                   uint32_t serial, uint8_t *recorded)
{
    if (shift) {
        uint8_t status = writePurseSector(pass, purseKey, serial, purse.firstSector, purse.firstData,
                                          purse.firstValue, purse.firstValueCopy, purse.authFailure,
                                          purse.firstValueFailure, purse.firstDataFailure, recorded);
        if (status != 0) {
            return status;
        }
    }
    return writePurseSector(pass, purseKey, serial, purse.secondSector, purse.secondData, purse.secondValue,
                            purse.secondValueCopy, purse.authFailure, kRechargeWritePurseValue,
                            kRechargeWritePurseData, recorded);
}

}  // namespace

RechargePurse purseForSelector(uint8_t selector)
{
    switch (selector) {
    case 3:
    case 1:
        return RechargePurse::Purse1;
    case 5:
    case 2:
        return RechargePurse::Purse2;
    default:
        return RechargePurse::None;
    }
}

RechargePurse mergeRechargeData(const uint8_t *recharge, CardData &data)
{
    RechargePurse purse = purseForSelector(recharge[kRechargeSelectorOffset]);
    bool shift = recharge[kRechargeShiftFlagOffset] == 1;
    const PurseLayout &layout = layoutOf(purse);

    if (shift && purse != RechargePurse::None) {
        // The purse's current value and data move to its first sector; the
        // address bytes 12 to 15 of the value blocks stay where they are.
        copyBytes(cardBlock(data, layout.firstValue), cardBlock(data, layout.secondValue), 12);
        copyBytes(cardBlock(data, layout.firstData), cardBlock(data, layout.secondData), kCardBlockSize);
        fillBytes(cardBlock(data, layout.secondValue), 0, 12);
        fillBytes(cardBlock(data, layout.secondData), 0, kCardBlockSize);
    }

    Sector3Record record{};
    copyBytes(record.data(), recharge + kRechargeRecordOffset, kSector3RecordSize);
    unpackSector3(record, data);
    putU16(cardBlock(data, 14) + 14, cardCrc16(cardBlock(data, 12), kMainRecordCrcSpan));

    if (purse != RechargePurse::None) {
        copyBytes(cardBlock(data, layout.secondData), recharge + kRechargePurseDataOffset, kCardBlockSize);
        // The value block layout: value, inverted value, value, address
        // bytes kept as read.
        uint8_t *value = cardBlock(data, layout.secondValue);
        for (int index = 0; index < 4; ++index) {
            value[8 + index] = value[index];
            value[4 + index] = static_cast<uint8_t>(255 - value[index]);
        }
    }

    for (uint8_t block = 0; block < 3; ++block) {
        copyBytes(cardBlock(data, static_cast<uint8_t>(16 + block)),
                  cardBlock(data, static_cast<uint8_t>(12 + block)), kCardBlockSize);
    }
    return purse;
}

namespace {

// The write phase: the main record, its copy, the purse. A failure in the
// main record ends the recharge; one in its copy is only recorded, and the
// purse is still written, since sector 3 already holds the new record.
uint8_t writeNewContent(WritePass &pass, RechargePurse purse, bool shift, const uint8_t *writeKey,
                        const uint8_t *purseKey, uint32_t serial)
{
    uint8_t status = writeRecordSector(pass, kMainRecord, writeKey, serial);
    if (status != 0) {
        return status;
    }
    uint8_t recorded = writeRecordSector(pass, kMainRecordCopy, writeKey, serial);
    if (purse == RechargePurse::None) {
        return recorded;
    }
    status = writePurse(pass, layoutOf(purse), purseKey, shift, serial, &recorded);
    return status != 0 ? status : recorded;
}

}  // namespace

uint8_t prepareRecharge(const uint8_t *recharge, uint32_t expectedSerial, PreparedRecharge &prepared)
{
    prepared.serial = 0;
    prepared.plan = RechargePlan{};
    uint8_t *writeKey = prepared.writeKey;
    pingModule();

    uint32_t serial = 0;
    if (detectCard(&serial) != 0) {
        showLines("Sem Cartao", "no Leitor");
        return kRechargeNoCard;
    }
    if (fetchCardKeys(serial) != 0) {
        showLines("Erro lendo", "Cartao");
        return kRechargeReadFailed;
    }
    if (serial != expectedSerial) {
        showLines("Cartao", "Foi Trocado");
        return kRechargeCardSwapped;
    }
    if (readCardSectors(serial) != 0) {
        showLines("Erro lendo", "Cartao");
        return kRechargeReadFailed;
    }

    // The 'U' record carries a value for both purses and the module checks
    // it as sent, but only the selected purse's value block is written; the
    // other keeps its value as read, and the balances reported after the
    // recharge must say so.
    std::array<uint8_t, 4> value25AsRead{};
    std::array<uint8_t, 4> value33AsRead{};
    copyBytes(value25AsRead.data(), cardBlock(cardData(), 25), 4);
    copyBytes(value33AsRead.data(), cardBlock(cardData(), 33), 4);

    RechargePurse purse = mergeRechargeData(recharge, cardData());
    bool shift = recharge[kRechargeShiftFlagOffset] == 1;

    uint8_t moduleSerial[4] = {};
    readModuleSerial(moduleSerial);
    ModuleAnswer keyAnswer;
    uint8_t keyStatus = requestCardKey(1, kKeyModeWriteKey, serial, &keyAnswer);
    if (keyStatus == 0) {
        copyBytes(writeKey, &keyAnswer.bytes[kModuleAnswerDataOffset], kCardKeyLength);
    }
    wipeBytes(keyAnswer.bytes.data(), keyAnswer.bytes.size());
    if (keyStatus != 0) {
        return kRechargeWriteKey;
    }

    uint8_t status = checkMergedData(purse, serial);
    if (status != 0) {
        showMessage("Erro na Leitura", "do Cartao", 3000);
        return status;
    }
    // Nothing has been written to the card up to here. Where no value block
    // is to be written, the value goes back to the one read.
    if (purse != RechargePurse::Purse1) {
        copyBytes(cardBlock(cardData(), 25), value25AsRead.data(), 4);
    }
    if (purse != RechargePurse::Purse2) {
        copyBytes(cardBlock(cardData(), 33), value33AsRead.data(), 4);
    }

    // The card's new content, write by write: for the one who must be able
    // to tell afterwards what a write cut off left on the card, and for the
    // read-back after an unconfirmed write.
    RechargePlan &plan = prepared.plan;
    plan.purse = purse;
    plan.shift = shift;
    WritePass planning{.mode = WriteMode::Plan, .planMade = &plan};
    writeNewContent(planning, purse, shift, writeKey, nullptr, serial);
    prepared.serial = serial;
    return 0;
}

uint8_t writePreparedRecharge(const uint8_t *recharge, PreparedRecharge &prepared, bool *cardUnread)
{
    if (cardUnread != nullptr) {
        *cardUnread = false;
    }
    const RechargePlan &plan = prepared.plan;
    const RechargePurse purse = plan.purse;
    const uint32_t serial = prepared.serial;
    pingModule();
    showMessage("Efetuando", "a Recarga", 2000);

    WritePass writing{.mode = WriteMode::Card};
    uint8_t status = writeNewContent(writing, purse, plan.shift, prepared.writeKey,
                                     recharge + kRechargePurseKeyOffset, serial);
    // A write the reader did not confirm may still be on the card (its
    // answer came after the deadline, or the reader failed after the card
    // took it): the outcome is what the card holds, read back.
    if (status != 0 && writing.writeUnconfirmed) {
        uint8_t held = status;
        if (rechargeResultOnCard(plan, serial, &held) == 0) {
            status = held;
        } else if (cardUnread != nullptr) {
            *cardUnread = true;
        }
    }
    // A write that failed on the way (the main record's copy, a value copy)
    // is reported for either purse: the host must not take the card for
    // fully written when it is not.
    if (status == 0 && purse == RechargePurse::Purse2) {
        showMessage("Recarga", "Efetuada", 2000);
    }
    wipeBytes(prepared.writeKey, sizeof prepared.writeKey);
    return status;
}

PreparedRecharge::~PreparedRecharge()
{
    wipeBytes(writeKey, sizeof writeKey);
}

uint8_t rechargeCard(const uint8_t *recharge, uint32_t expectedSerial, bool *cardUnread)
{
    if (cardUnread != nullptr) {
        *cardUnread = false;
    }
    CardSession session(kReaderStateCardOperation);
    PreparedRecharge prepared;
    const uint8_t status = prepareRecharge(recharge, expectedSerial, prepared);
    return status != 0 ? status : writePreparedRecharge(recharge, prepared, cardUnread);
}

RechargeCredit rechargeCreditOf(uint8_t status)
{
    switch (status) {
    case 0:
    case kRechargeSector4Auth:
    case kRechargeWriteBlock18:
    case kRechargeWritePurseData:
        return RechargeCredit::OnCard;
    case kRechargeWriteBlock12:
    case kRechargeWriteBlock13:
        return RechargeCredit::CannotTell;
    default:
        return RechargeCredit::NotOnCard;
    }
}

uint8_t rechargeResultOnCard(const RechargePlan &plan, uint32_t expectedSerial, uint8_t *result)
{
    CardSession session(kReaderStateCardOperation);
    pingModule();
    uint32_t serial = 0;
    uint8_t status = detectCard(&serial);
    if (status == 0 && serial != expectedSerial) {
        status = kRechargeCardSwapped;
    }
    if (status == 0) {
        status = fetchCardKeys(serial);
    }
    if (status == 0) {
        status = readCardSectors(serial);
    }
    if (status == 0) {
        WritePass comparing{.mode = WriteMode::Compare, .planHeld = &plan, .cardAsRead = &cardData()};
        *result = writeNewContent(comparing, plan.purse, plan.shift, nullptr, nullptr, serial);
    }
    return status;
}
