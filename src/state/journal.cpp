// The journal's record, its file and its changes. Every change is made on a
// copy of the record, written whole (state_file.h) and only then taken as
// the journal: what the file says is what the terminal goes on from.
#include "state/journal.h"

#include "library/bytes.h"
#include "state/state_fault.h"
#include "state/state_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint8_t kMagic[4] = {'V', 'M', 'X', 'J'};
constexpr uint16_t kVersionOffset = 4;
// Bytes 6 and 7, between this count and the owed places at 8, are reserved: they are written as
// zero and not looked at when read.
constexpr uint16_t kOwedCountOffset = 5;
constexpr uint16_t kOwedOffset = 8;

// Where each version keeps its fields (journal.h); version 2 is written.
struct Layout {
    uint8_t version;
    uint16_t fileSize;
    uint16_t owedSize;  // the terminal code at 8 within, when it has one
    bool keepsTerminals;
    uint16_t saleOffset;      // phase, type, confirmed type, result, sequence, amount, product
    // Counted from the start of the sale, not of the file. It is 16 in version 1 and 20 in version
    // 2, because version 2 puts the sale's four-byte terminal code in front of the serial.
    uint16_t serialOffset;    // in the sale; the detail's length follows it
    uint16_t detailCapacity;  // the detail follows its length
    uint16_t checkOffset;
    SalePhase lastPhase;
};
constexpr Layout kVersion1 = {.version = 1,
                              .fileSize = kJournalVersion1FileSize,
                              .owedSize = 8,
                              .keepsTerminals = false,
                              .saleOffset = 40,
                              .serialOffset = 16,
                              .detailCapacity = 224,
                              .checkOffset = 292,
                              .lastPhase = SalePhase::Printing};
constexpr Layout kVersion2 = {.version = 2,
                              .fileSize = kJournalFileSize,
                              .owedSize = 12,
                              .keepsTerminals = true,
                              .saleOffset = 56,
                              .serialOffset = 20,
                              .detailCapacity = kJournalDetailCapacity,
                              .checkOffset = 1288,
                              .lastPhase = SalePhase::Receipt};

// Each layout is told by its own size and version byte together, so the order here decides
// nothing. A further version needs its entry here to be readable, and its own set of the asserts
// below.
constexpr const Layout *kLayouts[] = {&kVersion1, &kVersion2};

// The sale's start, its fields up to the serial, the serial, then two bytes of detail length.
// Version 1 gives 40 + 16 + 8 + 2 = 66, version 2 gives 56 + 20 + 8 + 2 = 86.
constexpr uint16_t detailOffset(const Layout &layout)
{
    return static_cast<uint16_t>(layout.saleOffset + layout.serialOffset + kJournalSerialSize + 2);
}
// These tie the numbers written by hand to the capacities in the header: for version 2, 8 + 4 * 12
// = 56, then 86 + 1200 + 2 = 1288, then 1288 + 4 = 1292. Changing the count of owed places or the
// detail capacity stops the build here, instead of silently moving fields in files already on a
// disk.
static_assert(kVersion1.saleOffset == kOwedOffset + kJournalOwedCapacity * kVersion1.owedSize);
static_assert(kVersion2.saleOffset == kOwedOffset + kJournalOwedCapacity * kVersion2.owedSize);
static_assert(detailOffset(kVersion1) + kVersion1.detailCapacity + 2 == kVersion1.checkOffset);
static_assert(detailOffset(kVersion2) + kVersion2.detailCapacity + 2 == kVersion2.checkOffset);
static_assert(kVersion1.checkOffset + 4 == kVersion1.fileSize);
static_assert(kVersion2.checkOffset + 4 == kVersion2.fileSize);

constexpr size_t kPathCapacity = 256;

JournalRecord journal;
// While this is false, changes still succeed but stay in memory. Only openJournal sets it.
bool kept = false;
char journalPath[kPathCapacity];

