// Soak: a thousand cycles of what a point of sale does all day, read the
// card and recharge it, while the reader misbehaves: before each call the
// test arms faults at requests that call will make, drawn from one seeded
// generator, so a run replays exactly from its seed
// (VMX_SOAK_SEED=N e2e_tests --gtest_filter='Soak.*'). Most faults cost no
// response deadline (a wrong CRC, a failure status, noise before the
// answer, a short answer, a refusal by the security module, a block write
// that fails); a few do (silence, an answer that comes after the deadline).
// After every call the status must agree with the card: a read that
// succeeds shows the card as it is, a recharge that succeeds has written
// every block of it, and whatever a failed recharge left, each block holds
// either its old content or the new one.
#include "card_path.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>

namespace e2e {
namespace {

constexpr int kCycles = 1000;
constexpr uint32_t kDefaultSeed = 20240917;
// Per call: the chance of each of up to two quick faults, and of a fault
// that costs a deadline.
constexpr double kQuickFaultChance = 0.35;
constexpr double kDeadlineFaultChance = 0.015;

constexpr std::array<int, 18> kWrittenBlocks = {12, 13, 14, 16, 17, 18, 20, 21, 22,
                                                24, 25, 26, 28, 29, 30, 32, 33, 34};
constexpr std::array<char, 4> kCheckLetters = {'M', 'U', 'S', 'V'};

uint32_t soakSeed()
{
    const char *text = std::getenv("VMX_SOAK_SEED");
    return text != nullptr && text[0] != '\0' ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10))
                                              : kDefaultSeed;
}

// The faults of one call, drawn in order from the generator, and their
// description for the log.
class FaultSchedule {
public:
    explicit FaultSchedule(uint32_t seed) : random_(seed) {}

    std::vector<Fault> draw(bool recharge, std::string *log)
    {
        std::vector<Fault> faults;
        log->clear();
        for (int i = 0; i < 2; ++i) {
            if (chance(kQuickFaultChance)) faults.push_back(quick(recharge, log));
        }
        if (chance(kDeadlineFaultChance)) faults.push_back(costingADeadline(recharge, log));
        return faults;
    }

    std::map<std::string, int> kinds;  // faults armed, by kind

private:
    bool chance(double p)
    {
        return std::uniform_real_distribution<double>(0, 1)(random_) < p;
    }
    int between(int low, int high)
    {
        return std::uniform_int_distribution<int>(low, high)(random_);
    }

    // A request of the call: the command and how many of its kind pass first.
    void at(Fault &fault, bool recharge)
    {
        static constexpr int kCommands[] = {5, 9, 11, 12, 13, 14, 15, 16, 17};
        fault.command = kCommands[between(0, recharge ? 8 : 7)];
        fault.skip = between(0, fault.command == 5 || fault.command == 16 ? 12 : 3);
    }

    void note(std::string *log, const std::string &kind, const Fault &fault)
    {
        ++kinds[kind];
        *log += " " + kind + "@" + std::to_string(fault.command) + "+" + std::to_string(fault.skip);
        if (fault.block >= 0) *log += "/b" + std::to_string(fault.block);
        if (fault.moduleLetter != 0) *log += std::string("/") + fault.moduleLetter;
    }

    Fault quick(bool recharge, std::string *log)
    {
        Fault fault;
        switch (between(0, recharge ? 5 : 4)) {
        case 0:
            fault.kind = FaultKind::CorruptCrc;
            at(fault, recharge);
            note(log, "crc", fault);
            break;
        case 1:
            fault.kind = FaultKind::Status;
            fault.status = static_cast<uint8_t>(between(0x81, 0x9F));
            at(fault, recharge);
            note(log, "status", fault);
            break;
        case 2:
            fault.kind = FaultKind::GarbageBeforeStx;
            fault.garbage = between(1, 100);
            at(fault, recharge);
            note(log, "noise", fault);
            break;
        case 3:
            fault.kind = FaultKind::ShortAnswer;
            at(fault, recharge);
            fault.dataBytes = between(0, 3);
            note(log, "short", fault);
            break;
        case 4:
            fault.kind = FaultKind::RefuseModuleCheck;
            fault.moduleLetter = kCheckLetters[size_t(between(0, 3))];
            fault.command = 5;
            note(log, "refusal", fault);
            break;
        default:
            // A block this recharge may write; the fault waits for its write.
            fault.kind = FaultKind::FailBlockWrite;
            fault.block = kWrittenBlocks[size_t(between(0, int(kWrittenBlocks.size()) - 1))];
            fault.command = 17;
            note(log, "write", fault);
            break;
        }
        return fault;
    }

