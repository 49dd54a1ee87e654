// The journal: its file as laid out, a damaged file told apart from an
// empty one and set aside, each change on the disk before it counts, and
// the stop that tests of the whole terminal use.
#include "state/journal.h"

#include "library/bytes.h"

#include <gtest/gtest.h>

#include "state/state_test_files.h"

#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The result has the full fixed size of the file even for an empty record, so tests can compare
// whole files with it.
Bytes serialised(const JournalRecord &record)
{
    uint8_t file[kJournalFileSize];
    serialiseJournal(record, file);
    return Bytes(file, file + sizeof file);
}

// CRC-32 bit by bit, apart from the journal's own.
uint32_t crc32Oracle(const uint8_t *bytes, size_t count)
{
    // The usual reflected form: start from all ones, take each byte from its lowest bit, and
    // invert at the end. For the nine characters "123456789" it gives 0xCBF43926.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            const bool feed = ((crc ^ (bytes[i] >> bit)) & 1u) != 0;
            crc = (crc >> 1) ^ (feed ? 0xEDB88320u : 0u);
        }
    }
    return ~crc;
}

// The check made good again after a field was changed on purpose.
void recheck(Bytes &file)
{
    const size_t at = file.size() - 4;
    putU32(&file[at], crc32Oracle(file.data(), at));
}

// A version-1 file, as terminals wrote it before the terminal codes were
// kept: 296 bytes, 8-byte owed places, the sale at 40 and its detail at 66.
Bytes version1File(const std::vector<std::array<uint32_t, 3>> &owed, const JournalSale *sale)
{
    Bytes file(296, 0);
    std::memcpy(file.data(), "VMXJ", 4);
    file[4] = 1;
    file[5] = uint8_t(owed.size());
    for (size_t i = 0; i < owed.size(); ++i) {
        file[8 + 8 * i] = uint8_t(owed[i][0]);
        file[9 + 8 * i] = uint8_t(owed[i][1]);
        putU32(&file[12 + 8 * i], owed[i][2]);
    }
    if (sale != nullptr) {
        file[40] = uint8_t(sale->phase);
        file[41] = sale->type;
        file[42] = sale->confirmedType;
        file[43] = sale->unfinishedResult;
        putU32(&file[44], sale->sequence);
        putU32(&file[48], sale->amount);
        putU32(&file[52], sale->product);
        std::memcpy(&file[56], sale->cardSerial, 8);
        putU16(&file[64], sale->detailLength);
        std::memcpy(&file[66], sale->detail, sale->detailLength);
    }
    recheck(file);
    return file;
}

JournalSale transitSale()
{
    // The phase is left at its default, since journalRecordSale is what has to mark the sale as
    // sent. The four bytes of the sequence all differ, so a wrong byte order shows, and the zero
    // inside the detail shows that its length decides where it ends.
    JournalSale sale;
    sale.type = 52;
    sale.confirmedType = 52;
    sale.unfinishedResult = 1;
    sale.sequence = 0x01020304;
    sale.amount = 1250;
    sale.product = 59;
    sale.cardSerial[0] = 0x4D;
    sale.cardSerial[3] = 0x1A;
    sale.detailLength = 3;
    sale.detail[0] = 2;
    sale.detail[1] = 0;
    sale.detail[2] = 9;
    return sale;
}

class Journal : public testing::Test {
protected:
    void SetUp() override
    {
        folder = freshTestFolder("vmx-journal-");
        path = folder / kJournalFileName;
        closeJournal();
    }
    void TearDown() override
    {
        closeJournal();
        fs::remove_all(folder);
    }

    // The name buffer starts as zeros, so aside comes back empty when the opening writes no name
    // into it.
    JournalOpening open(std::string *aside = nullptr)
    {
        char name[512] = {};
        const JournalOpening opening = openJournal(path.c_str(), name, sizeof name);
        if (aside != nullptr) {
            *aside = name;
        }
        return opening;
    }

    // Reads the file afresh and not the journal's memory, so it shows what a restart would find. A
    // file that does not parse is reported by EXPECT, because ASSERT cannot be used in a function
    // that returns a value.
    JournalRecord onDisk()
    {
        const Bytes file = fileBytes(path);
        JournalRecord record;
        EXPECT_TRUE(parseJournal(file.data(), file.size(), record)) << "the file is a whole journal";
        return record;
    }

    fs::path folder;
    fs::path path;
};