// CRC-32 as Ethernet and zip have it (reflected, polynomial 0xEDB88320).
uint32_t crc32(const uint8_t *bytes, size_t count)
{
    // Starting from all ones and inverting at the end is part of this CRC, so that leading zero
    // bytes change the result. Files already written depend on both.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t index = 0; index < count; ++index) {
        crc ^= bytes[index];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return ~crc;
}

// ---- the stop for tests -----------------------------------------------------

// How many writes of each step reached the disk since the journal was
// opened.
struct StepCount {
    const char *name;
    unsigned count;
};
// The names must match the step strings given to commit, letter for letter. A step that is not
// listed, such as "open", "assign" or "forget", is written like the others but not counted.
StepCount stepCounts[] = {{"sale", 0},  {"card", 0}, {"printing", 0}, {"outcome", 0},
                          {"taken", 0}, {"end", 0},  {"done", 0},     {"printed", 0}};

// VELMORANDIX_JOURNAL_KILL=STEP[@TYPE][:N]: true when this write is the one
// named.
bool askedToStopAt(const char *step, uint8_t type, unsigned countOfStep, unsigned countOfType)
{
    return journalStepNamed(std::getenv("VELMORANDIX_JOURNAL_KILL"), step, type, countOfStep, countOfType);
}

// Counts of each step by message type, for STEP@TYPE.
unsigned stepTypeCounts[sizeof stepCounts / sizeof stepCounts[0]][256];

// The step's place in stepCounts, or -1 for a write that is no step (the
// journal opened, forgotten).
int stepIndex(const char *step)
{
    for (size_t index = 0; index < sizeof stepCounts / sizeof stepCounts[0]; ++index) {
        if (std::strcmp(stepCounts[index].name, step) == 0) {
            return static_cast<int>(index);
        }
    }
    return -1;
}

void stepReached(const char *step, uint8_t type)
{
    const int index = stepIndex(step);
    if (index < 0) {
        return;
    }
    // Counted before the comparison, so the first write of a step is number 1. The type is a
    // single byte and so always fits the 256 columns.
    const unsigned ofStep = ++stepCounts[index].count;
    const unsigned ofType = ++stepTypeCounts[index][type];
    if (askedToStopAt(step, type, ofStep, ofType)) {
        endProcessAbruptly();
    }
}

// ---- writing ----------------------------------------------------------------

// Makes changed the journal: on the disk first once a file is kept.
uint8_t commit(const JournalRecord &changed, const char *step, uint8_t type)
{
    // With no file kept there is nothing to fail: the change is taken in memory and 0 is returned.
    uint8_t status = 0;
    if (kept) {
        uint8_t file[kJournalFileSize];
        serialiseJournal(changed, file);
        // Which write of its step this is, for a test's fault (state_fault.h).
        const int index = stepIndex(step);
        // The counters move only once a write has reached the disk, so the write about to be tried
        // is one more than the count: after two "sale" writes this one is the third. A write that
        // fails does not use up its number, and the next try has the same one.
        stateFaultDuring(step, type, index < 0 ? 1 : stepCounts[index].count + 1,
                         index < 0 ? 1 : stepTypeCounts[index][type] + 1);
        status = replaceFileWhole(journalPath, file, sizeof file);
        stateFaultDuring(nullptr, 0, 0, 0);
    }
    // Taken even when the write failed: the terminal goes on from the change in memory while the
    // file keeps its previous record, and the status of 1 tells the caller so. The next change
    // that is written carries this one to the disk too, since the whole record is written each
    // time.
    journal = changed;
    if (status == 0 && kept) {
        stepReached(step, type);
    }
    return status;
}

bool sameConfirmation(const OwedConfirmation &a, const OwedConfirmation &b)
{
    return a.confirmedType == b.confirmedType && a.result == b.result && a.sequence == b.sequence &&
           a.terminal == b.terminal;
}

// The sale once its outcome is owed: gone, or left to print its receipt.
JournalSale afterOutcomeOwed(const JournalSale &sale)
{
    // Only in phase Done is the detail a receipt. In an earlier phase it is what was needed to
    // read the card back, which has no use once the outcome is owed, so it goes with the sale.
    if (sale.phase == SalePhase::Done && sale.detailLength > 0) {
        JournalSale printing = sale;
        printing.phase = SalePhase::Receipt;
        return printing;
    }
    return JournalSale{};
}

