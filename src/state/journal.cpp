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
constexpr uint8_t kFormatVersion = 1;

constexpr uint16_t kVersionOffset = 4;
constexpr uint16_t kOwedCountOffset = 5;
constexpr uint16_t kOwedOffset = 8;
constexpr uint16_t kOwedSize = 8;
constexpr uint16_t kSaleOffset = kOwedOffset + kJournalOwedCapacity * kOwedSize;  // 40
constexpr uint16_t kDetailOffset = kSaleOffset + 26;                              // 66
constexpr uint16_t kCheckOffset = kDetailOffset + kJournalDetailCapacity + 2;     // 292
static_assert(kCheckOffset + 4 == kJournalFileSize);

constexpr size_t kPathCapacity = 256;

JournalRecord journal;
bool kept = false;
char journalPath[kPathCapacity];

// CRC-32 as Ethernet and zip have it (reflected, polynomial 0xEDB88320).
uint32_t crc32(const uint8_t *bytes, size_t count)
{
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
StepCount stepCounts[] = {{"sale", 0},    {"card", 0},  {"printing", 0},
                          {"outcome", 0}, {"taken", 0}, {"end", 0}};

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
    uint8_t status = 0;
    if (kept) {
        uint8_t file[kJournalFileSize];
        serialiseJournal(changed, file);
        // Which write of its step this is, for a test's fault (state_fault.h).
        const int index = stepIndex(step);
        stateFaultDuring(step, type, index < 0 ? 1 : stepCounts[index].count + 1,
                         index < 0 ? 1 : stepTypeCounts[index][type] + 1);
        status = replaceFileWhole(journalPath, file, sizeof file);
        stateFaultDuring(nullptr, 0, 0, 0);
    }
    journal = changed;
    if (status == 0 && kept) {
        stepReached(step, type);
    }
    return status;
}

bool sameConfirmation(const OwedConfirmation &a, const OwedConfirmation &b)
{
    return a.confirmedType == b.confirmedType && a.result == b.result && a.sequence == b.sequence;
}

}  // namespace

void serialiseJournal(const JournalRecord &record, uint8_t (&file)[kJournalFileSize])
{
    std::memset(file, 0, sizeof file);
    std::memcpy(file, kMagic, sizeof kMagic);
    file[kVersionOffset] = kFormatVersion;
    file[kOwedCountOffset] = record.owedCount;
    for (uint8_t index = 0; index < kJournalOwedCapacity && index < record.owedCount; ++index) {
        uint8_t *owed = file + kOwedOffset + index * kOwedSize;
        owed[0] = record.owed[index].confirmedType;
        owed[1] = record.owed[index].result;
        putU32(owed + 4, record.owed[index].sequence);
    }
    const JournalSale &sale = record.sale;
    uint8_t *at = file + kSaleOffset;
    if (sale.phase != SalePhase::None) {
        at[0] = static_cast<uint8_t>(sale.phase);
        at[1] = sale.type;
        at[2] = sale.confirmedType;
        at[3] = sale.unfinishedResult;
        putU32(at + 4, sale.sequence);
        putU32(at + 8, sale.amount);
        putU32(at + 12, sale.product);
        std::memcpy(at + 16, sale.cardSerial, kJournalSerialSize);
        const uint16_t length = sale.detailLength <= kJournalDetailCapacity ? sale.detailLength : 0;
        putU16(at + 24, length);
        std::memcpy(file + kDetailOffset, sale.detail, length);
    }
    putU32(file + kCheckOffset, crc32(file, kCheckOffset));
}

