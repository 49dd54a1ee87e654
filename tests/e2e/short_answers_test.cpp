// Answers that report success but carry fewer bytes than the step takes out
// of them: the step fails with 5 and nothing is made up with zeros, whatever
// the call.
#include "card_path.h"

namespace e2e {
namespace {

enum class Call { StartUp, HasCard, Read, Recharge };

struct ShortCase {
    const char *name;
    Call call;
    Fault fault;
    uint8_t expected;
    const char *console;
};

void PrintTo(const ShortCase &c, std::ostream *out)
{
    *out << c.name;
}

class ShortAnswers : public CardPathTest, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(ShortAnswers, FailTheStepWithFive)
{
    const ShortCase &c = GetParam();
    std::string rechargeText;
    if (c.call != Call::StartUp) openReader();
    if (c.call == Call::Recharge)
        rechargeText = readAndPrepare(card_model::distinctCard(kSerial), 1, false, 500);
    reader.addFault(c.fault);

    uint8_t status = 0xFF;
    std::string console;
    uint32_t serial = 99;
    switch (c.call) {
    case Call::StartUp:
        ::testing::internal::CaptureStdout();
        status = initApplication(kParams);
        console = ::testing::internal::GetCapturedStdout();
        break;
    case Call::HasCard:
        status = hasCard(&serial);
        EXPECT_EQ(serial, 0u) << "no serial made of what came";
        break;
    case Call::Read: {
        int32_t value1 = 7, value2 = 7;
        char image[VMX_IMAGE_BUFFER_SIZE] = "untouched";
        ::testing::internal::CaptureStdout();
        status = readCardSPTrans(&serial, &value1, &value2, image);
        console = ::testing::internal::GetCapturedStdout();
        EXPECT_STREQ(image, "untouched");
        EXPECT_EQ(value1, 0);
        break;
    }
    case Call::Recharge: {
        const RechargeRun run = write(rechargeText);
        status = run.status;
        console = run.console;
        EXPECT_EQ(run.changedBlocks(), std::vector<int>{}) << "nothing is written";
        break;
    }
    }
    EXPECT_EQ(int(status), int(c.expected));
    EXPECT_EQ(console, c.console);

    // Once the reader answers in full again, the card path works.
    reader.clearFaults();
    if (c.call == Call::StartUp) {
        ASSERT_EQ(initApplication(kParams), 0);
    }
    EXPECT_EQ(hasCard(&serial), 0);
    EXPECT_EQ(serial, kSerial);
}

Fault shortOf(int command, int dataBytes, char letter = 0, int times = 1, int skip = 0)
{
    return {.kind = FaultKind::ShortAnswer,
            .command = command,
            .moduleLetter = letter,
            .skip = skip,
            .times = times,
            .dataBytes = dataBytes};
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ShortAnswers,
    ::testing::Values(
        // The card serial: 3 of its 4 bytes, on all three attempts.
        ShortCase{"card_serial", Call::HasCard, shortOf(12, 3, 0, 3), 5, ""},
        // A block of the read: 15 of its 16 bytes.
        ShortCase{"block_read",
                  Call::Read,
                  {.kind = FaultKind::ShortAnswer, .command = 16, .block = 20, .dataBytes = 15},
                  5,
                  "\nErro na Leitura Cartao Read"},
        // A read key: the module's answer stops inside the key.
        ShortCase{"read_key", Call::Read, shortOf(5, 7, 'G'), 5, ""},
        // The module's serial at start-up, on all three attempts.
        ShortCase{"module_serial", Call::StartUp, shortOf(5, 5, 'N', 3), 3,
                  "\nLeitora Cartao Ausente/sem PIC"},
        // The recharge's read keys, then its write key (the fifth 'G').
        ShortCase{"recharge_read_key", Call::Recharge, shortOf(5, 7, 'G'), 22, "\nErro lendo\nCartao"},
        ShortCase{"recharge_write_key", Call::Recharge, shortOf(5, 7, 'G', 1, 4), 34, ""}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