// The confirmation owed, and with endsSale the sale's outcome.
uint8_t owe(const OwedConfirmation &confirmation, bool endsSale)
{
    if (journal.owedCount >= kJournalOwedCapacity) {
        return 1;
    }
    JournalRecord changed = journal;
    changed.owed[changed.owedCount++] = confirmation;
    // A sale in phase Receipt already has its outcome owed and waits only for its printing, so a
    // further confirmation must not remove it. Only journalReceiptPrinted, journalEndSale, a new
    // sale or a forgotten journal does.
    if (endsSale && changed.sale.phase != SalePhase::Receipt) {
        changed.sale = afterOutcomeOwed(changed.sale);
    }
    // Counted under the confirmation's type, which may differ from the sale's message type.
    return commit(changed, "outcome", confirmation.confirmedType);
}

const Layout *layoutOf(const uint8_t *file, size_t length)
{
    // The size is compared first, so the version byte is looked at only in a file of a known
    // length. Both must agree: 296 bytes marked version 2 match neither layout.
    for (const Layout *layout : kLayouts) {
        if (length == layout->fileSize && file[kVersionOffset] == layout->version) {
            return layout;
        }
    }
    return nullptr;
}

}  // namespace

void serialiseJournal(const JournalRecord &record, uint8_t (&file)[kJournalFileSize])
{
    const Layout &layout = kVersion2;
    // Reserved bytes, unused owed places and the tail of a short detail all come out as zero, so
    // equal records give equal files and nothing left on the stack reaches the disk.
    std::memset(file, 0, sizeof file);
    std::memcpy(file, kMagic, sizeof kMagic);
    file[kVersionOffset] = layout.version;
    file[kOwedCountOffset] = record.owedCount;
    for (uint8_t index = 0; index < kJournalOwedCapacity && index < record.owedCount; ++index) {
        uint8_t *owed = file + kOwedOffset + index * layout.owedSize;
        owed[0] = record.owed[index].confirmedType;
        owed[1] = record.owed[index].result;
        putU32(owed + 4, record.owed[index].sequence);
        putU32(owed + 8, record.owed[index].terminal);
    }
    const JournalSale &sale = record.sale;
    uint8_t *at = file + layout.saleOffset;
    // With no sale, the whole block stays zero, and a zero phase byte reads back as None.
    if (sale.phase != SalePhase::None) {
        at[0] = static_cast<uint8_t>(sale.phase);
        at[1] = sale.type;
        at[2] = sale.confirmedType;
        at[3] = sale.unfinishedResult;
        putU32(at + 4, sale.sequence);
        putU32(at + 8, sale.amount);
        putU32(at + 12, sale.product);
        putU32(at + 16, sale.terminal);
        std::memcpy(at + layout.serialOffset, sale.cardSerial, kJournalSerialSize);
        // A length beyond the capacity is written as 0, with no detail, so that the copy stays
        // inside the file and parseJournal still accepts the result.
        const uint16_t length = sale.detailLength <= layout.detailCapacity ? sale.detailLength : 0;
        putU16(at + layout.serialOffset + kJournalSerialSize, length);
        std::memcpy(file + detailOffset(layout), sale.detail, length);
    }
    // Last, because it covers every byte before it, the reserved ones included.
    putU32(file + layout.checkOffset, crc32(file, layout.checkOffset));
}

