// A recharge cut off, read back: the prepared recharge gives its plan (the
// card's new content, write by write) before its first write; the card
// leaves the field after k writes, for every k; put back, it is read and
// the plan says what it holds: 0 when every write is there, else the code
// the recharge gives for the first write missing.
#include "card_path.h"

#include "transit/card_session.h"
#include "transit/recharge.h"

namespace e2e {
namespace {

RechargePlan planHandedOver{};
int plansHandedOver = 0;
uint8_t answerToPlan = 0;

// The recharge as a sale runs it: prepared, its plan kept (as the journal
// keeps it), then written unless the keeper of the plan says otherwise.
uint8_t rechargeKeepingPlan(const uint8_t *recharge, uint32_t serial)
{
    CardSession session(kReaderStateCardOperation);
    PreparedRecharge prepared;
    uint8_t status = prepareRecharge(recharge, serial, prepared);
    if (status != 0) {
        return status;
    }
    planHandedOver = prepared.plan;
    ++plansHandedOver;
    if (answerToPlan != 0) {
        return answerToPlan;
    }
    return writePreparedRecharge(recharge, prepared);
}

struct ReadBackCase {
    const char *name;
    int purse;
    bool shift;
    // What the card says after a cut after k writes, k = 0 to all of them.
    std::vector<uint8_t> resultAfter;
};

void PrintTo(const ReadBackCase &c, std::ostream *out)
{
    *out << c.name;
}

class ReadBack : public CardPathTest, public ::testing::WithParamInterface<ReadBackCase> {
protected:
    void SetUp() override
    {
        CardPathTest::SetUp();
        plansHandedOver = 0;
        answerToPlan = 0;
    }

    // The recharge of text through the terminal's own entry, with the plan
    // kept; the card as it stands afterwards.
    uint8_t recharge(const std::string &text)
    {
        const std::vector<uint8_t> bytes = fromHex(text);
        ::testing::internal::CaptureStdout();
        const uint8_t status = rechargeKeepingPlan(bytes.data() + card_model::kSkippedBytes, readSerial);
        ::testing::internal::GetCapturedStdout();
        return status;
    }
};

TEST_P(ReadBack, ACutAfterKWritesReadsBackAsTheFirstWriteMissing)
{
    const ReadBackCase &c = GetParam();
    const std::vector<int> order = card_model::documentedWriteOrder(c.purse, c.shift);
    ASSERT_EQ(c.resultAfter.size(), order.size() + 1);
    openReader();
    for (size_t k = 0; k <= order.size(); ++k) {
        SCOPED_TRACE("cut after " + std::to_string(k) + " writes");
        const CardMemory before = card_model::distinctCard(kSerial);
        const std::string text = readAndPrepare(before, c.purse, c.shift, 2500);
        std::array<uint8_t, card_model::kRechargeBytes> data{};
        ASSERT_TRUE(card_model::rechargeDataOf(text, data));
        const CardMemory complete = card_model::cardAfterRecharge(before, data.data());
        reader.addFault({.kind = FaultKind::PowerCutAfterWrites, .writes = static_cast<int>(k)});
        plansHandedOver = 0;
        recharge(text);

        // The plan, handed over once and before any write, is the order the
        // card takes its writes in, each with what the whole recharge puts
        // there (a value block's copy takes the value).
        ASSERT_EQ(plansHandedOver, 1);
        ASSERT_EQ(planHandedOver.count, order.size());
        EXPECT_EQ(int(planHandedOver.purse), c.purse);
        EXPECT_EQ(planHandedOver.shift, c.shift);
        for (size_t i = 0; i < order.size(); ++i) {
            EXPECT_EQ(planHandedOver.blocks[i], order[i]);
            EXPECT_EQ(Block(std::to_array(planHandedOver.contents[i])), complete.blocks[order[i]])
                << "block " << order[i];
        }

        // Back in the field, the card is read and said for what it holds.
        const CardMemory cut = reader.card();
        reader.clearFaults();
        reader.insertCard(cut);
        reader.clearTranscript();
        uint8_t result = 0xFF;
        ::testing::internal::CaptureStdout();
        const uint8_t read = rechargeResultOnCard(planHandedOver, kSerial, &result);
        ::testing::internal::GetCapturedStdout();
        ASSERT_EQ(read, 0);
        EXPECT_EQ(int(result), int(c.resultAfter[k]));
        EXPECT_EQ(reader.writtenBlocks(), std::vector<int>{}) << "a reading writes nothing";
        EXPECT_EQ(reader.card().blocks, cut.blocks);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Purses, ReadBack,
    ::testing::Values(
        // 12 13 14 | 16 17 18 | 25 26 24
        ReadBackCase{"purse1", 1, false, {28, 29, 30, 33, 33, 33, 33, 31, 31, 0}},
        // 12 13 14 | 16 17 18 | 21 22 20 | 25 26 24
        ReadBackCase{"purse1_shift", 1, true, {28, 29, 30, 45, 45, 45, 45, 44, 44, 33, 31, 31, 0}},
        // 12 13 14 | 16 17 18 | 33 34 32
        ReadBackCase{"purse2", 2, false, {28, 29, 30, 33, 33, 33, 33, 31, 31, 0}},
        // 12 13 14 | 16 17 18 | 29 30 28 | 33 34 32
        ReadBackCase{"purse2_shift", 2, true, {28, 29, 30, 33, 33, 33, 33, 31, 31, 33, 31, 31, 0}}),
    [](const auto &info) { return std::string(info.param.name); });

class ReadBackOfAnother : public ReadBack {};

TEST_F(ReadBackOfAnother, CardOrNoCardIsNoReadingAndAPlanRefusedWritesNothing)
{
    openReader();
    const std::string text = readAndPrepare(card_model::distinctCard(kSerial), 1, false, 2500);
    // The one who takes the plan may stop the recharge before its first write.
    answerToPlan = 77;
    const CardMemory before = reader.card();
    reader.clearTranscript();
    EXPECT_EQ(recharge(text), 77);
    EXPECT_EQ(plansHandedOver, 1);
    EXPECT_EQ(reader.writtenBlocks(), std::vector<int>{});
    EXPECT_EQ(reader.card().blocks, before.blocks);

    uint8_t result = 0xEE;
    ::testing::internal::CaptureStdout();
    reader.insertCard(card_model::distinctCard(kSerial + 1));
    EXPECT_EQ(rechargeResultOnCard(planHandedOver, kSerial, &result), kRechargeCardSwapped);
    reader.removeCard();
    EXPECT_NE(rechargeResultOnCard(planHandedOver, kSerial, &result), 0);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0xEE) << "no result without the card";
}

}  // namespace
}  // namespace e2e
