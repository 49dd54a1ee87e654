// A reader line that misbehaves: what the library reports for each kind of
// broken answer, and the field trace of the frames. The whole table runs on
// the virtual line (virtual_line_tests), the cases that hang on the clock on
// the pseudo-terminal too.
#include "reader_fixture.h"
#include "trace_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <vector>

namespace e2e {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

struct LinkCase {
    const char *name;
    Fault fault;
    uint8_t expected;
};

void PrintTo(const LinkCase &c, std::ostream *out)
{
    *out << c.name;
}

class LinkFaults : public ReaderTest, public ::testing::WithParamInterface<LinkCase> {};

// hasCard makes three attempts of command 11: the fault spoils all three.
TEST_P(LinkFaults, HasCardReportsTheBrokenAnswer)
{
    openReader();
    Fault fault = GetParam().fault;
    fault.command = 11;
    fault.times = 3;
    reader.addFault(fault);
    uint32_t serial = 1;
    CaptureStdout();
    EXPECT_EQ(hasCard(&serial), GetParam().expected);
    const std::string console = GetCapturedStdout();
    EXPECT_EQ(console.find("nao conseguiu ler") != std::string::npos,
              GetParam().fault.kind == FaultKind::DropCrc);
    if (GetParam().expected != 0) {
        EXPECT_EQ(serial, 0u);
    }
    // The line is usable again once the fault is gone.
    EXPECT_EQ(hasCard(&serial), 0);
    EXPECT_EQ(serial, kSerial);
}

const LinkCase kLinkCases[] = {
    {"corrupt_crc", {.kind = FaultKind::CorruptCrc}, 6},
    {"silence", {.kind = FaultKind::Silence}, 5},
    {"crc_byte_missing", {.kind = FaultKind::DropCrc}, 7},
    {"truncated_data", {.kind = FaultKind::TruncatedFrame}, 5},
    {"length_past_256", {.kind = FaultKind::OversizedLength}, 5},
    {"garbage_before_stx", {.kind = FaultKind::GarbageBeforeStx, .garbage = 40}, 0},
    // Read at once, not one pause per byte, so the answer is in before the
    // deadline.
    {"noise_100_bytes", {.kind = FaultKind::GarbageBeforeStx, .garbage = 100}, 0},
    {"slow_within_deadline", {.kind = FaultKind::SlowAnswer, .delayMs = 300}, 0},
    // Each late answer is waited out and dropped before the next request,
    // never taken for its answer; the call after them finds the line in
    // step.
    {"answer_after_the_deadline", {.kind = FaultKind::SlowAnswer, .delayMs = 900}, 5},
    {"reader_status", {.kind = FaultKind::Status, .status = 0x9A}, 0x9A},
};

#ifdef VMX_VIRTUAL_LINE
// Every case, on the virtual clock.
const std::vector<LinkCase> kCasesRun(std::begin(kLinkCases), std::end(kLinkCases));
#else
// On a real line, the cases whose outcome hangs on the clock: the serial
// code's deadline, its wait for a late answer and its purge of it.
std::vector<LinkCase> casesNamed(std::initializer_list<std::string_view> names)
{
    std::vector<LinkCase> cases;
    for (const LinkCase &c : kLinkCases)
        if (std::find(names.begin(), names.end(), c.name) != names.end()) cases.push_back(c);
    return cases;
}
const std::vector<LinkCase> kCasesRun = casesNamed({"slow_within_deadline", "answer_after_the_deadline"});
#endif

INSTANTIATE_TEST_SUITE_P(Answers, LinkFaults, ::testing::ValuesIn(kCasesRun),
                         [](const auto &info) { return std::string(info.param.name); });

std::string withoutSpaces(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

TEST_F(ReaderTest, TheTraceLogsEveryFrameAndMasksTheCardKeys)
{
    tracetest::TraceFile traceFile;
    ASSERT_EQ(initApplication(kParams), 0);
    uint32_t serial = 0;
    readImage(&serial);
    closeApplication();
    const int exchanges = static_cast<int>(reader.transcript().size());

    std::ifstream in(traceFile.path());
    std::stringstream content;
    content << in.rdbuf();
    const std::string trace = content.str();

    int tx = 0, rx = 0;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("TX") != std::string::npos) ++tx;
        if (line.find("RX") != std::string::npos) ++rx;
    }
    // One line for each request and for each answer.
    EXPECT_GT(exchanges, 50);
    EXPECT_EQ(tx, exchanges);
    EXPECT_EQ(rx, exchanges);
    const std::string flat = withoutSpaces(trace);
    EXPECT_NE(flat.find("020300090333"), std::string::npos) << "the first frame as sent";
    for (uint8_t index = 0; index < 4; ++index) {
        for (uint8_t mode : {1, 2}) {
            const auto key = vmx::emu::deriveCardKey(index, 2, mode, kSerial);
            EXPECT_EQ(flat.find(toHex(key.data(), key.size())), std::string::npos)
                << "key " << int(index) << " leaked into the trace";
        }
    }
    // The module's key answers (length 8, letter 0x47, six key bytes) hide
    // their checksum too: it is the XOR of the key's bytes.
    const std::string keyAnswer = "0847************";
    int keyAnswers = 0;
    for (size_t at = flat.find(keyAnswer); at != std::string::npos; at = flat.find(keyAnswer, at + 1)) {
        ++keyAnswers;
        EXPECT_EQ(flat.substr(at + keyAnswer.size(), 2), "**") << "a key answer's checksum in the trace";
    }
    EXPECT_GT(keyAnswers, 0);
}

}  // namespace
}  // namespace e2e