bool parseJournal(const uint8_t *file, size_t length, JournalRecord &record)
{
    // The length is tested before the magic is compared, so a file shorter than five bytes is
    // refused without reading past its end.
    if (file == nullptr || length < sizeof kMagic + 1 || std::memcmp(file, kMagic, sizeof kMagic) != 0) {
        return false;
    }
    const Layout *found = layoutOf(file, length);
    if (found == nullptr) {
        return false;
    }
    const Layout &layout = *found;
    if (getU32(file + layout.checkOffset) != crc32(file, layout.checkOffset)) {
        return false;
    }
    const uint8_t owedCount = file[kOwedCountOffset];
    const uint8_t *at = file + layout.saleOffset;
    const uint8_t phase = at[0];
    const uint8_t lastPhase = static_cast<uint8_t>(layout.lastPhase);
    const uint16_t detailLength = getU16(at + layout.serialOffset + kJournalSerialSize);
    // A matching CRC shows only that the bytes are those written, so the ranges are checked as
    // well before they serve as loop bounds, an enum value and a copy length. The limits are those
    // of the version found: phase 4 is accepted in version 2 and refused in version 1, whose last
    // phase is 3.
    if (owedCount > kJournalOwedCapacity || phase > lastPhase || detailLength > layout.detailCapacity) {
        return false;
    }
    // Filled apart and copied to record only at the end, so that a refusal leaves the caller's
    // record as it was.
    JournalRecord parsed;
    parsed.owedCount = owedCount;
    for (uint8_t index = 0; index < owedCount; ++index) {
        const uint8_t *owed = file + kOwedOffset + index * layout.owedSize;
        parsed.owed[index] =
            OwedConfirmation{owed[0], owed[1], getU32(owed + 4),
                             layout.keepsTerminals ? getU32(owed + 8) : kJournalTerminalUnknown};
    }
    JournalSale &sale = parsed.sale;
    sale.phase = static_cast<SalePhase>(phase);
    // When the phase is None, whatever else the sale's bytes hold is ignored and the defaults
    // stand, the unknown terminal code among them.
    if (sale.phase != SalePhase::None) {
        sale.type = at[1];
        sale.confirmedType = at[2];
        sale.unfinishedResult = at[3];
        sale.sequence = getU32(at + 4);
        sale.amount = getU32(at + 8);
        sale.product = getU32(at + 12);
        if (layout.keepsTerminals) {
            sale.terminal = getU32(at + 16);
        }
        std::memcpy(sale.cardSerial, at + layout.serialOffset, kJournalSerialSize);
        sale.detailLength = detailLength;
        std::memcpy(sale.detail, file + detailOffset(layout), detailLength);
    }
    record = parsed;
    return true;
}

JournalOpening openJournal(const char *path, char *asideName, size_t asideSize)
{
    for (StepCount &step : stepCounts) {
        step.count = 0;
    }
    std::memset(stepTypeCounts, 0, sizeof stepTypeCounts);
    kept = false;
    journal = JournalRecord();
    if (asideName != nullptr && asideSize > 0) {
        asideName[0] = '\0';
    }
    const int pathLength = std::snprintf(journalPath, sizeof journalPath, "%s", path);
    // snprintf returns the length the whole path would need, so a path of 256 characters or more
    // is refused rather than cut short, which would name another file.
    if (pathLength < 0 || static_cast<size_t>(pathLength) >= sizeof journalPath) {
        return JournalOpening::Unusable;
    }
    // Before the file is read: what another terminal owes is not this one's
    // to settle, nor its file this one's to replace.
    switch (holdFolderLock(journalPath)) {
    case FolderLock::Held:
        break;
    case FolderLock::HeldElsewhere:
        return JournalOpening::HeldElsewhere;
    case FolderLock::Failed:
        return JournalOpening::Unusable;
    }
    // One byte more than a record, so that a longer file is told too.
    uint8_t file[kJournalFileSize + 1];
    size_t length = 0;
    stateFaultDuring("open", 0, 1, 1);
    const StateFileRead read = readStateFile(journalPath, file, sizeof file, length, asideName, asideSize);
    stateFaultDuring(nullptr, 0, 0, 0);
    if (read == StateFileRead::Unreadable) {
        // Not known to be empty, nor damaged: left as it is for whoever can
        // read it.
        return JournalOpening::Unreadable;
    }
    JournalRecord held;
    JournalOpening opening = JournalOpening::Opened;
    // When there was no file to read, held stays an empty record and the opening counts as Opened.
    if (read == StateFileRead::Read && !parseJournal(file, length, held)) {
        // Damaged: kept for whoever must find out what it held.
        char aside[kPathCapacity + 16];
        bool moved = false;
        // A move that fails, for whatever reason, goes on to the next number. When all 99 fail,
        // the journal is not opened, so the damaged file is not overwritten by the write below.
        for (int number = 1; number <= 99 && !moved; ++number) {
            std::snprintf(aside, sizeof aside, "%s.damaged-%d", journalPath, number);
            moved = moveFileAside(journalPath, aside) == 0;
        }
        if (!moved) {
            return JournalOpening::Unusable;
        }
        if (asideName != nullptr && asideSize > 0) {
            std::snprintf(asideName, asideSize, "%s", aside);
        }
        opening = JournalOpening::SetAside;
        held = JournalRecord();
    }
    // Written back at once, what it held or an empty one: a folder where the
    // journal cannot be kept is known before any sale.
    kept = true;
    if (commit(held, "open", 0) != 0) {
        // commit has already taken held as the journal, so both are put back: what remains is an
        // empty journal in memory.
        kept = false;
        journal = JournalRecord();
        return JournalOpening::Unusable;
    }
    return opening;
}

