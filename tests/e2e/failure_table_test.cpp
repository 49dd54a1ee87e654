// The recharge's failure table, one row per step that can fail: a fault
// injected through the emulator at that step, and what the host program
// sees: the code, the console, and exactly which blocks of the card changed
// (each to what the complete recharge puts there).
#include "card_path.h"

#include <functional>

namespace e2e {
namespace {

using vmx::emu::Reader;

// Write authentications and key loads come after those of the read that
// the recharge starts with: the read authenticates 9 times (sector 2 after
// the key fetch, then sectors 2 to 9) and loads a key 5 times (key 0 after
// the fetch, then the four read keys). So the n-th of the write phase is
// the (9 + n)-th authentication and the (5 + n)-th key load, n from 1:
// sector 3, sector 4, then the purse's sectors in the order written.
Fault writeAuthentication(int n)
{
    return {.kind = FaultKind::Status, .command = 15, .skip = 8 + n, .status = vmx::emu::kStatusAuthFailed};
}

Fault writeKeyLoad(int n)
{
    return {.kind = FaultKind::Status, .command = 14, .skip = 4 + n, .status = 0x8E};
}

Fault failedWrite(int block)
{
    return {.kind = FaultKind::FailBlockWrite, .block = block};
}

Fault refusedCheck(char letter)
{
    return {.kind = FaultKind::RefuseModuleCheck, .moduleLetter = letter};
}

struct Row {
    const char *name;
    int purse;
    bool shift;
    std::function<void(Reader &)> arrange;
    uint8_t status;
    const char *console;
    std::vector<int> changed;
};

std::function<void(Reader &)> inject(const Fault &fault)
{
    return [fault](Reader &r) { r.addFault(fault); };
}

const std::vector<int> kRecord = {12, 13, 14};
const std::vector<int> kRecordAndCopy = {12, 13, 14, 16, 17, 18};

std::vector<int> plus(std::vector<int> blocks, std::initializer_list<int> more)
{
    blocks.insert(blocks.end(), more);
    return blocks;
}

const char *const kNothing = "";
const char *const kWriting = "\nEfetuando a Recarga";
const char *const kRefused = "\nErro na Leitura do Cartao";

const std::vector<Row> &failureTable()
{
    static const std::vector<Row> rows = {
        // Nothing is written before the module has accepted the merged data.
        {"another card in the field",
         1,
         false,
         [](Reader &r) { r.insertCard(card_model::distinctCard(kOtherSerial)); },
         20,
         "\nCartao\nFoi Trocado",
         {}},
        {"no card", 1, false, [](Reader &r) { r.removeCard(); }, 21, "\nSem Cartao\nno Leitor", {}},
        {"key fetch",
         1,
         false,
         inject({.kind = FaultKind::Status, .command = 5, .moduleLetter = 'G', .status = 0x91}),
         22,
         "\nErro lendo\nCartao",
         {}},
        {"sector read",
         2,
         false,
         inject({.kind = FaultKind::Status, .command = 16, .block = 33, .status = 0x83}),
         22,
         "\nErro lendo\nCartao",
         {}},
        {"write key",
         1,
         false,
         inject({.kind = FaultKind::Status, .command = 5, .moduleLetter = 'G', .skip = 4, .status = 0x92}),
         34,
         kNothing,
         {}},
        {"check M refused", 1, false, inject(refusedCheck('M')), 1, kRefused, {}},
        {"check U refused", 2, true, inject(refusedCheck('U')), 1, kRefused, {}},
        {"check S refused", 1, true, inject(refusedCheck('S')), 1, kRefused, {}},
        {"check V refused", 2, false, inject(refusedCheck('V')), 1, kRefused, {}},
        {"check V, reader status",
         1,
         false,
         inject({.kind = FaultKind::Status, .command = 5, .moduleLetter = 'V', .status = 0x9B}),
         0x9B,
         kRefused,
         {}},
        // The main record: any failure ends the recharge.
        {"sector 3 key", 1, false, inject(writeKeyLoad(1)), 24, kWriting, {}},
        {"sector 3 authentication", 2, false, inject(writeAuthentication(1)), 24, kWriting, {}},
        {"block 12", 1, false, inject(failedWrite(12)), 28, kWriting, {}},
        {"block 13", 2, true, inject(failedWrite(13)), 29, kWriting, {12}},
        {"block 14", 1, true, inject(failedWrite(14)), 30, kWriting, {12, 13}},
        // Its copy: the purse is still written, and the failure reported.
        {"sector 4 authentication, purse 1", 1, false, inject(writeAuthentication(2)), 26, kWriting,
         plus(kRecord, {24, 25, 26})},
        {"sector 4 authentication, purse 2", 2, false, inject(writeAuthentication(2)), 26, kWriting,
         plus(kRecord, {32, 33, 34})},
        {"block 16", 1, false, inject(failedWrite(16)), 28, kWriting, plus(kRecord, {24, 25, 26})},
        {"block 17, purse 1", 1, false, inject(failedWrite(17)), 29, kWriting,
         plus(kRecord, {16, 24, 25, 26})},
        {"block 17, purse 2", 2, false, inject(failedWrite(17)), 29, kWriting,
         plus(kRecord, {16, 32, 33, 34})},
        {"block 18", 1, true, inject(failedWrite(18)), 37, kWriting,
         plus(kRecord, {16, 17, 20, 21, 22, 24, 25, 26})},
        {"block 18, no purse", 0, false, inject(failedWrite(18)), 37, kWriting, plus(kRecord, {16, 17})},
        // Purse 1.
        {"sector 5 authentication", 1, true, inject(writeAuthentication(3)), 25, kWriting, kRecordAndCopy},
        {"sector 5 key", 1, true, inject(writeKeyLoad(3)), 25, kWriting, kRecordAndCopy},
        {"sector 6 authentication", 1, false, inject(writeAuthentication(3)), 25, kWriting, kRecordAndCopy},
        {"sector 6 authentication after the shift", 1, true, inject(writeAuthentication(4)), 25, kWriting,
         plus(kRecordAndCopy, {20, 21, 22})},
        {"block 21", 1, true, inject(failedWrite(21)), 45, kWriting, kRecordAndCopy},
        {"block 22, the rest still written", 1, true, inject(failedWrite(22)), 45, kWriting,
         plus(kRecordAndCopy, {20, 21, 24, 25, 26})},
        {"block 20", 1, true, inject(failedWrite(20)), 44, kWriting, plus(kRecordAndCopy, {21, 22})},
        {"block 25", 1, false, inject(failedWrite(25)), 33, kWriting, kRecordAndCopy},
        {"block 26, the data still written", 1, false, inject(failedWrite(26)), 33, kWriting,
         plus(kRecordAndCopy, {24, 25})},
        {"block 24", 1, true, inject(failedWrite(24)), 31, kWriting,
         plus(kRecordAndCopy, {20, 21, 22, 25, 26})},
        // Purse 2.
        {"sector 7 authentication", 2, true, inject(writeAuthentication(3)), 27, kWriting, kRecordAndCopy},
        {"sector 8 authentication", 2, false, inject(writeAuthentication(3)), 27, kWriting, kRecordAndCopy},
        {"sector 8 key after the shift", 2, true, inject(writeKeyLoad(4)), 27, kWriting,
         plus(kRecordAndCopy, {28, 29, 30})},
        {"block 29", 2, true, inject(failedWrite(29)), 33, kWriting, kRecordAndCopy},
        {"block 30, the rest still written", 2, true, inject(failedWrite(30)), 33, kWriting,
         plus(kRecordAndCopy, {28, 29, 32, 33, 34})},
        {"block 28", 2, true, inject(failedWrite(28)), 31, kWriting, plus(kRecordAndCopy, {29, 30})},
        {"block 33", 2, false, inject(failedWrite(33)), 33, kWriting, kRecordAndCopy},
        {"block 34, the data still written", 2, false, inject(failedWrite(34)), 33, kWriting,
         plus(kRecordAndCopy, {32, 33})},
        {"block 32", 2, false, inject(failedWrite(32)), 31, kWriting, plus(kRecordAndCopy, {33, 34})},
        // And the two ends of the table that are no failure.
        {"purse 1 done", 1, true, nullptr, 0, kWriting, plus(kRecordAndCopy, {20, 21, 22, 24, 25, 26})},
        {"purse 2 done", 2, true, nullptr, 0, "\nEfetuando a Recarga\nRecarga Efetuada",
         plus(kRecordAndCopy, {28, 29, 30, 32, 33, 34})},
    };
    return rows;
}

class FailureTable : public CardPathTest {};

TEST_F(FailureTable, EveryStepReportsItsCodeAndChangesOnlyWhatWasWritten)
{
    openReader();
    for (const Row &row : failureTable()) {
        SCOPED_TRACE(row.name);
        const std::string text = readAndPrepare(card_model::distinctCard(kSerial), row.purse, row.shift, 1500,
                                                row.purse == 0 ? 4 : 0);
        if (row.arrange) row.arrange(reader);
        const RechargeRun run = write(text);
        EXPECT_EQ(int(run.status), int(row.status));
        EXPECT_EQ(run.console, row.console);
        EXPECT_EQ(run.changedBlocks(), sorted(row.changed));
        EXPECT_EQ(run.blocksChangedWrongly(), std::vector<int>{});
        // Every block the card took changed (the card and the text are made
        // so), and the writes asked for follow the documented order.
        EXPECT_EQ(sorted(run.written), sorted(row.changed));
        EXPECT_TRUE(card_model::isAllowedWriteSequence(run.sent, row.purse, row.shift))
            << ::testing::PrintToString(run.sent);
        if (row.status == 0) {
            EXPECT_EQ(run.blocksNotWritten(), std::vector<int>{});
            EXPECT_EQ(run.value1, card_model::firstBalance(run.after));
            EXPECT_EQ(run.value2, card_model::secondBalance(run.after));
        } else {
            EXPECT_EQ(run.value1, -1) << "balances are given only for a recharge that worked";
            EXPECT_EQ(run.value2, -1);
        }
        // State 2 follows every recharge, whatever became of it.
        const auto transcript = reader.transcript();
        ASSERT_FALSE(transcript.empty());
        EXPECT_EQ(transcript.back().command, 9);
        EXPECT_EQ(requestData(transcript.back()), std::vector<uint8_t>{2});
    }
}

// A write whose answer comes after the deadline, the card having taken it:
// at every block the recharge writes, for every purse layout, the card is
// asked what the block holds and the recharge goes on, so the call reports
// the whole recharge, with its balances. When the block's read is late too,
// the recharge stops and the card read back at the end says what it holds;
// when it cannot be read back at all, the failing step's code stays.
Fault lateAnswer(int command, int block, int skip = 0)
{
    return {.kind = FaultKind::SlowAnswer, .command = command, .block = block, .skip = skip, .delayMs = 850};
}

TEST_F(FailureTable, ALateAnswerToAWriteReportsWhatTheCardHolds)
{
    openReader();
    struct Late {
        int purse;
        bool shift;
        int block;
        bool readLateToo;
        // With the block's read late too the recharge stops there: the card
        // read back tells the code of its first write missing.
        uint8_t status;
    };
    std::vector<Late> cases;
    for (const auto &[purse, shift] : {std::pair{0, false}, {1, false}, {1, true}, {2, false}, {2, true}}) {
        for (int block : card_model::documentedWriteOrder(purse, shift)) {
            cases.push_back({purse, shift, block, false, 0});
        }
    }
    cases.push_back({1, false, 16, true, 29});  // 16 held, 17 and 18 not: the purse still written
    cases.push_back({1, true, 21, true, 44});   // 21 held, 22 and 20 not
    cases.push_back({2, false, 33, true, 31});  // 33 held, 34 and 32 not
    for (const Late &c : cases) {
        SCOPED_TRACE("purse " + std::to_string(c.purse) + (c.shift ? " shifted" : "") + ", block " +
                     std::to_string(c.block) + (c.readLateToo ? ", its read late too" : ""));
        const std::string text =
            readAndPrepare(card_model::distinctCard(kSerial), c.purse, c.shift, 1500, c.purse == 0 ? 4 : 0);
        reader.addFault(lateAnswer(17, c.block));
        // The recharge reads the card once before it writes.
        if (c.readLateToo) reader.addFault(lateAnswer(16, c.block, 1));
        const RechargeRun run = write(text);
        EXPECT_EQ(int(run.status), int(c.status));
        EXPECT_EQ(run.blocksChangedWrongly(), std::vector<int>{});
        EXPECT_TRUE(card_model::isAllowedWriteSequence(run.sent, c.purse, c.shift))
            << ::testing::PrintToString(run.sent);
        if (c.status == 0) {
            EXPECT_EQ(run.blocksNotWritten(), std::vector<int>{});
            EXPECT_EQ(run.value1, card_model::firstBalance(run.after));
            EXPECT_EQ(run.value2, card_model::secondBalance(run.after));
        }
    }
}

TEST_F(FailureTable, ALateAnswerOnACardThatCannotBeReadBackKeepsTheFailingCode)
{
    openReader();
    const std::string text = readAndPrepare(card_model::distinctCard(kSerial), 2, false, 1500);
    reader.addFault(lateAnswer(17, 33));
    reader.addFault({.kind = FaultKind::RemoveCard, .command = 16, .block = 33, .skip = 1});
    const RechargeRun run = write(text);
    EXPECT_EQ(int(run.status), 33);
    EXPECT_EQ(run.changedBlocks(), plus(kRecordAndCopy, {33}));
    EXPECT_EQ(run.value1, -1);
}

// The balances after a recharge are those on the card, even when the host's
// 'U' record carries another value for the purse it does not recharge (that
// block is not written, so its value is the one read).
TEST_F(FailureTable, BalancesAfterARechargeAreTheCardsOwn)
{
    openReader();
    for (int purse : {0, 1, 2}) {
        SCOPED_TRACE(purse);
        std::string text =
            readAndPrepare(card_model::distinctCard(kSerial), purse, false, 800, purse == 0 ? 4 : 0);
        std::vector<uint8_t> bytes = fromHex(text);
        uint8_t *u = bytes.data() + card_model::kSkippedBytes;
        if (purse != 1) u[35] ^= 0x40;  // block 25's value, least significant byte
        if (purse != 2) u[47] ^= 0x40;  // block 33's value
        const RechargeRun run = write(toHex(bytes.data(), bytes.size()));
        ASSERT_EQ(run.status, 0);
        EXPECT_EQ(run.blocksNotWritten(), std::vector<int>{});
        EXPECT_EQ(run.value1, card_model::firstBalance(run.after));
        EXPECT_EQ(run.value2, card_model::secondBalance(run.after));
        // And a new read agrees.
        int32_t value1 = 0, value2 = 0;
        readImage(nullptr, &value1, &value2);
        EXPECT_EQ(value1, run.value1);
        EXPECT_EQ(value2, run.value2);
    }
}

}  // namespace
}  // namespace e2e
