// The exports' own decisions, seen from the line and the console: what they
// refuse before touching the reader, the parameter string, and the reader
// states around a card operation.
#include <velmorandix.h>

#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using unit::moduleAnswer;
using unit::responseFrame;

// Calls the exported functions against a scripted line: a test queues the reader's answers, makes
// the call, then compares the requests sent, the console text and the caller's variables. Answers
// have to be queued before the call and in the order of the requests, since one queued answer
// serves one request. requests() hands over the frames sent since the last look, so a later check
// in the same test sees newer ones alone. Tests of card calls open the port first, while
// initApplication opens it from its parameter string.
class ExportsTest : public unit::LineTest {};

TEST_F(ExportsTest, NullPointersAreRefusedBeforeTheReader)
{
    ASSERT_TRUE(openPort());
    CaptureStdout();
    EXPECT_EQ(hasCard(nullptr), 22);
    // Non-zero starting values show that a refused read leaves the outputs as they were, unlike a
    // read that finds no card, which zeroes them.
    uint32_t serial = 0xDEADBEEF;
    int32_t value1 = 7, value2 = 7;
    EXPECT_EQ(readCardSPTrans(&serial, &value1, &value2, nullptr), 22);
    EXPECT_EQ(serial, 0xDEADBEEFu);
    EXPECT_EQ(value1, 7);
    // 202 digits is an accepted length, so the 22 can come only from the null serial pointer.
    EXPECT_EQ(writeCardSPTrans(nullptr, std::string(202, '0').c_str(), 0, &value1, &value2), 22);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_TRUE(line.received().empty());
}

TEST_F(ExportsTest, RechargeTextsThatCannotHoldARechargeNeverReachTheReader)
{
    ASSERT_TRUE(openPort());
    // One digit below and one above the accepted range of 202 to 2000; the next test sends both
    // ends of that range.
    const std::string tooShort(201, '0');
    const std::string tooLong(2001, '0');
    const char *cases[] = {nullptr, "", "00", tooShort.c_str(), tooLong.c_str()};
    for (const char *text : cases) {
        // A std::string must not be built from a null pointer, so the null case gets its own
        // label.
        SCOPED_TRACE(text == nullptr ? std::string("null") : std::to_string(std::string(text).size()));
        uint32_t serial = 0x1A2B3C4D;
        int32_t value1 = 7, value2 = 7;
        CaptureStdout();
        EXPECT_EQ(writeCardSPTrans(&serial, text, 0, &value1, &value2), VMX_STATUS_BAD_RECHARGE_TEXT);
        EXPECT_EQ(GetCapturedStdout(), "");
        EXPECT_TRUE(line.received().empty()) << "bytes reached the reader";
        EXPECT_EQ(value1, 7);
    }
}

TEST_F(ExportsTest, ARechargeTextOfFullLengthGoesToTheCardAndEndsInStateTwo)
{
    ASSERT_TRUE(openPort());
    for (size_t digits : {202, 2000}) {
        SCOPED_TRACE(digits);
        line.answerNext(responseFrame(0));                                 // state 1 (export)
        line.answerNext(responseFrame(0));                                 // state 1 (recharge)
        line.answerNext(responseFrame(0));                                 // 'q'
        // Three failed card requests use up the attempts of the card search, so no anticollision
        // (12) follows.
        for (int i = 0; i < 3; ++i) line.answerNext(responseFrame(0x81));  // no card
        line.answerNext(responseFrame(0));                                 // state 2
        uint32_t serial = 0x1A2B3C4D;
        CaptureStdout();
        // Null value pointers do not stop the recharge from starting, whereas a null serial
        // pointer is refused with 22.
        EXPECT_EQ(writeCardSPTrans(&serial, std::string(digits, '0').c_str(), 0, nullptr, nullptr),
                  VMX_STATUS_RECHARGE_NO_CARD);
        EXPECT_EQ(GetCapturedStdout(), "\nSem Cartao\nno Leitor");
        std::vector<unit::WireFrame> frames = requests();
        EXPECT_EQ(commandsOf(frames), (std::vector<uint8_t>{9, 9, 5, 11, 11, 11, 9}));
        // A fatal check, because front() and back() on an empty vector are undefined.
        ASSERT_EQ(frames.size(), 7u);
        EXPECT_EQ(frames.front().data, std::vector<uint8_t>{1});
        // The closing state 2 is sent although no card was found, so the early return does not
        // leave the reader in state 1.
        EXPECT_EQ(frames.back().data, std::vector<uint8_t>{2});
    }
}