// The file itself is not touched: what it held is there for the next openJournal.
void closeJournal()
{
    releaseFolderLock();
    kept = false;
    journal = JournalRecord();
}

bool journalKept()
{
    return kept;
}

uint8_t journalRecordSale(const JournalSale &sale)
{
    if (journal.owedCount >= kJournalOwedCapacity) {
        return kJournalNoRoom;
    }
    JournalRecord changed = journal;
    // Replaces whatever sale was held, a receipt not yet printed included, so an earlier sale must
    // be settled before this is called.
    changed.sale = sale;
    // Whatever phase the caller filled in, a new sale starts as Sent.
    changed.sale.phase = SalePhase::Sent;
    if (changed.sale.detailLength > kJournalDetailCapacity) {
        changed.sale.detailLength = 0;
    }
    return commit(changed, "sale", sale.type);
}

uint8_t journalSaleReaches(SalePhase phase, const uint8_t *detail, uint16_t length)
{
    // A sale cannot be taken to None by this way, since ending one belongs to the calls that say
    // why it ended. The length is checked even when detail is nullptr, though it is not used then.
    if (journal.sale.phase == SalePhase::None || phase == SalePhase::None ||
        length > kJournalDetailCapacity) {
        return 1;
    }
    JournalRecord changed = journal;
    changed.sale.phase = phase;
    if (detail != nullptr) {
        // Cleared first, so that nothing of a longer earlier detail stays behind a shorter one.
        std::memset(changed.sale.detail, 0, sizeof changed.sale.detail);
        std::memcpy(changed.sale.detail, detail, length);
        changed.sale.detailLength = length;
    }
    return commit(changed,
                  phase == SalePhase::CardWrite  ? "card"
                  : phase == SalePhase::Printing ? "printing"
                                                 : "sale",
                  changed.sale.type);
}

uint8_t journalEndSale()
{
    if (journal.sale.phase == SalePhase::None) {
        return 0;
    }
    JournalRecord changed = journal;
    // Read before the sale is cleared, as the step is counted under the type of the sale that
    // ended.
    const uint8_t type = changed.sale.type;
    changed.sale = JournalSale{};
    return commit(changed, "end", type);
}

uint8_t journalSaleDone(uint8_t confirmedType, uint8_t result, const uint8_t *receipt, uint16_t length)
{
    // In phase Receipt the outcome is already owed. Going back to Done would allow it to be owed a
    // second time.
    if (journal.sale.phase == SalePhase::None || journal.sale.phase == SalePhase::Receipt ||
        length > kJournalDetailCapacity) {
        return 1;
    }
    JournalRecord changed = journal;
    JournalSale &sale = changed.sale;
    sale.phase = SalePhase::Done;
    // From here the sale's own pair is its true outcome, no longer the one kept for a stop.
    // journalOwe compares this type, so the confirmation now expected ends the sale.
    sale.confirmedType = confirmedType;
    sale.unfinishedResult = result;
    std::memset(sale.detail, 0, sizeof sale.detail);
    sale.detailLength = receipt != nullptr ? length : 0;
    if (receipt != nullptr) {
        std::memcpy(sale.detail, receipt, length);
    }
    return commit(changed, "done", sale.type);
}

