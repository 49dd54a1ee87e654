// A reader that goes away: the emulator closes its end of the line in the
// middle of a read and of a recharge. The call comes back with a failure,
// within the deadlines of the exchanges it had left, and a new start-up on
// a fresh reader works.
#include "card_path.h"

#include <chrono>

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// One exchange that meets a closed line waits out its response deadline
// (750 ms); every later one fails at once, as nothing can be written. A
// call that takes longer than a few deadlines is hanging.
constexpr auto kNotHanging = std::chrono::milliseconds(4 * 750);

class ReaderGone : public CardPathTest {
protected:
    // Starts a fresh emulator with card, points COM1 at it and runs a
    // start-up and a read there.
    void startUpOnAFreshReader(const CardMemory &card)
    {
        vmx::emu::Reader fresh;
        std::string error;
        ASSERT_TRUE(fresh.start({}, &error)) << error;
        fresh.insertCard(card);
        setenv("VELMORANDIX_COM1", fresh.devicePath().c_str(), 1);
        EXPECT_EQ(initApplication(kParams), 0);
        uint32_t serial = 0;
        int32_t value1 = 0, value2 = 0;
        char image[VMX_IMAGE_BUFFER_SIZE] = {};
        EXPECT_EQ(readCardSPTrans(&serial, &value1, &value2, image), 0);
        EXPECT_EQ(serial, card.serial());
        const auto expected = card_model::imageOf(card);
        EXPECT_EQ(std::string(image), toHex(expected.data(), expected.size()));
        EXPECT_EQ(value1, card_model::firstBalance(card));
        EXPECT_EQ(value2, card_model::secondBalance(card));
        closeApplication();
    }
};

TEST_F(ReaderGone, InTheMiddleOfARead)
{
    const CardMemory card = card_model::distinctCard(kSerial);
    reader.insertCard(card);
    openReader();
    reader.addFault({.kind = FaultKind::CloseLink, .command = 16, .block = 21});
    uint32_t serial = 0;
    int32_t value1 = 7, value2 = 7;
    char image[VMX_IMAGE_BUFFER_SIZE] = {};
    ::testing::internal::CaptureStdout();
    const auto start = Clock::now();
    EXPECT_EQ(readCardSPTrans(&serial, &value1, &value2, image), 5);
    EXPECT_LT(Clock::now() - start, kNotHanging);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nErro na Leitura Cartao Read");
    EXPECT_EQ(value1, 0);
    EXPECT_EQ(value2, 0);

    // The rest of the calls fail at once too.
    const auto again = Clock::now();
    EXPECT_NE(hasCard(&serial), 0);
    EXPECT_LT(Clock::now() - again, kNotHanging);

    startUpOnAFreshReader(card);
}

TEST_F(ReaderGone, InTheMiddleOfARecharge)
{
    openReader();
    const std::string text = readAndPrepare(card_model::distinctCard(kSerial), 1, true, 900);
    // After the main record and the first block of its copy: block 16 is
    // written, its answer never comes.
    reader.addFault({.kind = FaultKind::CloseLink, .command = 17, .skip = 3});
    const auto start = Clock::now();
    const RechargeRun run = write(text);
    EXPECT_LT(Clock::now() - start, kNotHanging);
    // Block 16's answer missing, then purse 1's first sector cannot be
    // opened: no request can be written any more.
    EXPECT_EQ(run.status, 25);
    EXPECT_EQ(run.console, "\nEfetuando a Recarga");
    EXPECT_EQ(run.changedBlocks(), (std::vector<int>{12, 13, 14, 16}));
    EXPECT_EQ(run.blocksChangedWrongly(), std::vector<int>{});
    EXPECT_EQ(run.value1, -1);

    startUpOnAFreshReader(run.after);
}

}  // namespace
}  // namespace e2e
