// The board's frames on the wire: answers, bad requests, resynchronisation,
// the line surviving the PC, the command table's length checks and pacing.
#include "emulator_client.h"

namespace vmx::emu::test {
namespace {

using FrameTest = ReaderFixture;

// The frames as bytes on the wire: CRC-8 (Dallas/Maxim, from 0xFF) over
// 03 00 09 03 is 0x33, over 03 00 09 00 it is 0xD1. The client's codec,
// which the other tests use, builds the same.
TEST_F(FrameTest, StateCommandIsAnsweredWithAnEmptyFrameCarryingItsCommandNumber) {
    const Bytes request = {0x02, 0x03, 0x00, 0x09, 0x03, 0x33};
    const Bytes answer = {0x02, 0x03, 0x00, 0x09, 0x00, 0xD1};
    EXPECT_EQ(requestFrame(9, {3}), request);
    EXPECT_EQ(responseFrame(9, 0, {}), answer);
    ASSERT_TRUE(client().send(request));
    EXPECT_EQ(client().readAll(), answer);

    const auto log = reader_.transcript();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].command, 9);
    EXPECT_EQ(log[0].request, request);
    EXPECT_EQ(log[0].response, answer);
    EXPECT_EQ(log[0].status, 0);
}

TEST_F(FrameTest, StatusQueryReturnsTheStateLastSet) {
    ASSERT_EQ(client().transact(9, {2}).status, 0);
    const Response r = client().transact(10);
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.data, (Bytes{2}));
}

TEST_F(FrameTest, ListWrittenIsReturnedByTheListRequest) {
    ASSERT_EQ(client().transact(2, {1, 2, 3, 4}).status, 0);
    EXPECT_EQ(client().transact(1).data, (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(client().transact(2, {1, 2, 3}).status, kStatusBadRequest);
}

TEST_F(FrameTest, RequestOfTheLargestSizeIsAnswered) {
    ASSERT_EQ(client().transact(2, Bytes(256, 0x11)).status, 0);
    const Response r = client().transact(1);
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.data, Bytes(256, 0x11));
    EXPECT_EQ(r.raw.size(), 262u);
}

TEST_F(FrameTest, BadCrcIsAnsweredWithBadFrameAndTheCommandIsNotRun) {
    const Bytes request = {0x02, 0x03, 0x00, 0x09, 0x01, 0x8F ^ 0x01};  // the right CRC is 0x8F
    ASSERT_TRUE(client().send(request));
    EXPECT_EQ(client().readAll(), (Bytes{0x02, 0x03, 0x00, 0x09, 0x88, 0x9F}));
    EXPECT_EQ(client().transact(10).data, (Bytes{0}));  // state never became 1
}

TEST_F(FrameTest, ImpossibleLengthsAreAnsweredAndTheBoardResynchronises) {
    const std::vector<Bytes> impossible = {
        {0x02, 0x01, 0x00, 0x09},              // L = 1: no room for a CRC
        {0x02, 0x00, 0x00},                    // L = 0
        {0x02, 0x03, 0x01, 0x09, 0x00, 0x00},  // L = 259: past 256 data bytes
    };
    for (const Bytes &bad : impossible) {
        ASSERT_TRUE(client().send(bad));
        EXPECT_EQ(client().readAll(), responseFrame(0, kStatusBadFrame, {}));
        const Response next = client().transact(9, {2});
        EXPECT_TRUE(next.valid);
        EXPECT_EQ(next.status, 0);
    }
}

TEST_F(FrameTest, BytesBeforeTheStxAreIgnored) {
    Bytes noisy = {0x00, 0xFF, 0x55, 0x13};
    const Bytes request = requestFrame(9, {2});
    noisy.insert(noisy.end(), request.begin(), request.end());
    ASSERT_TRUE(client().send(noisy));
    EXPECT_EQ(client().readAll(), responseFrame(9, 0, {}));
}

TEST_F(FrameTest, FrameSplitAcrossWritesIsAssembled) {
    const Bytes request = requestFrame(16, {8});
    ASSERT_TRUE(client().send(Bytes(request.begin(), request.begin() + 2)));
    usleep(50000);
    ASSERT_TRUE(client().send(Bytes(request.begin() + 2, request.end())));
    const Response r = client().receive();
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.command, 16);
}

TEST_F(FrameTest, StalledFrameIsAbandonedAndTheNextOneAnswered) {
    ASSERT_TRUE(client().send({0x02, 0x05, 0x00, 0x09}));  // announces more than it sends
    EXPECT_TRUE(client().readAll(800).empty());
    const Response r = client().transact(9, {2});
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.status, 0);
}

