// Exchanges with the reader over a pseudo-terminal: the frame as it goes on
// the line, responses as they come back, the command wrappers that retry or
// bound what they copy, and the field trace.
#include <velmorandix.h>

#include "library/console.h"
#include "reader/commands.h"
#include "reader/frame.h"
#include "reader/serial_port.h"
#include "transit/card_read.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using unit::moduleAnswer;
using unit::responseFrame;

// Drives the reader library over a pseudo-terminal: a test queues answers on the line, calls
// readerTransact or a command wrapper, then checks the bytes sent and the status and data the
// library keeps from the last exchange. One queued answer serves one request, in order. The
// response timeout is also kept between calls, so tests that shorten or lengthen it put the
// default back before going on to an ordinary exchange where the limit matters. EndlessAnswer
// writes from its own thread, for answers that never end. TraceTest has its own set-up because the
// trace file must be named before the port opens.
class ReaderLinkTest : public unit::LineTest {
protected:
    void SetUp() override
    {
        unit::LineTest::SetUp();
        ASSERT_TRUE(openPort());
    }
};

TEST_F(ReaderLinkTest, AnExchangeSendsTheRequestAndTakesTheAnswer)
{
    line.answerNext(responseFrame(0x00, {0xAA, 0xBB}));
    const uint8_t state = 3;
    // readerTransact returns 1 when a sound frame came back and 0 when the link failed, the
    // reverse of the command wrappers, where 0 is success.
    ASSERT_EQ(readerTransact(9, &state, 1), 1);
    EXPECT_EQ(line.received(), (std::vector<uint8_t>{0x02, 0x03, 0x00, 0x09, 0x03, 0x33}));
    EXPECT_EQ(readerStatus(), 0);
    // 5 is the L of the answer: the header byte, the status, two data bytes and the CRC. The data
    // count leaves the other three out.
    EXPECT_EQ(responseLength(), 5);
    ASSERT_EQ(responseDataCount(), 2);
    EXPECT_EQ(responseData()[0], 0xAA);
    EXPECT_EQ(responseData()[1], 0xBB);
    EXPECT_EQ(responseData()[2], 0x00);  // zeros past the data, not the CRC byte
}

TEST_F(ReaderLinkTest, ResponsesAsTheyArriveOnTheLine)
{
    // None of these bytes is 0x02, the byte that opens a frame.
    std::vector<uint8_t> garbageFirst = {0xFF, 0x00, 0x13, 0x55};
    std::vector<uint8_t> frame = responseFrame(0x00, {0x01});
    garbageFirst.insert(garbageFirst.end(), frame.begin(), frame.end());
    std::vector<uint8_t> badCrc = responseFrame(0x00, {0x01, 0x02});
    badCrc.back() ^= 0xFF;
    // L = 0x0104 = 260, less 3 gives 257. The 300 bytes that follow are more than the 258 still
    // announced.
    std::vector<uint8_t> oversized = {0x02, 0x04, 0x01, 0x00, 0x00};  // 257 data bytes
    oversized.resize(oversized.size() + 300, 0x00);
    std::vector<uint8_t> dataShort = responseFrame(0x00, std::vector<uint8_t>(10, 0x44));
    // Five bytes come before the data, so three of the ten data bytes are left.
    dataShort.resize(5 + 3);
    std::vector<uint8_t> crcMissing = responseFrame(0x00, {0x01});
    crcMissing.pop_back();

    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        uint8_t result;
        uint8_t status;
        uint16_t dataCount;
        const char *printed;
    };
    // A sound frame gives result 1 even when the reader reports a failure such as 0x81. When the
    // link fails, the result is 0, the status holds the link's code and the data count is 0, so
    // the data of a rejected frame is not offered to the caller.
    const Case cases[] = {
        {"reader's own failure passed through", responseFrame(0x81, {7, 8}), 1, 0x81, 2, ""},
        {"L = 3 carries no data", responseFrame(0x00), 1, 0x00, 0, ""},
        {"full 256 data bytes", responseFrame(0x00, std::vector<uint8_t>(256, 0x33)), 1, 0, 256, ""},
        {"garbage before the STX is skipped", garbageFirst, 1, 0x00, 1, ""},
        {"wrong CRC despite status 0", badCrc, 0, kLinkBadCrc, 0, ""},
        {"more than 256 data bytes announced", oversized, 0, kLinkNoAnswer, 0, ""},
        {"fewer data bytes than announced", dataShort, 0, kLinkNoAnswer, 0, ""},
        {"CRC byte missing", crcMissing, 0, kLinkCrcMissing, 0, "nao conseguiu ler"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        line.answerNext(c.bytes);
        CaptureStdout();
        EXPECT_EQ(readerTransact(10, nullptr, 0), c.result);
        // Only the missing CRC byte prints a text; the other link failures are silent.
        EXPECT_EQ(GetCapturedStdout(), c.printed);
        EXPECT_EQ(readerStatus(), c.status);
        EXPECT_EQ(responseDataCount(), c.dataCount);
        // Takes this case's request off the line so that requests do not pile up over the loop.
        line.received();
    }
}

