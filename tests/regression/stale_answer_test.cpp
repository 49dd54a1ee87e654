// A late answer once put the link out of step: an answer to command 12 that
// came 800 ms after the request (past the 750 ms deadline) was taken by the
// next request for its own, every answer after it by the request after
// that, and hasCard returned 0 with the bytes of an earlier answer as the
// serial (0x00000004), the read after it failing with the reader's 0x82.
// Noise before the STX did the same, each byte costing a 10 ms pause until
// the deadline had passed.
#include "e2e/reader_fixture.h"

namespace e2e {
namespace {

class StaleAnswer : public ReaderTest {
protected:
    // The reader as the host sees it after the fault: the card, then its image.
    void expectTheLineInStep()
    {
        uint32_t serial = 0;
        EXPECT_EQ(hasCard(&serial), 0);
        EXPECT_EQ(serial, kSerial);
        uint32_t readSerial = 0;
        int32_t value1 = 0, value2 = 0;
        const std::string image = readImage(&readSerial, &value1, &value2);
        EXPECT_EQ(readSerial, kSerial);
        EXPECT_EQ(image.size(), size_t(VMX_IMAGE_HEX_LENGTH));
        EXPECT_EQ(value1, 1250 + 300);
        EXPECT_EQ(value2, 0);
    }
};

TEST_F(StaleAnswer, ALateSerialIsNeverTakenForAnotherAnswer)
{
    openReader();
    reader.addFault({.kind = FaultKind::SlowAnswer, .command = 12, .delayMs = 800});
    uint32_t serial = 0;
    // The first attempt misses its deadline; the second gets its own answers.
    EXPECT_EQ(hasCard(&serial), 0);
    EXPECT_EQ(serial, kSerial);
    expectTheLineInStep();
}

TEST_F(StaleAnswer, ALateAnswerToAReadFailsThatReadOnly)
{
    openReader();
    reader.addFault({.kind = FaultKind::SlowAnswer, .command = 16, .block = 24, .delayMs = 900});
    uint32_t serial = 0;
    int32_t value1 = 0, value2 = 0;
    char image[VMX_IMAGE_BUFFER_SIZE] = "untouched";
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(readCardSPTrans(&serial, &value1, &value2, image), VMX_STATUS_NO_ANSWER);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nErro na Leitura Cartao Read");
    EXPECT_STREQ(image, "untouched");
    expectTheLineInStep();
}

TEST_F(StaleAnswer, EightyNoiseBytesBeforeTheAnswerCostNoDeadline)
{
    openReader();
    reader.addFault({.kind = FaultKind::GarbageBeforeStx, .command = 12, .garbage = 80});
    uint32_t serial = 0;
    EXPECT_EQ(hasCard(&serial), 0);
    EXPECT_EQ(serial, kSerial);
    const auto sent = commands();
    EXPECT_EQ(sent, (std::vector<uint8_t>{11, 12, 13})) << "no attempt was lost";
    expectTheLineInStep();
}

}  // namespace
}  // namespace e2e