TEST_F(FrameTest, LineSurvivesThePcClosingAndReopeningIt) {
    client_.reset();
    client_ = std::make_unique<Client>(reader_.devicePath());
    client_.reset();
    client_ = std::make_unique<Client>(reader_.devicePath());
    const Response r = client().transact(9, {3});
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.status, 0);
}

// Every command with data of the wrong length, and commands the board does
// not have.
TEST_F(FrameTest, WrongDataLengthsAreRefused) {
    struct Case {
        uint8_t command;
        Bytes data;
        uint8_t status;
    };
    const Case cases[] = {
        {5, {0, 0xE8}, kStatusBadRequest},
        {6, {}, kStatusBadRequest},
        {9, {}, kStatusBadRequest},
        {9, {1, 2}, kStatusBadRequest},
        {10, {1}, kStatusBadRequest},
        {11, {}, kStatusBadRequest},
        {12, {0, 0, 0, 0}, kStatusBadRequest},
        {13, {1, 2, 3}, kStatusBadRequest},
        {14, Bytes(5, 0), kStatusBadRequest},
        {14, Bytes(7, 0), kStatusBadRequest},
        {15, Bytes(5, 0), kStatusBadRequest},
        {15, {0x4D, 0x3C, 0x2B, 0x1A, 16, 0}, kStatusBadRequest},
        {15, {0x4D, 0x3C, 0x2B, 0x1A, 2, 2}, kStatusBadRequest},
        {16, {}, kStatusBadRequest},
        {16, {64}, kStatusBadRequest},
        {17, Bytes(16, 0), kStatusBadRequest},
        {17, Bytes(18, 0), kStatusBadRequest},
        {27, {}, kStatusBadRequest},
        {27, {2}, kStatusNoModule},
        {28, {4}, kStatusNoModule},
        {3, {}, kStatusUnknownCommand},
        {18, {1, 0, 0, 0, 0}, kStatusUnknownCommand},
        {200, {}, kStatusUnknownCommand},
    };
    for (const Case &c : cases) {
        const Response r = client().transact(c.command, c.data);
        EXPECT_TRUE(r.valid) << "command " << int(c.command);
        EXPECT_EQ(r.command, c.command);
        EXPECT_EQ(r.status, c.status)
            << "command " << int(c.command) << ", " << c.data.size() << " data bytes";
        EXPECT_TRUE(r.data.empty());
    }
}

// At 2400 baud a byte takes 4.17 ms: the 6-byte request, 1 ms of turnaround
// and the 6-byte answer cannot be over before 51 ms. The answer's bytes leave
// five byte times (21 ms) apart from first to last; the client may wake late
// for the first one, so only a burst (under two byte times) counts as unpaced.
TEST(Pacing, AnswerComesNoSoonerThanTheLineRateAllows) {
    Reader reader;
    ReaderOptions options;
    options.paceBaud = 2400;
    std::string error;
    ASSERT_TRUE(reader.start(options, &error)) << error;
    Client client(reader.devicePath());
    const int64_t sent = nowMs();
    ASSERT_TRUE(client.send(requestFrame(9, {2})));
    std::vector<int64_t> arrivals;
    Bytes got;
    uint8_t b;
    while (got.size() < 6 && client.readByte(b, 1000)) {
        got.push_back(b);
        arrivals.push_back(nowMs());
    }
    ASSERT_EQ(got, responseFrame(9, 0, {}));
    EXPECT_GE(arrivals.back() - sent, 49);
    EXPECT_GE(arrivals.back() - arrivals.front(), 9) << "the answer came in a burst";
}

// The same exchange with a longer character (8E2: 12 bits) or a slower
// board: each stretches it by what it adds, 10 ms and 39 ms.
TEST(Pacing, BitsPerByteAndTurnaroundStretchTheExchange) {
    struct Case {
        uint32_t bitsPerByte;
        uint32_t turnaroundMs;
        int64_t atLeastMs;
    };
    for (const Case c : {Case{12, 1, 59}, Case{10, 40, 88}}) {
        Reader reader;
        ReaderOptions options;
        options.paceBaud = 2400;
        options.bitsPerByte = c.bitsPerByte;
        options.turnaroundMs = c.turnaroundMs;
        std::string error;
        ASSERT_TRUE(reader.start(options, &error)) << error;
        Client client(reader.devicePath());
        const int64_t sent = nowMs();
        ASSERT_TRUE(client.send(requestFrame(9, {2})));
        Bytes got;
        uint8_t b;
        while (got.size() < 6 && client.readByte(b, 1000)) got.push_back(b);
        ASSERT_EQ(got, responseFrame(9, 0, {}));
        EXPECT_GE(nowMs() - sent, c.atLeastMs)
            << c.bitsPerByte << " bits a byte, " << c.turnaroundMs << " ms turnaround";
    }
}

}  // namespace
}  // namespace vmx::emu::test