TEST_F(ReaderLinkTest, AnOversizedAnswerIsDroppedWholeAndTheNextExchangeWorks)
{
    std::vector<uint8_t> oversized = responseFrame(0x00, std::vector<uint8_t>(300, 0xEE));
    line.answerNext(oversized);
    EXPECT_EQ(readerTransact(10, nullptr, 0), 0);
    EXPECT_EQ(readerStatus(), kLinkNoAnswer);
    EXPECT_EQ(responseDataCount(), 0);

    // A second exchange shows that no remainder of the 300 bytes is taken for the new answer.
    line.answerNext(responseFrame(0x00, {0x42}));
    EXPECT_EQ(readerTransact(10, nullptr, 0), 1);
    EXPECT_EQ(readerStatus(), 0);
    EXPECT_EQ(responseData()[0], 0x42);
}

// A line that answers a request with the header of a frame announcing
// `length` (L) and then never stops sending: `chunk` bytes every `gapUs`, as
// long as the line takes them, until stopped.
class EndlessAnswer {
public:
    // The master end is made non-blocking so that a write to a full line returns and the thread
    // can look at stop_. A blocking write could leave the join in stop() waiting for ever. The old
    // flags are kept to be put back.
    EndlessAnswer(int master, uint16_t length, size_t chunk, int gapUs)
        : master_(master), flags_(fcntl(master, F_GETFL))
    {
        fcntl(master_, F_SETFL, flags_ | O_NONBLOCK);
        // The thread starts in the body and not in the initialiser list, because stop_ and sent_
        // are declared after thread_ and would not yet be initialised there.
        thread_ = std::thread([=, this] { run(length, chunk, gapUs); });
    }
    // Destroying a std::thread that is still joinable ends the program, so the destructor covers
    // tests that never call stop() themselves.
    ~EndlessAnswer()
    {
        stop();
    }
    // May run twice, once from the test and once from the destructor; the second time joinable()
    // is false. The flags go back only after the join, so that the writer never meets a blocking
    // descriptor.
    void stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        fcntl(master_, F_SETFL, flags_);
    }
    // The counter is atomic because the writer thread adds to it. The figure is final only after
    // stop().
    size_t sent() const
    {
        return sent_;
    }