bool parseJournal(const uint8_t *file, size_t length, JournalRecord &record)
{
    if (file == nullptr || length != kJournalFileSize || std::memcmp(file, kMagic, sizeof kMagic) != 0 ||
        file[kVersionOffset] != kFormatVersion || getU32(file + kCheckOffset) != crc32(file, kCheckOffset)) {
        return false;
    }
    const uint8_t owedCount = file[kOwedCountOffset];
    const uint8_t *at = file + kSaleOffset;
    const uint8_t phase = at[0];
    const uint16_t detailLength = getU16(at + 24);
    if (owedCount > kJournalOwedCapacity || phase > static_cast<uint8_t>(SalePhase::Printing) ||
        detailLength > kJournalDetailCapacity) {
        return false;
    }
    JournalRecord parsed;
    parsed.owedCount = owedCount;
    for (uint8_t index = 0; index < owedCount; ++index) {
        const uint8_t *owed = file + kOwedOffset + index * kOwedSize;
        parsed.owed[index] = OwedConfirmation{owed[0], owed[1], getU32(owed + 4)};
    }
    JournalSale &sale = parsed.sale;
    sale.phase = static_cast<SalePhase>(phase);
    if (sale.phase != SalePhase::None) {
        sale.type = at[1];
        sale.confirmedType = at[2];
        sale.unfinishedResult = at[3];
        sale.sequence = getU32(at + 4);
        sale.amount = getU32(at + 8);
        sale.product = getU32(at + 12);
        std::memcpy(sale.cardSerial, at + 16, kJournalSerialSize);
        sale.detailLength = detailLength;
        std::memcpy(sale.detail, file + kDetailOffset, detailLength);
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
    journal = JournalRecord{};
    if (asideName != nullptr && asideSize > 0) {
        asideName[0] = '\0';
    }
    const int pathLength = std::snprintf(journalPath, sizeof journalPath, "%s", path);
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
    if (read == StateFileRead::Read && !parseJournal(file, length, held)) {
        // Damaged: kept for whoever must find out what it held.
        char aside[kPathCapacity + 16];
        bool moved = false;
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
        held = JournalRecord{};
    }
    // Written back at once, what it held or an empty one: a folder where the
    // journal cannot be kept is known before any sale.
    kept = true;
    if (commit(held, "open", 0) != 0) {
        kept = false;
        journal = JournalRecord{};
        return JournalOpening::Unusable;
    }
    return opening;
}

void closeJournal()
{
    releaseFolderLock();
    kept = false;
    journal = JournalRecord{};
}

bool journalKept()
{
    return kept;
}

uint8_t journalRecordSale(const JournalSale &sale)
{
    JournalRecord changed = journal;
    changed.sale = sale;
    changed.sale.phase = SalePhase::Sent;
    if (changed.sale.detailLength > kJournalDetailCapacity) {
        changed.sale.detailLength = 0;
    }
    return commit(changed, "sale", sale.type);
}

uint8_t journalSaleReaches(SalePhase phase, const uint8_t *detail, uint16_t length)
{
    if (journal.sale.phase == SalePhase::None || phase == SalePhase::None ||
        length > kJournalDetailCapacity) {
        return 1;
    }
    JournalRecord changed = journal;
    changed.sale.phase = phase;
    if (detail != nullptr) {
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
    const uint8_t type = changed.sale.type;
    changed.sale = JournalSale{};
    return commit(changed, "end", type);
}

uint8_t journalOwe(const OwedConfirmation &confirmation)
{
    if (journal.owedCount >= kJournalOwedCapacity) {
        return 1;
    }
    JournalRecord changed = journal;
    changed.owed[changed.owedCount++] = confirmation;
    const JournalSale &sale = changed.sale;
    if (sale.phase != SalePhase::None && sale.sequence == confirmation.sequence &&
        sale.confirmedType == confirmation.confirmedType) {
        changed.sale = JournalSale{};
    }
    return commit(changed, "outcome", confirmation.confirmedType);
}

uint8_t journalTaken(const OwedConfirmation &confirmation)
{
    uint8_t taken = 0;
    while (taken < journal.owedCount && !sameConfirmation(journal.owed[taken], confirmation)) {
        ++taken;
    }
    if (taken == journal.owedCount) {
        return 0;
    }
    // The others, in their order.
    JournalRecord changed = journal;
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
    return index < journal.owedCount ? journal.owed[index] : OwedConfirmation{};
}

const JournalSale *journalSaleInFlight()
{
    return journal.sale.phase != SalePhase::None ? &journal.sale : nullptr;
}

void journalForget()
{
    commit(JournalRecord{}, "forget", 0);
}
