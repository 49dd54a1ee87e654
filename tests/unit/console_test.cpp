// What the operator sees on the console, and the pause of a message.
#include "library/console.h"
#include "reader/serial_port.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Runs the console and timing functions for real and compares captured standard output, return
// values and measured time with the expected ones. Message tests that should not wait set
// VELMORANDIX_NO_PAUSE for their scope, then read the pause that showMessage recorded through
// lastMessagePauseMs. A capture has to be ended with GetCapturedStdout before another begins,
// because gtest allows one capture of stdout at a time.
TEST(ShowMessage, PrintsBothTextsOnANewLine)
{
    unit::ScopedEnv noPause("VELMORANDIX_NO_PAUSE", "1");
    CaptureStdout();
    EXPECT_EQ(showMessage("Erro na inicializacao", "Serial", 2000), 0);
    EXPECT_EQ(GetCapturedStdout(), "\nErro na inicializacao Serial");
    EXPECT_EQ(lastMessagePauseMs(), 2000);
}

TEST(ShowMessage, TakesOnlyTheLow16BitsOfThePause)
{
    unit::ScopedEnv noPause("VELMORANDIX_NO_PAUSE", "1");
    struct Case {
        uint32_t asked;
        uint16_t taken;
    };
    // The pause is cut to 16 bits: 65535 is the largest that passes unchanged, 65536 leaves 0 and
    // 70000 leaves 70000 - 65536 = 4464.
    const Case cases[] = {{0, 0}, {3000, 3000}, {65535, 65535}, {65536, 0}, {70000, 4464}};
    CaptureStdout();
    for (const Case &c : cases) {
        showMessage("a", "b", c.asked);
        EXPECT_EQ(lastMessagePauseMs(), c.taken) << c.asked;
    }
    GetCapturedStdout();
}

TEST(ShowMessage, PausesForTheCutValueUnlessPausesAreSkipped)
{
    CaptureStdout();
    {
        unit::ScopedEnv pauses("VELMORANDIX_NO_PAUSE", nullptr);
        auto start = std::chrono::steady_clock::now();
        showMessage("a", "b", 65536 + 40);  // 40 ms after the cut, not 65 s
        uint32_t took = unit::elapsedMs(start);
        // 35 leaves 5 ms of slack under the 40 ms pause. The upper limit lets a loaded machine
        // pass, yet is far below the 65576 ms an uncut value would take.
        EXPECT_GE(took, 35u);
        EXPECT_LT(took, 5000u);
    }
    {
        unit::ScopedEnv noPause("VELMORANDIX_NO_PAUSE", "1");
        auto start = std::chrono::steady_clock::now();
        showMessage("a", "b", 60000);
        EXPECT_LT(unit::elapsedMs(start), 5000u);
        EXPECT_EQ(lastMessagePauseMs(), 60000);  // still recorded
    }
    GetCapturedStdout();
}

TEST(ShowLine, StartsANewLineWhateverTheRowAndColumn)
{
    CaptureStdout();
    EXPECT_EQ(showLine(1, 2, "Sem Cartao"), 11);
    std::string first = GetCapturedStdout();
    CaptureStdout();
    EXPECT_EQ(showLine(2, 0, "Sem Cartao"), 11);
    std::string second = GetCapturedStdout();
    // The result 11 is the newline plus the ten characters of the text.
    EXPECT_EQ(first, "\nSem Cartao");
    EXPECT_EQ(second, first);
}

TEST(ClearScreen, ClearsAndHomesTheCursor)
{
    CaptureStdout();
    EXPECT_NE(clearScreen(), 0);
    // ESC[2J erases the screen without homing the cursor, so ESC[H has to follow.
    EXPECT_EQ(GetCapturedStdout(), "\x1b[2J\x1b[H");
}

TEST(TerminalOnlyDisplay, ModemLinkAlwaysFails)
{
    EXPECT_EQ(connectModem("apn"), 98);
    EXPECT_EQ(pollDisplayEvent(), 0);
}

TEST(Ticks, AdvanceWithSleep)
{
    uint32_t start = getTicks();
    sleepMs(20);
    // Unsigned subtraction stays right if the tick counter wraps between the two readings.
    uint32_t elapsed = getTicks() - start;
    EXPECT_GE(elapsed, 19u);
    EXPECT_LT(elapsed, 5000u);
}

TEST(ReadTimeoutMultiplier, FollowsTheBaudRate)
{
    struct Case {
        uint32_t baud;
        uint32_t msPerByte;
    };
    // From 1200 to 19200 the value is 19200 / baud, so 1200 gives 16 and 9600 gives 2; the faster
    // listed rates stay at 1. A rate outside that list gets 2, be it 0, 300 or 9601.
    const Case cases[] = {{1200, 16},  {2400, 8},  {4800, 4}, {9600, 2}, {19200, 1},  {38400, 1}, {57600, 1},
                          {115200, 1}, {14400, 2}, {300, 2},  {0, 2},    {230400, 2}, {9601, 2}};
    for (const Case &c : cases) {
        EXPECT_EQ(readTimeoutMultiplier(c.baud), c.msPerByte) << c.baud;
    }
}

}  // namespace