private:
    void run(uint16_t length, size_t chunk, int gapUs)
    {
        // The request first: the library clears the line before it writes.
        uint8_t request[512];
        // Waits in steps of 5 ms, so stop_ is noticed even when no request ever comes.
        for (;;) {
            if (stop_) return;
            pollfd waiting{master_, POLLIN, 0};
            if (poll(&waiting, 1, 5) > 0 && ::read(master_, request, sizeof request) > 0) break;
        }
        // The start of the response: 0x02, L with its low byte first, 0x0A for command 10, which
        // the tests send, and status 0. The CRC never follows as such; the pattern bytes simply go
        // on.
        std::vector<uint8_t> bytes = {0x02, uint8_t(length), uint8_t(length >> 8), 0x0A, 0x00};
        size_t pattern = 0;
        while (!stop_) {
            while (bytes.size() < chunk) bytes.push_back(uint8_t(pattern++));
            // The line may take fewer bytes than offered, or none when it is full. Only the n
            // bytes taken are counted and removed, and the rest goes out next time, so the stream
            // has no gaps.
            const ssize_t n = ::write(master_, bytes.data(), bytes.size());
            if (n > 0) {
                sent_ += size_t(n);
                bytes.erase(bytes.begin(), bytes.begin() + n);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
        }
    }

    int master_;
    int flags_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> sent_{0};
};

// What is still on the line for the library to read.
size_t unreadBytes(int slave)
{
    size_t count = 0;
    for (;;) {
        pollfd waiting{slave, POLLIN, 0};
        // 50 ms without a byte counts as an empty line. The writer has to be stopped first, since
        // a line that keeps filling would keep this loop going.
        if (poll(&waiting, 1, 50) <= 0) return count;
        uint8_t chunk[512];
        const ssize_t n = ::read(slave, chunk, sizeof chunk);
        if (n <= 0) return count;
        count += size_t(n);
    }
}

TEST_F(ReaderLinkTest, AnOversizedAnswerIsDrainedNoFurtherThanTheBytesItAnnounced)
{
    // A deadline this long leaves the announced byte count, not the clock, to end the drain.
    setResponseTimeout(5000);
    {
        // 300 data bytes announced, then bytes as fast as the line takes them.
        EndlessAnswer answer(line.master(), 303, 64, 200);
        EXPECT_EQ(readerTransact(10, nullptr, 0), 0);
        EXPECT_EQ(readerStatus(), kLinkNoAnswer);
        // Both numbers in the subtraction below would still be growing if the writer were not
        // stopped first. What was sent less what is left on the line is what the library read, 306
        // bytes.
        answer.stop();
        // The STX, the rest of the header, the 300 data bytes and the CRC.
        EXPECT_EQ(answer.sent() - unreadBytes(line.slave()), 1u + 4u + 300u + 1u);
    }
    setResponseTimeout(0);
    line.answerNext(responseFrame(0x00, {0x42}));
    ASSERT_EQ(readerTransact(10, nullptr, 0), 1);
    EXPECT_EQ(responseData()[0], 0x42);
}

TEST_F(ReaderLinkTest, ALineThatNeverStopsSendingHoldsTheCallForOneDeadlineAtMost)
{
    // At 1200 baud a read may wait 16 ms a byte: a byte every millisecond
    // fills every read, however long, so only the deadline ends the drain.
    ASSERT_TRUE(openPort(1200));
    // Short enough to end long before the data does, since 0x7FFF - 3 = 32764 bytes at one a
    // millisecond take about 33 s.
    setResponseTimeout(300);
    {
        // The largest length there is, then a byte every millisecond: some
        // 33 s of data, were it all drained.
        EndlessAnswer answer(line.master(), 0x7FFF, 1, 1000);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(readerTransact(10, nullptr, 0), 0);
        const uint32_t took = unit::elapsedMs(start);
        EXPECT_EQ(readerStatus(), kLinkNoAnswer);
        // Less than 250 ms would mean that the drain was given up early. The upper limit fails if
        // incoming bytes keep extending the deadline.
        EXPECT_GE(took, 250u) << "drained while the deadline lasts";
        EXPECT_LT(took, 1500u) << "held past the deadline";
    }
    // The writer was stopped by its destructor at the end of the block, so the line is quiet for
    // the ordinary exchange that follows.
    setResponseTimeout(0);
    line.answerNext(responseFrame(0x00, {0x42}));
    ASSERT_EQ(readerTransact(10, nullptr, 0), 1);
    EXPECT_EQ(responseData()[0], 0x42);
}

