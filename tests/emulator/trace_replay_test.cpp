// The field trace as the replay reads it: which answers belong to which
// request, what a masked byte matches, and the answers made up in place of
// masked ones. (That the library takes them is replay/replay_test.sh's.)
#include "reader_board.h"
#include "trace_replay.h"

#include <gtest/gtest.h>

namespace vmx::emu::test {
namespace {

// A frame's CRC-8 over everything between its STX and its last byte.
bool crcHolds(const std::vector<uint8_t> &frame) {
    return frame.size() > 2 && crc8Update({frame.data() + 1, frame.size() - 2}, 0xFF) == frame.back();
}

FieldTrace parsedTrace(const std::string &text) {
    FieldTrace trace;
    std::string error;
    EXPECT_TRUE(parseTrace(text, trace, &error)) << error;
    return trace;
}

std::vector<RecordedExchange> parsed(const std::string &text) {
    return parsedTrace(text).reader;
}

TEST(TraceReplayParse, AnswersBelongToTheRequestBeforeThemOnEachLink) {
    const FieldTrace field = parsedTrace("100 PORT COM1 /dev/pts/3 opened, 9600 baud, low latency on\n"
                                         "100 TX 02 03 00 09 03 33\n"
                                         "101 RX 02 03 00 09 00 D1\n"
                                         "150 HTX 09 00 00 00 07 01 00 00 00 01 00 00 00\n"
                                         "160 HRX [none]\n"
                                         "200 TX 02 03 00 10 0C 2C\n"
                                         "210 HTX 0B 00 00 00 3B 02 00 00 00 01 00 00 00 ** **\n"
                                         "950 RX [status 5]\n"
                                         "1180 RX 02 04 00 10 00 ** ** [late]\n"
                                         "1190 HRX 0A 00 00 00 3B 02 00 00 00 01 00 00 00 00\n"
                                         "1181 TX 02 05 00 0B 01 [written 3]\r\n");
    const std::vector<RecordedExchange> &trace = field.reader;
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(trace[0].line, 2);
    EXPECT_EQ(tracedText(trace[0].request), "02 03 00 09 03 33");
    ASSERT_EQ(trace[0].answers.size(), 1u);
    EXPECT_EQ(trace[0].answers[0].line, 3);

    ASSERT_EQ(trace[1].answers.size(), 2u);
    EXPECT_TRUE(trace[1].answers[0].bytes.empty());
    EXPECT_EQ(trace[1].answers[0].linkStatus, 5);
    EXPECT_TRUE(trace[1].answers[1].late);
    EXPECT_EQ(trace[1].answers[1].delayMs, 980u);  // after its request, as in the field
    EXPECT_EQ(tracedText(trace[1].answers[1].bytes), "02 04 00 10 00 ** **");

    EXPECT_EQ(tracedText(trace[2].request), "02 05 00") << "only what was written went out";

    const std::vector<RecordedExchange> &host = field.host;
    ASSERT_EQ(host.size(), 2u);
    ASSERT_EQ(host[0].answers.size(), 1u);
    EXPECT_TRUE(host[0].answers[0].bytes.empty());
    EXPECT_EQ(tracedText(host[1].request), "0B 00 00 00 3B 02 00 00 00 01 00 00 00 ** **");
    ASSERT_EQ(host[1].answers.size(), 1u);
    EXPECT_EQ(host[1].answers[0].line, 10);
}

TEST(TraceReplayParse, AMalformedLineIsRefusedWithItsNumber) {
    const std::pair<const char *, const char *> cases[] = {
        {"1 TX 02 03 00 09 03 33\n2 RX 02 0G\n", "line 2: not a byte: '0G'"},
        {"1 RX 02 03 00 09 00 D1\n", "line 1: an answer before any request"},
        {"1 TX 02 03 00 09 03 33\n2 RX 02 [status 5\n", "line 2: a note not closed"},
        {"1 TX 02 03 00 09 03 33 [odd]\n", "line 1: an unknown note on a request"},
        {"x TX 02 03 00 09 03 33\n", "line 1: no timestamp"},
    };
    for (const auto &[text, why] : cases) {
        FieldTrace trace;
        std::string error;
        EXPECT_FALSE(parseTrace(text, trace, &error)) << text;
        EXPECT_NE(error.find(why), std::string::npos) << error;
    }
}

TEST(TraceReplayMatch, MaskedBytesMatchAnythingAndTheReceivedCheckByteStandsForTheRecordedOne) {
    // A key load: six key bytes and the check byte masked in the trace.
    const auto recorded = parsed("1 TX 02 08 00 0E ** ** ** ** ** ** **\n")[0].request;
    std::vector<uint8_t> received = {0x02, 0x08, 0x00, 0x0E, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0x00};
    received.back() = crc8Update({received.data() + 1, received.size() - 2}, 0xFF);
    EXPECT_TRUE(requestMatches(recorded, received));

    std::vector<uint8_t> badCheck = received;
    badCheck.back() ^= 0x01;
    EXPECT_FALSE(requestMatches(recorded, badCheck)) << "the received frame's own check byte is checked";
    std::vector<uint8_t> otherCommand = received;
    otherCommand[3] = 0x0F;
    EXPECT_FALSE(requestMatches(recorded, otherCommand));
    EXPECT_FALSE(requestMatches(recorded, std::vector<uint8_t>(received.begin(), received.end() - 1)));

    const auto plain = parsed("1 TX 02 03 00 09 03 33\n")[0].request;
    EXPECT_TRUE(requestMatches(plain, {0x02, 0x03, 0x00, 0x09, 0x03, 0x33}));
    EXPECT_FALSE(requestMatches(plain, {0x02, 0x03, 0x00, 0x09, 0x02, 0x6D}));
}

TEST(TraceReplayAnswer, MadeUpBytesGetTheirCheckBytesComputedAnew) {
    const auto trace = parsed(
        // The module's key answer: key and CRC masked, its XOR checksum
        // (0x6E) computed over the real key.
        "1 TX 02 13 00 05 00 E8 03 0D 47 00 02 01 4D 3C 2B 1A 00 00 00 00 09 70\n"
        "2 RX 02 0C 00 05 00 08 47 ** ** ** ** ** ** 6E **\n"
        // A received frame whose CRC did not match stays bad; one that
        // broke off is sent as far as it came.
        "3 TX 02 03 00 10 0C 2C\n"
        "4 RX 02 04 00 10 00 ** ** [status 6]\n"
        "5 RX 02 04 00 ** [status 5]\n");
    const auto key = answerBytes(trace[0].answers[0], trace[0].request);
    ASSERT_EQ(key.size(), 15u);
    EXPECT_TRUE(crcHolds(key));
    uint8_t checksum = 0;
    for (size_t i = 5; i < 13; ++i) checksum ^= key[i];
    EXPECT_EQ(key[13], checksum) << "the module's checksum over the made-up key";

    const auto badCrc = answerBytes(trace[1].answers[0], trace[1].request);
    ASSERT_EQ(badCrc.size(), 7u);
    EXPECT_FALSE(crcHolds(badCrc));
    EXPECT_EQ(answerBytes(trace[1].answers[1], trace[1].request),
              (std::vector<uint8_t>{0x02, 0x04, 0x00, 0x00}));
}

}  // namespace
}  // namespace vmx::emu::test