TEST_F(Journal, TheRecordLiesInTheFileAsLaidOut)
{
    JournalRecord record;
    record.owedCount = 2;
    record.owed[0] = OwedConfirmation{52, 31, 0x0A0B0C0D, 1};
    record.owed[1] = OwedConfirmation{4, 23, 7, 0x0201};
    record.sale = transitSale();
    record.sale.phase = SalePhase::CardWrite;
    record.sale.terminal = 9999;
    const Bytes file = serialised(record);

    ASSERT_EQ(file.size(), 1292u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{'V', 'M', 'X', 'J'}));
    EXPECT_EQ(file[4], 2);  // version
    EXPECT_EQ(file[5], 2);  // owed
    EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + 20),
              (Bytes{52, 31, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 1, 0, 0, 0}));
    EXPECT_EQ(Bytes(file.begin() + 20, file.begin() + 32), (Bytes{4, 23, 0, 0, 7, 0, 0, 0, 1, 2, 0, 0}));
    EXPECT_EQ(Bytes(file.begin() + 32, file.begin() + 56), Bytes(24, 0));  // the places not in use
    EXPECT_EQ(file[56], 2);                                                // card write
    EXPECT_EQ(file[57], 52);
    EXPECT_EQ(file[58], 52);
    EXPECT_EQ(file[59], 1);
    EXPECT_EQ(getU32(&file[60]), 0x01020304u);
    EXPECT_EQ(getU32(&file[64]), 1250u);
    EXPECT_EQ(getU32(&file[68]), 59u);
    EXPECT_EQ(getU32(&file[72]), 9999u);
    EXPECT_EQ(Bytes(file.begin() + 76, file.begin() + 84), (Bytes{0x4D, 0, 0, 0x1A, 0, 0, 0, 0}));
    EXPECT_EQ(getU16(&file[84]), 3);
    EXPECT_EQ(Bytes(file.begin() + 86, file.begin() + 89), (Bytes{2, 0, 9}));
    EXPECT_EQ(Bytes(file.begin() + 89, file.begin() + 1288), Bytes(1199, 0));
    EXPECT_EQ(getU32(&file[1288]), crc32Oracle(file.data(), 1288));

    JournalRecord back;
    ASSERT_TRUE(parseJournal(file.data(), file.size(), back));
    EXPECT_EQ(serialised(back), file);
}

TEST_F(Journal, ADamagedFileIsNeverTakenForAnEmptyOne)
{
    const Bytes empty = serialised(JournalRecord{});
    JournalRecord held;
    held.owedCount = 1;
    held.owed[0] = OwedConfirmation{52, 0, 9};
    const Bytes good = serialised(held);
    struct Case {
        const char *what;
        Bytes file;
    };
    std::vector<Case> cases = {
        {"no byte at all", {}},
        {"one byte short", Bytes(good.begin(), good.end() - 1)},
        {"one byte more",
         [&] {
             Bytes b = good;
             b.push_back(0);
             return b;
         }()},
        {"another magic",
         [&] {
             Bytes b = good;
             b[0] = 'X';
             recheck(b);
             return b;
         }()},
        {"another version",
         [&] {
             Bytes b = good;
             b[4] = 3;
             recheck(b);
             return b;
         }()},
        {"version 1 at version 2's size",
         [&] {
             Bytes b = good;
             b[4] = 1;
             recheck(b);
             return b;
         }()},
        {"version 2 at version 1's size",
         [&] {
             Bytes b = version1File({{52, 0, 9}}, nullptr);
             b[4] = 2;
             recheck(b);
             return b;
         }()},
        {"version 1 with a phase only version 2 has",
         [&] {
             Bytes b = version1File({{52, 0, 9}}, nullptr);
             b[40] = 4;
             recheck(b);
             return b;
         }()},
        {"version 1 with a detail longer than its place",
         [&] {
             Bytes b = version1File({{52, 0, 9}}, nullptr);
             b[40] = 2;
             putU16(&b[64], 225);
             recheck(b);
             return b;
         }()},
        {"one bit flipped",
         [&] {
             Bytes b = good;
             b[12] ^= 0x10;
             return b;
         }()},
        {"the check flipped",
         [&] {
             Bytes b = good;
             b[1291] ^= 0x01;
             return b;
         }()},
        {"five owed",
         [&] {
             Bytes b = good;
             b[5] = 5;
             recheck(b);
             return b;
         }()},
        {"a phase past receipt",
         [&] {
             Bytes b = good;
             b[56] = 6;
             recheck(b);
             return b;
         }()},
        {"a detail longer than its place",
         [&] {
             Bytes b = good;
             b[56] = 2;
             putU16(&b[84], 1201);
             recheck(b);
             return b;
         }()},
        {"zeros", Bytes(1292, 0)},
        {"zeros of version 1's size", Bytes(296, 0)},
    };
    for (const Case &c : cases) {
        JournalRecord record = held;
        EXPECT_FALSE(parseJournal(c.file.data(), c.file.size(), record)) << c.what;
        EXPECT_EQ(record.owedCount, 1) << c.what << ": the outputs stay untouched";
    }
    JournalRecord record = held;
    ASSERT_TRUE(parseJournal(empty.data(), empty.size(), record));
    EXPECT_EQ(record.owedCount, 0);
    EXPECT_EQ(record.sale.phase, SalePhase::None);
}