TEST_F(ReaderLinkTest, InputOnTheLineBeforeARequestIsNotTakenForItsAnswer)
{
    // These bytes lie on the line before the request is written. Without clearing the input first,
    // the call would return two bytes of 0x0E instead of the one byte 0x42.
    line.send(responseFrame(0x00, {0x0E, 0x0E}));  // an earlier answer, never read
    line.answerNext(responseFrame(0x00, {0x42}));
    ASSERT_EQ(readerTransact(10, nullptr, 0), 1);
    ASSERT_EQ(responseDataCount(), 1);
    EXPECT_EQ(responseData()[0], 0x42);
}

TEST_F(ReaderLinkTest, NoiseBeforeTheStxIsReadOnWithoutAPausePerByte)
{
    std::vector<uint8_t> noisy(100, 0x55);
    const std::vector<uint8_t> frame = responseFrame(0x00, {0x42});
    noisy.insert(noisy.end(), frame.begin(), frame.end());
    line.answerNext(noisy);
    // Ten milliseconds per byte would pass the 750 ms deadline.
    ASSERT_EQ(readerTransact(10, nullptr, 0), 1);
    EXPECT_EQ(responseData()[0], 0x42);
}

// A reader that puts 0 in the header byte: the late answer is told apart
// only by coming before the next request is sent.
TEST_F(ReaderLinkTest, ALateAnswerIsWaitedOutBeforeTheNextRequest)
{
    setResponseTimeout(200);
    // The answer comes 300 ms after its request, about 100 ms after the first call has given up.
    line.answerNext(responseFrame(0x00, {0x01}), 300);  // past the 200 ms deadline
    line.answerNext(responseFrame(0x00, {0x02}));
    EXPECT_EQ(readerTransact(10, nullptr, 0), 0);
    EXPECT_EQ(readerStatus(), kLinkNoAnswer);
    // This call has to let the late answer pass before it writes its own request. Written at once,
    // the request would be followed by the 0x01 frame, which nothing in its header byte marks as
    // old.
    ASSERT_EQ(readerTransact(10, nullptr, 0), 1);
    ASSERT_EQ(responseDataCount(), 1);
    EXPECT_EQ(responseData()[0], 0x02);
    // One request per call: a timeout does not make the library send the command again.
    EXPECT_EQ(commandsOf(requests()), (std::vector<uint8_t>{10, 10}));
}

TEST_F(ReaderLinkTest, AReaderThatNamesItsCommandsHasEarlierAnswersDropped)
{
    using unit::responseFrameWithHeader;
    const uint8_t state = 2;
    // Both answers carry the number of their command. That is the condition for what follows: from
    // here on an answer with another number is dropped.
    line.answerNext(responseFrameWithHeader(9, 0x00));
    line.answerNext(responseFrameWithHeader(10, 0x00, {0x10}));
    ASSERT_EQ(readerTransact(9, &state, 1), 1);
    ASSERT_EQ(readerTransact(10, nullptr, 0), 1);

    // An answer to 16 (a block) before the answer to 12: the block is not
    // taken for a serial.
    std::vector<uint8_t> both = responseFrameWithHeader(16, 0x00, std::vector<uint8_t>(16, 0xBB));
    const std::vector<uint8_t> serial = responseFrameWithHeader(12, 0x00, {0x4D, 0x3C, 0x2B, 0x1A});
    both.insert(both.end(), serial.begin(), serial.end());
    // Both frames go out in one piece, so dropping the first must stop exactly at its CRC or the
    // start of the second is lost.
    line.answerNext(both);
    uint32_t card = 0;
    EXPECT_EQ(cardAnticollision(0, &card), 0);
    // The serial travels with its low byte first: 4D 3C 2B 1A is 0x1A2B3C4D.
    EXPECT_EQ(card, 0x1A2B3C4Du);

    // Only the earlier answer: the deadline passes.
    setResponseTimeout(100);
    line.answerNext(responseFrameWithHeader(16, 0x00, std::vector<uint8_t>(16, 0xBB)));
    card = 7;
    EXPECT_EQ(cardAnticollision(0, &card), kLinkNoAnswer);
    // A failed anticollision leaves the caller's value alone, whereas hasCard zeroes its serial.
    EXPECT_EQ(card, 7u);
}

