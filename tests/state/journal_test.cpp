// The journal: its file as laid out, a damaged file told apart from an
// empty one and set aside, each change on the disk before it counts, and
// the stop that tests of the whole terminal use.
#include "state/journal.h"

#include "library/bytes.h"

#include <gtest/gtest.h>

#include "state/state_test_files.h"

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

Bytes serialised(const JournalRecord &record)
{
    uint8_t file[kJournalFileSize];
    serialiseJournal(record, file);
    return Bytes(file, file + sizeof file);
}

// CRC-32 bit by bit, apart from the journal's own.
uint32_t crc32Oracle(const uint8_t *bytes, size_t count)
{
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
    putU32(&file[292], crc32Oracle(file.data(), 292));
}

JournalSale transitSale()
{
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

    JournalOpening open(std::string *aside = nullptr)
    {
        char name[512] = {};
        const JournalOpening opening = openJournal(path.c_str(), name, sizeof name);
        if (aside != nullptr) {
            *aside = name;
        }
        return opening;
    }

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
    record.owed[0] = OwedConfirmation{52, 31, 0x0A0B0C0D};
    record.owed[1] = OwedConfirmation{4, 23, 7};
    record.sale = transitSale();
    record.sale.phase = SalePhase::CardWrite;
    const Bytes file = serialised(record);

    ASSERT_EQ(file.size(), 296u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{'V', 'M', 'X', 'J'}));
    EXPECT_EQ(file[4], 1);  // version
    EXPECT_EQ(file[5], 2);  // owed
    EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + 16), (Bytes{52, 31, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A}));
    EXPECT_EQ(Bytes(file.begin() + 16, file.begin() + 24), (Bytes{4, 23, 0, 0, 7, 0, 0, 0}));
    EXPECT_EQ(Bytes(file.begin() + 24, file.begin() + 40), Bytes(16, 0));  // the places not in use
    EXPECT_EQ(file[40], 2);                                                // card write
    EXPECT_EQ(file[41], 52);
    EXPECT_EQ(file[42], 52);
    EXPECT_EQ(file[43], 1);
    EXPECT_EQ(getU32(&file[44]), 0x01020304u);
    EXPECT_EQ(getU32(&file[48]), 1250u);
    EXPECT_EQ(getU32(&file[52]), 59u);
    EXPECT_EQ(Bytes(file.begin() + 56, file.begin() + 64), (Bytes{0x4D, 0, 0, 0x1A, 0, 0, 0, 0}));
    EXPECT_EQ(getU16(&file[64]), 3);
    EXPECT_EQ(Bytes(file.begin() + 66, file.begin() + 69), (Bytes{2, 0, 9}));
    EXPECT_EQ(getU32(&file[292]), crc32Oracle(file.data(), 292));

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
             b[4] = 2;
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
             b[295] ^= 0x01;
             return b;
         }()},
        {"five owed",
         [&] {
             Bytes b = good;
             b[5] = 5;
             recheck(b);
             return b;
         }()},
        {"a phase past printing",
         [&] {
             Bytes b = good;
             b[40] = 4;
             recheck(b);
             return b;
         }()},
        {"a detail longer than its place",
         [&] {
             Bytes b = good;
             putU16(&b[64], 225);
             recheck(b);
             return b;
         }()},
        {"zeros", Bytes(296, 0)},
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
    ASSERT_EQ(journalSaleReaches(SalePhase::CardWrite, plan, sizeof plan), 0);
    JournalRecord record = onDisk();
    EXPECT_EQ(record.sale.phase, SalePhase::CardWrite);
    EXPECT_EQ(Bytes(record.sale.detail, record.sale.detail + record.sale.detailLength),
              Bytes(plan, plan + 5));

    // Reopened as after a restart: the same journal.
    closeJournal();
    EXPECT_EQ(journalSaleInFlight(), nullptr);
    ASSERT_EQ(open(), JournalOpening::Opened);
    ASSERT_NE(journalSaleInFlight(), nullptr);
    EXPECT_EQ(journalSaleInFlight()->phase, SalePhase::CardWrite);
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

TEST_F(Journal, ADamagedFileIsSetAsideWholeAndTheJournalStartsAfresh)
{
    Bytes damaged = serialised(JournalRecord{});
    damaged[100] ^= 0xFF;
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
    EXPECT_FALSE(fs::exists(path));
}

// The stop that tests of the whole terminal use: the named write reaches
// the disk, and the process ends there as a kill would end it.
TEST_F(Journal, TheNamedStepEndsTheProcessRightAfterItsWrite)
{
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
        fs::remove(path);
        ASSERT_EQ(open(), JournalOpening::Opened);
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