TEST_F(ExportsTest, ReadWithoutACardReturnsOneAndLeavesTheReaderInStateOne)
{
    ASSERT_TRUE(openPort());
    line.answerNext(responseFrame(0));
    for (int i = 0; i < 3; ++i) line.answerNext(responseFrame(0x81));
    uint32_t serial = 0xDEADBEEF;
    int32_t value1 = 7, value2 = 7;
    char image[VMX_IMAGE_BUFFER_SIZE] = "untouched";
    EXPECT_EQ(readCardSPTrans(&serial, &value1, &value2, image), VMX_STATUS_NO_CARD_OR_REFUSED);
    // The serial and both values are zeroed before the card is looked for, but the image keeps its
    // old contents. A caller therefore has to go by the return code and not by the image.
    EXPECT_EQ(serial, 0u);
    EXPECT_EQ(value1, 0);
    EXPECT_EQ(value2, 0);
    EXPECT_STREQ(image, "untouched");
    std::vector<unit::WireFrame> frames = requests();
    // One state command and no second: after a failed read the reader stays in state 1, where a
    // recharge ends in state 2.
    EXPECT_EQ(commandsOf(frames), (std::vector<uint8_t>{9, 11, 11, 11}));

    // With one value pointer missing neither is written.
    line.answerNext(responseFrame(0));
    for (int i = 0; i < 3; ++i) line.answerNext(responseFrame(0x81));
    value2 = 7;
    EXPECT_EQ(readCardSPTrans(&serial, nullptr, &value2, image), VMX_STATUS_NO_CARD_OR_REFUSED);
    EXPECT_EQ(value2, 7);

    // Without a serial pointer the card is not even looked for.
    line.answerNext(responseFrame(0));
    // The single queued answer serves the state request, which is sent even without a serial
    // pointer.
    EXPECT_EQ(readCardSPTrans(nullptr, nullptr, nullptr, image), VMX_STATUS_NO_CARD_OR_REFUSED);
    requests();
}

TEST_F(ExportsTest, HasCardZeroesTheSerialWhenNoCardAnswers)
{
    ASSERT_TRUE(openPort());
    for (int i = 0; i < 3; ++i) line.answerNext(responseFrame(0x81));
    uint32_t serial = 0xDEADBEEF;
    // The reader's own status comes back unchanged, not one of the VMX_STATUS codes. No state
    // command goes out before the card requests.
    EXPECT_EQ(hasCard(&serial), 0x81);
    EXPECT_EQ(serial, 0u);
    EXPECT_EQ(commandsOf(requests()), (std::vector<uint8_t>{11, 11, 11}));
}

TEST_F(ExportsTest, InitApplicationReportsAPortThatDoesNotOpen)
{
    // The variable names the device for port 1, the fourth number of the parameter string. The
    // path does not exist, so opening fails.
    unit::ScopedEnv missing("VELMORANDIX_COM1", "/nonexistent/ttyVMX");
    CaptureStdout();
    EXPECT_EQ(initApplication("0;0;0;1:9600,8,0,0"), VMX_STATUS_PORT_OR_READER);
    EXPECT_EQ(GetCapturedStdout(), "\nErro na inicializacao Serial");
}

TEST_F(ExportsTest, InitApplicationReportsAMissingSecurityModule)
{
    line.answerNext(responseFrame(0));
    // 0x87 answers the request for the module's serial, which is tried three times before the
    // module counts as absent. State 2 is then never sent.
    for (int i = 0; i < 3; ++i) line.answerNext(responseFrame(0x87));
    CaptureStdout();
    EXPECT_EQ(initApplication("0;0;0;1:115200,8,0,0"), VMX_STATUS_MODULE_ABSENT);
    EXPECT_EQ(GetCapturedStdout(), "\nLeitora Cartao Ausente/sem PIC");
    std::vector<unit::WireFrame> frames = requests();
    EXPECT_EQ(commandsOf(frames), (std::vector<uint8_t>{9, 5, 5, 5}));
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].data, std::vector<uint8_t>{3});
}

TEST_F(ExportsTest, InitApplicationNeedsAnAnswerToTheStartUpState)
{
    CaptureStdout();
    // Nothing is queued, so the state request runs into the response deadline. The status is the
    // same as for a port that does not open; only the console text tells the two apart.
    EXPECT_EQ(initApplication("0;0;0;1:115200,8,0,0"), VMX_STATUS_PORT_OR_READER);
    EXPECT_EQ(GetCapturedStdout(), "");  // no message for a silent reader
    EXPECT_EQ(commandsOf(requests()), std::vector<uint8_t>{9});
}

TEST_F(ExportsTest, InitAndCloseWalkTheReaderStates)
{
    line.answerNext(responseFrame(0));
    line.answerNext(responseFrame(0, moduleAnswer('N', {1, 2, 3, 4})));
    line.answerNext(responseFrame(0));
    // Port 257 is 0x0101, and its low byte 1 selects the same port as the other strings. The three
    // leading nines show that those numbers do not change the start-up.
    EXPECT_EQ(initApplication("9;9;9;257:115200,8,0,0"), VMX_STATUS_OK);
    std::vector<unit::WireFrame> frames = requests();
    EXPECT_EQ(commandsOf(frames), (std::vector<uint8_t>{9, 5, 9}));
    ASSERT_EQ(frames.size(), 3u);
    // State 3 goes out before the module is asked for its serial, and state 2 only once it has
    // answered.
    EXPECT_EQ(frames[0].data, std::vector<uint8_t>{3});
    EXPECT_EQ(frames[2].data, std::vector<uint8_t>{2});

    // closeApplication still exchanges a frame, state 0, before the port goes, so it needs an
    // answer of its own.
    line.answerNext(responseFrame(0));
    EXPECT_EQ(closeApplication(), VMX_STATUS_OK);
    frames = requests();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].command, 9);
    EXPECT_EQ(frames[0].data, std::vector<uint8_t>{0});

    // Closed: a card call fails at the transport.
    uint32_t serial = 0;
    EXPECT_NE(hasCard(&serial), 0);
    EXPECT_TRUE(line.received().empty());
}

}  // namespace