TEST_F(ReaderLinkTest, AReaderThatPutsSomethingElseInTheHeaderByteIsNotHeldToIt)
{
    using unit::responseFrameWithHeader;
    const uint8_t state = 2;
    line.answerNext(responseFrameWithHeader(9, 0x00));
    // The answer to 9 matched, but this one to 10 does not, so the library must not insist on a
    // match. The answer numbered 0x55 to command 12 is then accepted.
    line.answerNext(responseFrameWithHeader(0x77, 0x00, {0x10}));  // not the command
    line.answerNext(responseFrameWithHeader(0x55, 0x00, {0x4D, 0x3C, 0x2B, 0x1A}));
    ASSERT_EQ(readerTransact(9, &state, 1), 1);
    ASSERT_EQ(readerTransact(10, nullptr, 0), 1);
    uint32_t card = 0;
    EXPECT_EQ(cardAnticollision(0, &card), 0);
    EXPECT_EQ(card, 0x1A2B3C4Du);
}

TEST_F(ReaderLinkTest, ASilentReaderCostsTheDeadline)
{
    setResponseTimeout(100);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readerTransact(10, nullptr, 0), 0);
    uint32_t took = unit::elapsedMs(start);
    EXPECT_EQ(readerStatus(), kLinkNoAnswer);
    EXPECT_GE(took, 100u);
    EXPECT_LT(took, 2000u);
}

TEST_F(ReaderLinkTest, RequestsOfUpTo256DataBytesGoOnTheLine)
{
    std::vector<uint8_t> data(257, 0x11);
    line.answerNext(responseFrame(0x00));
    EXPECT_EQ(readerTransact(17, data.data(), 256), 1);
    std::vector<uint8_t> wire = line.received();
    EXPECT_EQ(wire.size(), 261u);

    // One byte too many is refused before anything is written, and the reason is found in
    // readerStatus. No answer is queued because no request goes out.
    EXPECT_EQ(readerTransact(17, data.data(), 257), 0);
    EXPECT_EQ(readerStatus(), kLinkRequestTooLong);
    EXPECT_TRUE(line.received().empty());
}

TEST_F(ReaderLinkTest, AClosedPortMeansTheRequestWasNotWritten)
{
    closeSerialPort();
    // The wrappers hand back the link's own code when nothing could be sent, so a result other
    // than 0 need not come from the reader.
    EXPECT_EQ(setReaderState(2), kLinkNotWritten);
    EXPECT_EQ(cardRequest(1), kLinkNotWritten);
}

TEST_F(ReaderLinkTest, ModuleExchangeCarriesSlotAndTimeOutAndBoundsTheCopy)
{
    setResponseTimeout(300);
    std::vector<uint8_t> answerOnLine(20);
    for (size_t i = 0; i < answerOnLine.size(); ++i) answerOnLine[i] = static_cast<uint8_t>(0x60 + i);
    line.answerNext(responseFrame(0x00, answerOnLine));

    std::vector<uint8_t> message(14);
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(0x30 + i);
    // The buffer has 12 bytes but the call is told 8, while 20 come back. The last four keep 0xEE
    // unless the copy runs over.
    uint8_t answer[12];
    std::fill(std::begin(answer), std::end(answer), 0xEE);
    uint16_t answerLength = 0;
    EXPECT_EQ(moduleExchange(0, 1000, message.data(), 14, &answerLength, answer, 8), 0);

    std::vector<unit::WireFrame> frames = requests();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].command, 5);
    // 17 = the slot byte, two bytes of time-out and the 14 message bytes.
    ASSERT_EQ(frames[0].data.size(), 17u);
    EXPECT_EQ(frames[0].data[0], 0x00);
    EXPECT_EQ(frames[0].data[1], 0xE8);  // 1000 ms, little-endian
    EXPECT_EQ(frames[0].data[2], 0x03);
    EXPECT_EQ(std::vector<uint8_t>(frames[0].data.begin() + 3, frames[0].data.end()), message);

    EXPECT_EQ(answerLength, 8);
    EXPECT_EQ(std::vector<uint8_t>(answer, answer + 8),
              std::vector<uint8_t>(answerOnLine.begin(), answerOnLine.begin() + 8));
    EXPECT_EQ(std::vector<uint8_t>(answer + 8, answer + 12), std::vector<uint8_t>(4, 0xEE))
        << "copied past the caller's buffer";
    // The exchange leaves the default in force and not the 300 ms set at the start, so a timeout
    // chosen by the caller does not outlast a module call.
    EXPECT_EQ(responseTimeoutMs(), 750);
}

