// Soak: a thousand cycles of what a point of sale does all day, read the
// card and recharge it, while the reader misbehaves at random in a few per
// cent of the exchanges: a wrong CRC, a failure status, noise before the
// answer, a refusal by the security module, a block write that fails (the
// faults that cost no response deadline, so the run stays short). After
// every call the status must agree with the card: a read that succeeds
// shows the card as it is, a recharge that succeeds has written every block
// of it, and whatever a failed recharge left, each block holds either its
// old content or the new one.
#include "card_path.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <random>

namespace e2e {
namespace {

constexpr int kCycles = 1000;
constexpr double kFaultRate = 0.02;  // of the exchanges
constexpr uint32_t kSeed = 20240917;

const char *const kFaultNames[] = {"crc", "status", "garbage", "refusal", "write"};
constexpr std::array<int, 18> kWrittenBlocks = {12, 13, 14, 16, 17, 18, 20, 21, 22,
                                                24, 25, 26, 28, 29, 30, 32, 33, 34};
constexpr int kFaultKinds = 5;

class Soak : public CardPathTest {
protected:
    void SetUp() override
    {
        CardPathTest::SetUp();
        vmx::emu::ReaderOptions options;
        // After each answer, maybe arm one fault for what comes next.
        options.onExchange = [this](const Exchange &) {
            exchanges.fetch_add(1);
            if (!injecting.load()) return;
            if (std::uniform_real_distribution<double>(0, 1)(faultRandom) >= kFaultRate) return;
            const int kind = std::uniform_int_distribution<int>(0, kFaultKinds - 1)(faultRandom);
            Fault fault;
            switch (kind) {
            case 0: fault.kind = FaultKind::CorruptCrc; break;
            case 1:
                fault.kind = FaultKind::Status;
                fault.status = static_cast<uint8_t>(std::uniform_int_distribution<int>(0x81, 0x9F)(faultRandom));
                break;
            case 2:
                fault.kind = FaultKind::GarbageBeforeStx;
                fault.garbage = std::uniform_int_distribution<int>(1, 3)(faultRandom);
                break;
            case 3: fault.kind = FaultKind::RefuseModuleCheck; break;
            default:
                // A block some recharge writes; the fault waits for its write.
                fault.kind = FaultKind::FailBlockWrite;
                fault.block = kWrittenBlocks[std::uniform_int_distribution<size_t>(
                    0, kWrittenBlocks.size() - 1)(faultRandom)];
                break;
            }
            reader.addFault(fault);
            faults[kind].fetch_add(1);
        };
        restartReader(options);
        reader.insertCard(card_model::distinctCard(kSerial));
    }

    void TearDown() override
    {
        injecting = false;
        reader.clearFaults();
        CardPathTest::TearDown();
    }