TEST_F(Journal, AMissingFileBecomesAnEmptyJournalForItsOwnerAlone)
{
    EXPECT_EQ(open(), JournalOpening::Opened);
    EXPECT_TRUE(journalKept());
    EXPECT_EQ(fileBytes(path), serialised(JournalRecord{}));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Read and write for the owner and nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(journalOwedCount(), 0);
    EXPECT_EQ(journalSaleInFlight(), nullptr);
}

TEST_F(Journal, EachChangeIsOnTheDiskAndAReopenedJournalGoesOnFromIt)
{
    ASSERT_EQ(open(), JournalOpening::Opened);
    ASSERT_EQ(journalRecordSale(transitSale()), 0);
    EXPECT_EQ(onDisk().sale.phase, SalePhase::Sent);
    EXPECT_EQ(onDisk().sale.sequence, 0x01020304u);

    const uint8_t plan[5] = {1, 0, 1, 12, 0xEE};
    // The new phase brings its own detail: these five bytes replace the three that the sale was
    // recorded with, and the length in the file must change along with them.
    ASSERT_EQ(journalSaleReaches(SalePhase::CardWrite, plan, sizeof plan), 0);
    JournalRecord record = onDisk();
    EXPECT_EQ(record.sale.phase, SalePhase::CardWrite);
    EXPECT_EQ(Bytes(record.sale.detail, record.sale.detail + record.sale.detailLength),
              Bytes(plan, plan + 5));

    // Reopened as after a restart: the same journal.
    closeJournal();
    // Closing also forgets the sale in memory, so what is seen after the next opening can only
    // come from the file.
    EXPECT_EQ(journalSaleInFlight(), nullptr);
    ASSERT_EQ(open(), JournalOpening::Opened);
    ASSERT_NE(journalSaleInFlight(), nullptr);
    EXPECT_EQ(journalSaleInFlight()->phase, SalePhase::CardWrite);
    // The step to the card write gave only a phase and a detail. The amount is still the one
    // recorded with the sale.
    EXPECT_EQ(journalSaleInFlight()->amount, 1250u);
}

TEST_F(Journal, TheSalesOwnConfirmationEndsItInTheSameWriteAndAnotherDoesNot)
{
    ASSERT_EQ(open(), JournalOpening::Opened);
    ASSERT_EQ(journalRecordSale(transitSale()), 0);
    // Another sequence, and another type on the same sequence: the sale goes on.
    ASSERT_EQ(journalOwe(OwedConfirmation{52, 0, 0x01020305}), 0);
    ASSERT_EQ(journalOwe(OwedConfirmation{25, 0, 0x01020304}), 0);
    EXPECT_NE(journalSaleInFlight(), nullptr);
    // Its own: the outcome is owed and the sale gone, both in the file.
    ASSERT_EQ(journalOwe(OwedConfirmation{52, 28, 0x01020304}), 0);
    EXPECT_EQ(journalSaleInFlight(), nullptr);
    const JournalRecord record = onDisk();
    EXPECT_EQ(record.sale.phase, SalePhase::None);
    ASSERT_EQ(record.owedCount, 3);
    EXPECT_EQ(record.owed[2].result, 28);

    // Taken: the oldest equal one goes, the order of the rest is kept.
    ASSERT_EQ(journalTaken(OwedConfirmation{25, 0, 0x01020304}), 0);
    // Of the sequences 0x01020305, 0x01020304 (type 25) and 0x01020304 (type 52), the middle one
    // went, and the last has moved up to index 1.
    ASSERT_EQ(journalOwedCount(), 2);
    EXPECT_EQ(journalOwed(0).sequence, 0x01020305u);
    EXPECT_EQ(journalOwed(1).result, 28);
    EXPECT_EQ(onDisk().owedCount, 2);
    // One that is not owed changes nothing.
    EXPECT_EQ(journalTaken(OwedConfirmation{52, 99, 1}), 0);
    EXPECT_EQ(journalOwedCount(), 2);
}