TEST_F(ReaderLinkTest, ModuleSerialIsAskedUpToThreeTimes)
{
    // Slot 0, 1000 ms as E8 03, then the module message for 'N': L = 2, the letter 4E and the
    // checksum 4C.
    const std::vector<uint8_t> askSerial = {0x00, 0xE8, 0x03, 0x02, 0x4E, 0x4C};
    for (int i = 0; i < 3; ++i) line.answerNext(responseFrame(0x87));
    uint8_t serial[4] = {9, 9, 9, 9};
    EXPECT_EQ(readModuleSerial(serial), 0x87);
    std::vector<unit::WireFrame> frames = requests();
    ASSERT_EQ(frames.size(), 3u);
    for (const unit::WireFrame &frame : frames) {
        EXPECT_EQ(frame.command, 5);
        EXPECT_EQ(frame.data, askSerial);
    }

    // One failure and then a success: the asking stops at the first good answer, after two
    // requests.
    line.answerNext(responseFrame(0x87));
    line.answerNext(responseFrame(0x00, moduleAnswer('N', {0x55, 0x44, 0x33, 0x22})));
    EXPECT_EQ(readModuleSerial(serial), 0);
    EXPECT_EQ(requests().size(), 2u);
    EXPECT_EQ(std::vector<uint8_t>(serial, serial + 4), (std::vector<uint8_t>{0x55, 0x44, 0x33, 0x22}));
}

TEST_F(ReaderLinkTest, DetectCardRetriesTheWholeSequence)
{
    // The first round gets past the card request (11) and fails at the anticollision (12). The
    // second must begin again at 11 and not repeat 12 alone.
    line.answerNext(responseFrame(0x00, {0x04, 0x00}));
    line.answerNext(responseFrame(0x81));
    line.answerNext(responseFrame(0x00, {0x04, 0x00}));
    line.answerNext(responseFrame(0x00, {0x4D, 0x3C, 0x2B, 0x1A}));
    line.answerNext(responseFrame(0x00, {0x08}));
    uint32_t serial = 0xFFFFFFFF;
    EXPECT_EQ(detectCard(&serial), 0);
    EXPECT_EQ(serial, 0x1A2B3C4Du);
    std::vector<unit::WireFrame> frames = requests();
    EXPECT_EQ(commandsOf(frames), (std::vector<uint8_t>{11, 12, 11, 12, 13}));
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[0].data, std::vector<uint8_t>{0x01});
    // Level 0 and a zeroed serial, whatever the caller's value held.
    EXPECT_EQ(frames[1].data, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(frames[3].data, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x00}));
    // Command 13 carries the serial just found, in the byte order in which it came.
    EXPECT_EQ(frames[4].data, (std::vector<uint8_t>{0x4D, 0x3C, 0x2B, 0x1A}));

    // The statuses differ (0x90, 0x91, 0x92), which shows which of the three attempts is reported.
    for (int i = 0; i < 3; ++i) line.answerNext(responseFrame(0x90 + i));
    EXPECT_EQ(detectCard(&serial), 0x92);  // the last failure
    EXPECT_EQ(commandsOf(requests()), (std::vector<uint8_t>{11, 11, 11}));

    // A null pointer is refused with 22 before any request is written.
    EXPECT_EQ(detectCard(nullptr), 22);
    EXPECT_TRUE(line.received().empty());
}