uint8_t journalOwe(const OwedConfirmation &confirmation)
{
    const JournalSale &sale = journal.sale;
    // The result is not compared, as the real one may differ from the one kept for a stop. With a
    // sale of sequence 120 to be confirmed with type 4, owing type 4 on 120 ends it whatever the
    // result, while owing type 25 on 120 is added and the sale stays in flight.
    return owe(confirmation, sale.phase != SalePhase::None && sale.sequence == confirmation.sequence &&
                                 sale.confirmedType == confirmation.confirmedType);
}

uint8_t journalOweOutcome(const OwedConfirmation &outcome)
{
    return owe(outcome, true);
}

uint8_t journalReceiptPrinted()
{
    // Nothing to do in any other phase, and the answer is 0, so a caller may report a printing
    // without asking first whether a receipt was waiting.
    if (journal.sale.phase != SalePhase::Receipt) {
        return 0;
    }
    JournalRecord changed = journal;
    changed.sale = JournalSale{};
    return commit(changed, "printed", journal.sale.type);
}

uint8_t journalAssignTerminal(uint32_t terminal)
{
    JournalRecord changed = journal;
    // One write covers the owed confirmations and the sale together. When none lacks its terminal
    // code, nothing is written, so calling this again costs nothing.
    bool assigned = false;
    for (uint8_t index = 0; index < changed.owedCount; ++index) {
        if (changed.owed[index].terminal == kJournalTerminalUnknown) {
            changed.owed[index].terminal = terminal;
            assigned = true;
        }
    }
    if (changed.sale.phase != SalePhase::None && changed.sale.terminal == kJournalTerminalUnknown) {
        changed.sale.terminal = terminal;
        assigned = true;
    }
    return assigned ? commit(changed, "assign", 0) : 0;
}

uint8_t journalTaken(const OwedConfirmation &confirmation)
{
    uint8_t taken = 0;
    while (taken < journal.owedCount && !sameConfirmation(journal.owed[taken], confirmation)) {
        ++taken;
    }
    // Not owed, or already taken: reported as held, with no write, so the same answer from the
    // host can be handled twice.
    if (taken == journal.owedCount) {
        return 0;
    }
    // The others, in their order.
    JournalRecord changed = journal;
    // Read from journal and packed into changed, the count serving as the next free place. With A,
    // B, C owed and B taken, A stays at 0, place 1 is cleared, then place 2 is cleared and C goes
    // to 1, leaving a count of 2. Clearing comes before the copy, or an entry that keeps its place
    // would be wiped.
    changed.owedCount = 0;
    for (uint8_t index = 0; index < journal.owedCount; ++index) {
        changed.owed[index] = OwedConfirmation{};
        if (index != taken) {
            changed.owed[changed.owedCount++] = journal.owed[index];
        }
    }
    return commit(changed, "taken", confirmation.confirmedType);
}

uint8_t journalOwedCount()
{
    return journal.owedCount;
}

OwedConfirmation journalOwed(uint8_t index)
{
    // An index past the end gives a blank confirmation with the unknown terminal code, not an
    // error, so loops must go by journalOwedCount. The order shifts when one is taken.
    return index < journal.owedCount ? journal.owed[index] : OwedConfirmation{};
}

const JournalSale *journalSaleInFlight()
{
    // Points into the journal itself, not at a copy: the next change shows through it, and once
    // the sale ends it reads as phase None. A caller that needs the sale beyond a change must copy
    // it first.
    return journal.sale.phase != SalePhase::None ? &journal.sale : nullptr;
}

void journalForget()
{
    // Memory is emptied whether or not the write succeeds, and the status is not passed on.
    commit(JournalRecord{}, "forget", 0);
}