TEST_F(Journal, AFullJournalReplacesNothing)
{
    ASSERT_EQ(open(), JournalOpening::Opened);
    // Sequences 1 up to the capacity fill the list, so index + 1 names the entry expected at each
    // place. Had the refused 99 pushed out the oldest or overwritten the last, one of the places
    // would differ.
    for (uint32_t sequence = 1; sequence <= kJournalOwedCapacity; ++sequence) {
        ASSERT_EQ(journalOwe(OwedConfirmation{53, 0, sequence}), 0);
    }
    EXPECT_EQ(journalOwe(OwedConfirmation{53, 0, 99}), 1);
    ASSERT_EQ(journalOwedCount(), kJournalOwedCapacity);
    for (uint8_t index = 0; index < kJournalOwedCapacity; ++index) {
        EXPECT_EQ(journalOwed(index).sequence, index + 1u);
    }
    EXPECT_EQ(onDisk().owedCount, kJournalOwedCapacity);
}

TEST_F(Journal, AVersion1FileIsReadAndWhatItOwesTakesTheTerminalInForce)
{
    JournalSale sale = transitSale();
    sale.phase = SalePhase::CardWrite;
    sale.detailLength = 224;  // the whole of version 1's place
    std::memset(sale.detail, 0xA5, 224);
    writeFile(path, version1File({{52, 0, 7}, {25, 32, 8}}, &sale));

    ASSERT_EQ(open(), JournalOpening::Opened);
    ASSERT_EQ(journalOwedCount(), 2);
    EXPECT_EQ(journalOwed(0).sequence, 7u);
    EXPECT_EQ(journalOwed(1).result, 32);
    EXPECT_EQ(journalOwed(1).terminal, kJournalTerminalUnknown);
    const JournalSale *inFlight = journalSaleInFlight();
    ASSERT_NE(inFlight, nullptr);
    EXPECT_EQ(inFlight->phase, SalePhase::CardWrite);
    EXPECT_EQ(inFlight->product, 59u);
    EXPECT_EQ(inFlight->cardSerial[3], 0x1A);
    EXPECT_EQ(Bytes(inFlight->detail, inFlight->detail + inFlight->detailLength), Bytes(224, 0xA5));
    EXPECT_EQ(inFlight->terminal, kJournalTerminalUnknown);

    // The code in force is given to them all, and the file is version 2.
    ASSERT_EQ(journalAssignTerminal(7), 0);
    Bytes file = fileBytes(path);
    ASSERT_EQ(file.size(), kJournalFileSize);
    EXPECT_EQ(file[4], 2);
    const JournalRecord record = onDisk();
    EXPECT_EQ(record.owed[0].terminal, 7u);
    EXPECT_EQ(record.owed[1].terminal, 7u);
    EXPECT_EQ(record.sale.terminal, 7u);
    EXPECT_EQ(record.sale.detailLength, 224);
    // A code once kept stays: a later code in force changes nothing.
    ASSERT_EQ(journalAssignTerminal(2), 0);
    EXPECT_EQ(onDisk().owed[0].terminal, 7u);
    EXPECT_EQ(fileBytes(path), file);

    // An empty version-1 journal is an empty journal.
    closeJournal();
    writeFile(path, version1File({}, nullptr));
    ASSERT_EQ(open(), JournalOpening::Opened);
    EXPECT_EQ(journalOwedCount(), 0);
    EXPECT_EQ(journalSaleInFlight(), nullptr);
}