TEST_F(ReaderLinkTest, CardKeyRequestLayout)
{
    line.answerNext(responseFrame(0x00, moduleAnswer('G', {1, 2, 3, 4, 5, 6})));
    ModuleAnswer answer;
    EXPECT_EQ(requestCardKey(3, kKeyModeReadKey, 0x1A2B3C4D, &answer), 0);
    std::vector<unit::WireFrame> frames = requests();
    ASSERT_EQ(frames.size(), 1u);
    // After the slot and the 1000 ms comes L = 0x0D = 13: the letter 'G' (47), eleven data bytes
    // and the checksum. The data begin with the 3 passed in, hold the serial with its low byte
    // first and end in four zeros. 0A is the XOR of the thirteen bytes from 0D to the last zero.
    EXPECT_EQ(frames[0].data, (std::vector<uint8_t>{0x00, 0xE8, 0x03, 0x0D, 0x47, 0x03, 0x02, 0x01, 0x4D,
                                                    0x3C, 0x2B, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x0A}));
    // 8 = the length byte, the letter and six key bytes, so the key begins at offset 2.
    EXPECT_EQ(answer.length, 8);
    EXPECT_EQ(answer.bytes[2], 1);
    EXPECT_EQ(answer.bytes[7], 6);
}

// Sends the trace to a temporary file and reads it back line by line. The file's name has to be in
// the environment before the port opens, and the file can be removed only after the library has
// let go of it.
class TraceTest : public unit::LineTest {
protected:
    void SetUp() override
    {
        unit::LineTest::SetUp();
        char pattern[] = "/tmp/vmx-trace-XXXXXX";
        // mkstemp creates the file and writes the final name into pattern. Only the name is
        // needed, and closing the descriptor at once leaves the library as the only one holding
        // the file.
        int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        close(fd);
        path = pattern;
        trace.emplace("VELMORANDIX_TRACE", path.c_str());
        ASSERT_TRUE(openPort());  // the trace setting is read at open
    }
    void TearDown() override
    {
        unit::LineTest::TearDown();
        // The variable must be restored before the port is reopened, because the reopening is what
        // makes the library read the setting again.
        trace.reset();
        openPort();  // lets the trace close its file
        closeSerialPort();
        std::remove(path.c_str());
    }
    // The trace's lines about frames: the port's own lines (its open) are
    // left out.
    std::vector<std::string> lines()
    {
        std::ifstream file(path);
        std::vector<std::string> result;
        for (std::string text; std::getline(file, text);) {
            if (text.find(" PORT ") == std::string::npos) result.push_back(text);
        }
        return result;
    }
    std::string path;
    std::optional<unit::ScopedEnv> trace;
};