    Fault costingADeadline(bool recharge, std::string *log)
    {
        Fault fault;
        at(fault, recharge);
        if (chance(0.5)) {
            fault.kind = FaultKind::Silence;
            note(log, "silence", fault);
        } else {
            // After the deadline (1000 ms for the module, else 750), within
            // the wait the next request gives it.
            fault.kind = FaultKind::SlowAnswer;
            fault.delayMs = (fault.command == 5 ? 1000 : 750) + between(100, 300);
            note(log, "late", fault);
        }
        return fault;
    }

    std::mt19937 random_;
};

// What the console shows for each outcome of a recharge.
std::string consoleFor(uint8_t status, int purse)
{
    switch (status) {
    case 0:
        return purse == 2 ? "\nEfetuando a Recarga\nRecarga Efetuada" : "\nEfetuando a Recarga";
    case 20:
        return "\nCartao\nFoi Trocado";
    case 21:
        return "\nSem Cartao\nno Leitor";
    case 22:
        return "\nErro lendo\nCartao";
    case 34:
        return "";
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

class Soak : public CardPathTest {
protected:
    void SetUp() override
    {
        CardPathTest::SetUp();
        reader.insertCard(card_model::distinctCard(kSerial));
    }
};

TEST_F(Soak, AThousandReadsAndRechargesUnderFaultsReplayedFromTheSeed)
{
    const uint32_t seed = soakSeed();
    std::printf("soak: seed %u (VMX_SOAK_SEED=%u replays this run)\n", seed, seed);
    openReader();
    FaultSchedule schedule(seed);
    std::mt19937 hostRandom(seed + 1);
    std::map<int, int> readFailures, rechargeFailures;
    int readsDone = 0, rechargesDone = 0, failedYetComplete = 0;
    // Every call's status in turn, folded (FNV-1a): the same seed gives the
    // same figure.
    uint32_t outcomes = 2166136261u;
    auto fold = [&outcomes](uint8_t status) { outcomes = (outcomes ^ status) * 16777619u; };

    for (int cycle = 0; cycle < kCycles; ++cycle) {
        const CardMemory card = reader.card();

        std::string readFaults;
        for (const Fault &fault : schedule.draw(false, &readFaults)) reader.addFault(fault);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", cycle " + std::to_string(cycle) +
                     ", read faults:" + readFaults);
        uint32_t serial = 0;
        int32_t value1 = -1, value2 = -1;
        char image[VMX_IMAGE_BUFFER_SIZE] = {};
        ::testing::internal::CaptureStdout();
        const uint8_t read = readCardSPTrans(&serial, &value1, &value2, image);
        const std::string readConsole = ::testing::internal::GetCapturedStdout();
        reader.clearFaults();
        fold(read);
        ASSERT_EQ(differingBlocks(reader.card(), card), std::vector<int>{}) << "a read never writes";
        if (read != 0) {
            ++readFailures[read];
            ASSERT_TRUE(readConsole.empty() || readConsole == "\nErro na Leitura Cartao Read") << readConsole;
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
        std::string rechargeFaults;
        for (const Fault &fault : schedule.draw(true, &rechargeFaults)) reader.addFault(fault);
        SCOPED_TRACE("recharge faults:" + rechargeFaults);
        const RechargeRun run = write(withChangedMainRecord(text, static_cast<uint8_t>(cycle % 255 + 1)));
        reader.clearFaults();
        fold(run.status);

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

    // The figures of the run.
    auto list = [](const std::map<int, int> &counts) {
        std::string text;
        for (const auto &[code, count] : counts)
            text += " " + std::to_string(code) + ":" + std::to_string(count);
        return text.empty() ? std::string(" none") : text;
    };
    std::string armed;
    for (const auto &[kind, count] : schedule.kinds) armed += " " + kind + ":" + std::to_string(count);
    std::printf("soak: %d cycles, faults armed:%s\n", kCycles, armed.c_str());
    std::printf("soak: reads done %d, failed%s\n", readsDone, list(readFailures).c_str());
    std::printf("soak: recharges done %d, failed%s (of which the card was complete: %d)\n", rechargesDone,
                list(rechargeFailures).c_str(), failedYetComplete);
    std::printf("soak: outcomes of seed %u: %08x\n", seed, outcomes);
    // The run exercised both outcomes, and the faults that cost a deadline.
    EXPECT_GT(rechargesDone, 0);
    EXPECT_FALSE(rechargeFailures.empty());
    EXPECT_GT(schedule.kinds["silence"] + schedule.kinds["late"], 0);
}

}  // namespace
}  // namespace e2e