TEST_F(Journal, ASalesOutcomeIsOwedAndItEndsInOneWriteOrNotAtAll)
{
    ASSERT_EQ(open(), JournalOpening::Opened);
    JournalSale upload = transitSale();
    upload.type = 4;
    upload.confirmedType = 4;
    ASSERT_EQ(journalRecordSale(upload), 0);
    // Settled as another type than the sale's own: it ends all the same.
    ASSERT_EQ(journalOweOutcome(OwedConfirmation{25, 0, 0x01020304, 1}), 0);
    JournalRecord record = onDisk();
    EXPECT_EQ(record.sale.phase, SalePhase::None);
    ASSERT_EQ(record.owedCount, 1);
    EXPECT_EQ(record.owed[0].confirmedType, 25);

    // Three more owed: the journal is full. A sale in flight then is not
    // ended by an outcome that finds no place, and no new sale begins.
    for (uint32_t sequence = 1; sequence <= 3; ++sequence) {
        ASSERT_EQ(journalOwe(OwedConfirmation{59, 0, sequence, 1}), 0);
    }
    JournalRecord full = onDisk();
    full.sale = transitSale();
    full.sale.phase = SalePhase::CardWrite;
    closeJournal();
    writeFile(path, serialised(full));
    ASSERT_EQ(open(), JournalOpening::Opened);
    const Bytes before = fileBytes(path);
    EXPECT_EQ(journalOweOutcome(OwedConfirmation{52, 0, 0x01020304, 1}), 1);
    EXPECT_EQ(journalOwe(OwedConfirmation{52, 0, 0x01020304, 1}), 1);
    ASSERT_NE(journalSaleInFlight(), nullptr);
    EXPECT_EQ(journalSaleInFlight()->phase, SalePhase::CardWrite);
    EXPECT_EQ(journalRecordSale(upload), kJournalNoRoom);
    EXPECT_EQ(journalSaleInFlight()->type, 52);
    EXPECT_EQ(fileBytes(path), before);
}

TEST_F(Journal, ADoneSalesReceiptOutlivesItsOutcomeUntilPrinted)
{
    ASSERT_EQ(open(), JournalOpening::Opened);
    JournalSale topUp = transitSale();
    topUp.type = 53;
    topUp.confirmedType = 53;
    topUp.detailLength = 0;
    ASSERT_EQ(journalRecordSale(topUp), 0);
    const std::string receipt(kJournalDetailCapacity, 'R');
    ASSERT_EQ(
        journalSaleDone(53, 0, reinterpret_cast<const uint8_t *>(receipt.data()), uint16_t(receipt.size())),
        0);
    EXPECT_EQ(onDisk().sale.phase, SalePhase::Done);
    EXPECT_EQ(onDisk().sale.unfinishedResult, 0);

    // Its confirmation is owed; the receipt stays, in the same write.
    ASSERT_EQ(journalOwe(OwedConfirmation{53, 0, 0x01020304, 1}), 0);
    JournalRecord record = onDisk();
    EXPECT_EQ(record.owedCount, 1);
    EXPECT_EQ(record.sale.phase, SalePhase::Receipt);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(record.sale.detail), record.sale.detailLength),
              receipt);
    // Not owed again, not ended by another confirmation on its sequence.
    ASSERT_EQ(journalOwe(OwedConfirmation{53, 0, 0x01020304, 1}), 0);
    EXPECT_EQ(onDisk().sale.phase, SalePhase::Receipt);

    ASSERT_EQ(journalReceiptPrinted(), 0);
    EXPECT_EQ(onDisk().sale.phase, SalePhase::None);

    // Done without a receipt (a master card's counters reset): confirmed
    // with the type it was given, which ends it.
    JournalSale upload = transitSale();
    upload.type = 4;
    upload.confirmedType = 4;
    ASSERT_EQ(journalRecordSale(upload), 0);
    ASSERT_EQ(journalSaleDone(25, 0, nullptr, 0), 0);
    ASSERT_EQ(journalOwe(OwedConfirmation{25, 0, 0x01020304, 1}), 0);
    EXPECT_EQ(onDisk().sale.phase, SalePhase::None);
}

TEST_F(Journal, ADamagedFileIsSetAsideWholeAndTheJournalStartsAfresh)
{
    Bytes damaged = serialised(JournalRecord{});
    // The check is not made good again, so this one byte is enough to make the file a damaged one.
    damaged[100] ^= 0xFF;
    // The second round finds the name ending in 1 already in use and has to take 2, so the file
    // set aside earlier is not overwritten.
    for (int round = 1; round <= 2; ++round) {
        writeFile(path, damaged);
        std::string aside;
        EXPECT_EQ(open(&aside), JournalOpening::SetAside);
        const std::string expected = path.string() + ".damaged-" + std::to_string(round);
        EXPECT_EQ(aside, expected);
        EXPECT_EQ(fileBytes(expected), damaged) << "kept as it was";
        EXPECT_EQ(fileBytes(path), serialised(JournalRecord{})) << "a new, empty journal";
        EXPECT_TRUE(journalKept());
    }
}