TEST_F(TraceTest, EveryFrameIsOneLineAndKeysAreMasked)
{
    line.answerNext(responseFrame(0x00));
    line.answerNext(responseFrame(0x00, moduleAnswer('G', {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0x06})));
    line.answerNext(responseFrame(0x00));
    line.answerNext(responseFrame(0x00, moduleAnswer('N', {0xC1, 0xC2, 0xC3, 0xC4})));

    const uint32_t startMs = getTicks();
    EXPECT_EQ(setReaderState(2), 0);
    ModuleAnswer answer;
    EXPECT_EQ(requestCardKey(0, kKeyModeReadKey, 0x01020304, &answer), 0);
    const uint8_t key[6] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
    EXPECT_EQ(loadKey(key), 0);
    uint8_t serial[4];
    EXPECT_EQ(readModuleSerial(serial), 0);  // not a key: shown as it is
    setResponseTimeout(50);
    EXPECT_EQ(readerTransact(10, nullptr, 0), 0);  // nothing answers

    const uint32_t endMs = getTicks();

    std::vector<std::string> trace = lines();
    ASSERT_EQ(trace.size(), 10u);
    auto body = [&](size_t index) { return trace[index].substr(trace[index].find(' ') + 1); };
    // Each line begins with the millisecond tick at which it was written:
    // digits, then a space and the direction; the ticks run forward within
    // the exchanges' own span.
    uint32_t previousMs = startMs;
    for (const std::string &text : trace) {
        const size_t digits = text.find_first_not_of("0123456789");
        ASSERT_TRUE(digits > 0 && digits <= 10 && digits != std::string::npos) << text;
        EXPECT_TRUE(text.compare(digits, 4, " TX ") == 0 || text.compare(digits, 4, " RX ") == 0) << text;
        const unsigned long stampMs = std::stoul(text.substr(0, digits));
        ASSERT_LE(stampMs, 0xFFFFFFFFul) << text;
        EXPECT_LE(uint32_t(stampMs) - previousMs, endMs - previousMs) << text;
        previousMs = uint32_t(stampMs);
        EXPECT_EQ(text.find("A1 A2"), std::string::npos) << text;
    }
    EXPECT_EQ(body(0).substr(0, 17), "TX 02 03 00 09 02");
    EXPECT_EQ(body(1).substr(0, 17), "RX 02 03 00 00 00");
    EXPECT_EQ(body(3).substr(0, 35), "RX 02 0C 00 00 00 09 47 ** ** ** **");
    EXPECT_EQ(body(3).find("C1"), std::string::npos) << body(3);
    // The byte after the key (the module's checksum, 0x06 here) and the
    // frame's check byte are computed over the key: they are hidden too.
    // Other frames show theirs.
    EXPECT_EQ(body(3).substr(36), "** ** ** **");
    EXPECT_EQ(body(4), "TX 02 08 00 0E ** ** ** ** ** ** **");
    EXPECT_NE(body(7).find("06 4E C1 C2 C3 C4"), std::string::npos) << body(7);
    for (size_t index : {0u, 1u, 2u, 5u, 6u, 7u}) {
        EXPECT_EQ(body(index).find('*'), std::string::npos) << body(index);
    }
    EXPECT_EQ(body(0).size(), 20u) << body(0);
    EXPECT_EQ(body(9), "RX [status 5]");
}

// A dropped answer may be a key answer whose exchange is gone: its data are
// hidden, whatever they are.
TEST_F(TraceTest, ALateAnswerIsTracedAsDroppedWithItsDataHidden)
{
    // Past the module's 1000 ms.
    line.answerNext(responseFrame(0x00, moduleAnswer('G', {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6})), 1100);
    line.answerNext(responseFrame(0x00));
    ModuleAnswer answer;
    EXPECT_EQ(requestCardKey(0, kKeyModeReadKey, 0x01020304, &answer), kLinkNoAnswer);
    EXPECT_EQ(setReaderState(2), 0);

    std::vector<std::string> trace = lines();
    ASSERT_EQ(trace.size(), 5u);
    auto body = [&](size_t index) { return trace[index].substr(trace[index].find(' ') + 1); };
    EXPECT_EQ(body(1), "RX [status 5]");
    EXPECT_EQ(body(2), "RX 02 0B 00 00 00 ** ** ** ** ** ** ** ** ** [late]");
    EXPECT_EQ(body(3).substr(0, 17), "TX 02 03 00 09 02");
}

TEST_F(TraceTest, CloseApplicationClosesTheTraceFile)
{
    auto traceFileOpen = [&] { return unit::descriptorsOpenOn(path) > 0; };
    line.answerNext(responseFrame(0x00));
    EXPECT_EQ(setReaderState(2), 0);
    EXPECT_TRUE(traceFileOpen());
    line.answerNext(responseFrame(0x00));
    EXPECT_EQ(closeApplication(), 0);
    EXPECT_FALSE(traceFileOpen());
    // Two lines for the state request and its answer, and two for the state that closeApplication
    // sends, so the file is still open during that last exchange.
    EXPECT_EQ(lines().size(), 4u);
    EXPECT_EQ(setReaderState(2), kLinkNotWritten);  // traced nowhere
    EXPECT_EQ(lines().size(), 4u);
}

}  // namespace
