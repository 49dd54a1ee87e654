// Tearing: the card leaves the field (the power is cut) after k block
// writes, for every k from none to all of them. The code names the step
// that could not be done, the card holds exactly the first k writes of the
// documented order and nothing else, and it still reads.
#include "card_path.h"

namespace e2e {
namespace {

struct TearingCase {
    const char *name;
    int purse;
    bool shift;
    // The code for a cut after k writes, k = 0 to the number of writes. A
    // cut is met by the next operation that needs the card: a write, or the
    // authentication of the next sector (a key load needs no card).
    std::vector<uint8_t> codeAfter;
};

void PrintTo(const TearingCase &c, std::ostream *out)
{
    *out << c.name;
}

class Tearing : public CardPathTest, public ::testing::WithParamInterface<TearingCase> {};

TEST_P(Tearing, ACutAfterKWritesLeavesTheFirstKAndTheCardReads)
{
    const TearingCase &c = GetParam();
    const std::vector<int> order = card_model::documentedWriteOrder(c.purse, c.shift);
    ASSERT_EQ(c.codeAfter.size(), order.size() + 1);
    openReader();
    for (size_t k = 0; k <= order.size(); ++k) {
        SCOPED_TRACE("cut after " + std::to_string(k) + " writes");
        const std::string text = readAndPrepare(card_model::distinctCard(kSerial), c.purse, c.shift, 2500);
        reader.addFault({.kind = FaultKind::PowerCutAfterWrites, .writes = static_cast<int>(k)});
        const RechargeRun run = write(text);

        EXPECT_EQ(int(run.status), int(c.codeAfter[k]));
        const std::vector<int> prefix(order.begin(), order.begin() + static_cast<long>(k));
        EXPECT_EQ(run.written, prefix) << "the blocks written are the first k of the order";
        EXPECT_EQ(run.changedBlocks(), sorted(prefix)) << "no block past the cut changed";
        EXPECT_EQ(run.blocksChangedWrongly(), std::vector<int>{});
        const bool done = k == order.size();
        EXPECT_EQ(run.console,
                  done && c.purse == 2 ? "\nEfetuando a Recarga\nRecarga Efetuada" : "\nEfetuando a Recarga");

        // Put back in the field, the torn card reads, and the read shows it
        // as it is.
        reader.clearFaults();
        reader.insertCard(run.after);
        uint32_t serial = 0;
        int32_t value1 = 0, value2 = 0;
        char image[VMX_IMAGE_BUFFER_SIZE] = {};
        ASSERT_EQ(readCardSPTrans(&serial, &value1, &value2, image), 0);
        const auto expected = card_model::imageOf(run.after);
        EXPECT_EQ(std::string(image), toHex(expected.data(), expected.size()));
        EXPECT_EQ(value1, card_model::firstBalance(run.after));
        EXPECT_EQ(value2, card_model::secondBalance(run.after));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Purses, Tearing,
    ::testing::Values(
        // 12 13 14 | 16 17 18 | 25 26 24
        TearingCase{"purse1", 1, false, {28, 29, 30, 25, 25, 25, 25, 31, 31, 0}},
        // 12 13 14 | 16 17 18 | 21 22 20 | 25 26 24
        TearingCase{"purse1_shift", 1, true, {28, 29, 30, 25, 25, 25, 25, 44, 44, 25, 31, 31, 0}},
        // 12 13 14 | 16 17 18 | 33 34 32
        TearingCase{"purse2", 2, false, {28, 29, 30, 27, 27, 27, 27, 31, 31, 0}},
        // 12 13 14 | 16 17 18 | 29 30 28 | 33 34 32
        TearingCase{"purse2_shift", 2, true, {28, 29, 30, 27, 27, 27, 27, 31, 31, 27, 31, 31, 0}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