TEST_F(Journal, AFolderWhereItCannotBeWrittenIsKnownAtOnce)
{
    // The folder does not exist and the opening does not create it, unlike the file itself, which
    // is made when missing.
    path = folder / "no-such-folder" / kJournalFileName;
    EXPECT_EQ(open(), JournalOpening::Unusable);
    EXPECT_FALSE(journalKept());
    // Memory only then, as before any opening.
    EXPECT_EQ(journalOwe(OwedConfirmation{58, 0, 3}), 0);
    EXPECT_EQ(journalOwedCount(), 1);
}

TEST_F(Journal, MemoryOnlyUntilOpened)
{
    EXPECT_FALSE(journalKept());
    EXPECT_EQ(journalRecordSale(transitSale()), 0);
    EXPECT_EQ(journalOwe(OwedConfirmation{52, 0, 0x01020304}), 0);
    EXPECT_EQ(journalOwedCount(), 1);
    // Recording a sale and owing its outcome work in memory without creating a file.
    EXPECT_FALSE(fs::exists(path));
}

// The stop that tests of the whole terminal use: the named write reaches
// the disk, and the process ends there as a kill would end it.
TEST_F(Journal, TheNamedStepEndsTheProcessRightAfterItsWrite)
{
    // A request names a step, then optionally "@" with a type and ":" with which of the matching
    // writes to stop at. Without a number the first match counts: "outcome" stops with one owed,
    // "outcome:2" with two.
    struct Case {
        const char *asked;
        uint8_t owed;  // what the file holds when the process ended
        SalePhase phase;
    };
    // The writes, in order: sale (52); outcome (25), one owed; outcome (52),
    // the sale's own, two owed and the sale gone; taken (52), one owed.
    const Case cases[] = {
        {"sale", 0, SalePhase::Sent},      {"sale@52", 0, SalePhase::Sent},
        {"outcome", 1, SalePhase::Sent},   {"outcome@25:1", 1, SalePhase::Sent},
        {"outcome:2", 2, SalePhase::None}, {"outcome@52", 2, SalePhase::None},
        {"taken@52", 1, SalePhase::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.asked);
        // Each case starts from an empty journal, since the counts expected below are those of one
        // run of the writes.
        fs::remove(path);
        ASSERT_EQ(open(), JournalOpening::Opened);
        // The writes run in a child process, so the variable is not set for the test itself and
        // its own journal memory stays empty. That is why the result is read from the file.
        // Reaching exit(0) means that the stop did not happen, and the case fails.
        EXPECT_EXIT(
            {
                ::setenv("VELMORANDIX_JOURNAL_KILL", c.asked, 1);
                journalRecordSale(transitSale());
                journalOwe(OwedConfirmation{25, 0, 0x01020304});
                journalOwe(OwedConfirmation{52, 0, 0x01020304});
                journalTaken(OwedConfirmation{52, 0, 0x01020304});
                std::exit(0);
            },
            testing::KilledBySignal(SIGKILL), "");
        const JournalRecord record = onDisk();
        EXPECT_EQ(record.owedCount, c.owed);
        EXPECT_EQ(record.sale.phase, c.phase);
        closeJournal();
    }
    // A step that is not asked for, or a malformed request, stops nothing.
    for (const char *asked : {"card", "sale@53", "outcome:3", "outcome:", "sale@", "salex"}) {
        SCOPED_TRACE(asked);
        fs::remove(path);
        ASSERT_EQ(open(), JournalOpening::Opened);
        // Exit code 0 is reached only after all three writes, so a stop at any of them would fail
        // the case.
        EXPECT_EXIT(
            {
                ::setenv("VELMORANDIX_JOURNAL_KILL", asked, 1);
                journalRecordSale(transitSale());
                journalOwe(OwedConfirmation{25, 0, 0x01020304});
                journalOwe(OwedConfirmation{52, 0, 0x01020304});
                std::exit(0);
            },
            testing::ExitedWithCode(0), "");
        closeJournal();
    }
}

}  // namespace