    std::atomic<bool> injecting{false};
    std::atomic<long> exchanges{0};
    std::array<std::atomic<long>, kFaultKinds> faults{};
    std::mt19937 faultRandom{kSeed};  // drawn from on the emulator's thread only
};

// What the console shows for each outcome of a recharge.
std::string consoleFor(uint8_t status, int purse)
{
    switch (status) {
    case 0: return purse == 2 ? "\nEfetuando a Recarga\nRecarga Efetuada" : "\nEfetuando a Recarga";
    case 20: return "\nCartao\nFoi Trocado";
    case 21: return "\nSem Cartao\nno Leitor";
    case 22: return "\nErro lendo\nCartao";
    case 34: return "";
    }
    if (status >= 24 && status <= 45) return "\nEfetuando a Recarga";
    return "\nErro na Leitura do Cartao";  // a module check, refused or not answered
}

std::vector<int> writesSent(const std::vector<Exchange> &transcript)
{
    std::vector<int> blocks;
    for (const Exchange &e : transcript)
        if (e.command == 17 && e.request.size() > 5) blocks.push_back(e.request[4]);
    return blocks;
}

TEST_F(Soak, AThousandReadsAndRechargesUnderRandomFaults)
{
    openReader();
    std::mt19937 hostRandom(kSeed + 1);
    std::map<int, int> readFailures, rechargeFailures;
    int readsDone = 0, rechargesDone = 0, failedYetComplete = 0;
    injecting = true;

    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const CardMemory card = reader.card();

        uint32_t serial = 0;
        int32_t value1 = -1, value2 = -1;
        char image[VMX_IMAGE_BUFFER_SIZE] = {};
        ::testing::internal::CaptureStdout();
        const uint8_t read = readCardSPTrans(&serial, &value1, &value2, image);
        const std::string readConsole = ::testing::internal::GetCapturedStdout();
        ASSERT_EQ(differingBlocks(reader.card(), card), std::vector<int>{}) << "a read never writes";
        if (read != 0) {
            ++readFailures[read];
            EXPECT_TRUE(readConsole.empty() || readConsole == "\nErro na Leitura Cartao Read") << readConsole;
            continue;
        }
        ++readsDone;
        const auto expectedImage = card_model::imageOf(card);
        ASSERT_EQ(std::string(image), toHex(expectedImage.data(), expectedImage.size()));
        ASSERT_EQ(serial, kSerial);
        ASSERT_EQ(value1, card_model::firstBalance(card));
        ASSERT_EQ(value2, card_model::secondBalance(card));
        ASSERT_EQ(readConsole, "");

        vmx::emu::RechargeRequest request;
        request.serial = serial;
        request.purse = std::uniform_int_distribution<int>(1, 2)(hostRandom);
        request.shift = std::uniform_int_distribution<int>(0, 1)(hostRandom) == 1;
        request.amount = static_cast<uint32_t>(std::uniform_int_distribution<int>(1, 5000)(hostRandom));
        std::string text, error;
        ASSERT_TRUE(vmx::emu::makeRechargeText(image, request, &text, &error)) << error;
        readSerial = serial;
        const RechargeRun run = write(withChangedMainRecord(text, static_cast<uint8_t>(cycle % 255 + 1)));

        ASSERT_TRUE(card_model::isAllowedWriteSequence(writesSent(reader.transcript()), request.purse,
                                                       request.shift));
        // A block the recharge does not write never changes, and one it
        // writes holds its old content or the new one.
        ASSERT_EQ(run.blocksChangedWrongly(), std::vector<int>{});
        ASSERT_EQ(run.console, consoleFor(run.status, request.purse)) << int(run.status);
        if (run.status == 0) {
            ++rechargesDone;
            ASSERT_EQ(run.blocksNotWritten(), std::vector<int>{}) << "a recharge reported done is complete";
            ASSERT_EQ(run.value1, card_model::firstBalance(run.after));
            ASSERT_EQ(run.value2, card_model::secondBalance(run.after));
        } else {
            ++rechargeFailures[run.status];
            ASSERT_EQ(run.value1, -1);
            ASSERT_EQ(run.value2, -1);
            // An answer lost after the card took the last write.
            if (run.blocksNotWritten().empty()) ++failedYetComplete;
        }
    }
    injecting = false;

    // The figures of the run.
    auto list = [](const std::map<int, int> &counts) {
        std::string text;
        for (const auto &[code, count] : counts)
            text += " " + std::to_string(code) + ":" + std::to_string(count);
        return text.empty() ? std::string(" none") : text;
    };
    std::string injected;
    long faultCount = 0;
    for (int k = 0; k < kFaultKinds; ++k) {
        injected += std::string(" ") + kFaultNames[k] + ":" + std::to_string(faults[k].load());
        faultCount += faults[k].load();
    }
    std::printf("soak: %d cycles, %ld exchanges, %ld faults armed (%.1f%%):%s\n", kCycles,
                exchanges.load(), faultCount, 100.0 * faultCount / exchanges.load(), injected.c_str());
    std::printf("soak: reads done %d, failed%s\n", readsDone, list(readFailures).c_str());
    std::printf("soak: recharges done %d, failed%s (of which the card was complete: %d)\n",
                rechargesDone, list(rechargeFailures).c_str(), failedYetComplete);
    // The run exercised both outcomes.
    EXPECT_GT(rechargesDone, 0);
    EXPECT_FALSE(rechargeFailures.empty());
}

}  // namespace
}  // namespace e2e
