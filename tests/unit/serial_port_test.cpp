// The POSIX serial port over a pseudo-terminal: device choice, the five
// settings, the Windows-style total read time-out, the closed state, the
// driver's low-latency mode and a close that the system refuses.
#include "reader/serial_port.h"
#include "reader/serial_port_posix.h"
#include "reader/trace.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <linux/serial.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <vector>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using unit::elapsedMs;

// Fixture for the tests that open the port: the base fixture supplies the pseudo-terminal whose
// far end shows what the port wrote and feeds what it should read. The port, the replaced system
// calls and the trace are reached through free functions and outlast a single test, so each test
// has to hand them back in their normal state.
class SerialPortTest : public unit::LineTest {
protected:
    // Runs even when a failed ASSERT leaves a test before its own reset. The real system calls
    // come back before the base teardown, so nothing done there goes through a fake that refuses
    // to close.
    void TearDown() override
    {
        replaceSerialSystemCalls(nullptr);
        unit::LineTest::TearDown();
        traceClose();
    }
};

TEST(LineSettings, MapTheFiveSettingsOntoRawModeWithoutFlowControl)
{
    struct Case {
        uint32_t baud;
        int32_t byteSize;
        int32_t parity;
        int32_t stopBits;
        speed_t speed;
        tcflag_t size;
        tcflag_t parityFlags;
        bool twoStopBits;
    };
    // The expected flags give the meaning of the parity codes: 0 none, 1 odd, 2 even, 3 mark, 4
    // space. CMSPAR makes the parity bit constant, one with PARODD and zero without it. In the
    // last row 0x108 counts as 8 and 0x100 as 0.
    const Case cases[] = {
        {9600, 8, 0, 0, B9600, CS8, 0, false},
        {1200, 7, 1, 0, B1200, CS7, PARENB | PARODD, false},
        {19200, 7, 2, 2, B19200, CS7, PARENB, true},
        {115200, 8, 3, 0, B115200, CS8, PARENB | PARODD | CMSPAR, false},
        {4800, 5, 4, 0, B4800, CS5, PARENB | CMSPAR, false},
        {57600, 6, 0, 1, B57600, CS6, 0, true},             // one and a half taken as two
        {2400, 0x108, 0x100, 0x100, B2400, CS8, 0, false},  // low bytes only
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.baud);
        termios line;
        // With every bit set beforehand, the checks for zero below pass only if the function
        // clears those flags itself; one that merely added bits would fail.
        std::memset(&line, 0xFF, sizeof line);  // whatever the port had before
        SerialSettings settings{1, c.baud, c.byteSize, c.parity, c.stopBits};
        ASSERT_TRUE(lineSettingsFor(settings, &line));
        EXPECT_EQ(cfgetospeed(&line), c.speed);
        EXPECT_EQ(cfgetispeed(&line), c.speed);
        // The size is a field of several bits, not a flag. It starts out as CS8 here, so the CS5
        // row passes only if the old size is cleared before the new one goes in.
        EXPECT_EQ(line.c_cflag & CSIZE, c.size);
        EXPECT_EQ(line.c_cflag & (PARENB | PARODD | CMSPAR), c.parityFlags);
        EXPECT_EQ((line.c_cflag & CSTOPB) != 0, c.twoStopBits);
        EXPECT_EQ(line.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
        // Each of these would alter or swallow data: IXON takes 0x11 and 0x13 out of the stream,
        // ICRNL turns 0x0D into 0x0A, and ISTRIP cuts off the eighth bit.
        EXPECT_EQ(line.c_iflag & (IXON | IXOFF | IXANY | ICRNL | ISTRIP | INPCK), 0u);
        // ICANON would hold bytes back until a line end arrives, and ISIG would turn bytes such as
        // 0x03 into signals.
        EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(line.c_oflag & OPOST, 0u);
    }

    // Each row has one bad value and is otherwise acceptable: an unlisted speed, speed 0, sizes 9
    // and 4 on either side of 5 to 8, parity 5 just past 4, and stop bits 3 just past 2.
    const SerialSettings refused[] = {
        {1, 12345, 8, 0, 0}, {1, 0, 8, 0, 0},    {1, 9600, 9, 0, 0},
        {1, 9600, 4, 0, 0},  {1, 9600, 8, 5, 0}, {1, 9600, 8, 0, 3},
    };
    for (const SerialSettings &settings : refused) {
        termios line{};
        EXPECT_FALSE(lineSettingsFor(settings, &line)) << settings.baudRate << " " << settings.byteSize << " "
                                                       << settings.parity << " " << settings.stopBits;
    }
}

TEST_F(SerialPortTest, OpenPutsTheLineInRawModeWithTheSettings)
{
    // A pseudo-terminal keeps the speed, the stop bits and the modes, but
    // forces eight data bits without parity.
    SerialSettings settings{1, 19200, 7, 2, 2};
    ASSERT_EQ(openSerialPort(settings), 1);
    termios applied{};
    // Terminal settings belong to the device, not to a descriptor, so the fixture's own slave
    // descriptor shows what the open applied through another one.
    ASSERT_EQ(tcgetattr(line.slave(), &applied), 0);
    EXPECT_EQ(cfgetospeed(&applied), B19200);
    EXPECT_NE(applied.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(applied.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(applied.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(applied.c_lflag & (ICANON | ECHO), 0u);
}

TEST_F(SerialPortTest, RefusesSettingsTheLineCannotTake)
{
    const SerialSettings cases[] = {
        {1, 12345, 8, 0, 0}, {1, 9600, 9, 0, 0}, {1, 9600, 4, 0, 0}, {1, 9600, 8, 5, 0}, {1, 9600, 8, 0, 3},
    };
    for (const SerialSettings &settings : cases) {
        SCOPED_TRACE(settings.baudRate);
        EXPECT_EQ(openSerialPort(settings), 0);
        const uint8_t byte = 0x55;
        // The write reports a count, so 0 means that nothing was sent; the check on the far end
        // after the loop confirms it for all the rows.
        EXPECT_EQ(serialWrite(&byte, 1), 0) << "the port must stay closed";
    }
    EXPECT_TRUE(line.received().empty());
}

TEST_F(SerialPortTest, PortZeroOrAMissingDeviceFailsAndLeavesThePortClosed)
{
    ASSERT_TRUE(openPort());
    EXPECT_FALSE(openPort(9600, 0));  // closes the open port first
    const uint8_t byte = 0x55;
    EXPECT_EQ(serialWrite(&byte, 1), 0);

    // The two paths fail at different steps: the first cannot be opened at all, while /dev/null
    // opens but is no terminal and so takes no line settings.
    for (const char *device : {"/nonexistent/ttyVMX", "/dev/null"}) {
        unit::ScopedEnv missing("VELMORANDIX_COM1", device);
        EXPECT_FALSE(openPort()) << device;
        EXPECT_EQ(serialWrite(&byte, 1), 0) << device;
    }
    {
        // Without its variable, COM200 is /dev/ttyS199, which does not exist.
        unit::ScopedEnv unset("VELMORANDIX_COM200", nullptr);
        EXPECT_FALSE(openPort(9600, 200));
    }
    EXPECT_TRUE(line.received().empty());
}

TEST_F(SerialPortTest, OnlyTheLowByteOfThePortNumberCounts)
{
    // 257 is 0x101, whose low byte is 1, so this opens COM1 and the byte arrives on the fixture's
    // line.
    ASSERT_TRUE(openPort(9600, 257));
    const uint8_t byte = 0x5A;
    EXPECT_EQ(serialWrite(&byte, 1), 1);
    EXPECT_EQ(line.received(), std::vector<uint8_t>{0x5A});
}

TEST_F(SerialPortTest, TheDeviceIsLookedUpAtEveryOpen)
{
    ASSERT_TRUE(openPort());
    unit::PseudoTerminal other;
    ASSERT_TRUE(other.open());
    unit::ScopedEnv moved("VELMORANDIX_COM1", other.path().c_str());
    // There is no close in between: this open has to leave the first device and follow the changed
    // variable. The byte must arrive on the second terminal and none on the first.
    ASSERT_TRUE(openPort());
    const uint8_t byte = 0x42;
    EXPECT_EQ(serialWrite(&byte, 1), 1);
    EXPECT_EQ(other.received(), std::vector<uint8_t>{0x42});
    EXPECT_TRUE(line.received().empty());
}

TEST_F(SerialPortTest, ReadWithNothingArrivingReturnsZeroAfterItsTotalTimeOut)
{
    ASSERT_TRUE(openPort(9600));  // 4 bytes: 4 x 2 + 15 = 23 ms
    uint8_t buffer[4];
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(serialRead(buffer, 4), 0);
    uint32_t took = elapsedMs(start);
    // The lower bound sits a little under the 23 ms; the upper one is wide, so that a busy machine
    // does not fail the test.
    EXPECT_GE(took, 20u);
    EXPECT_LT(took, 1000u);
}

TEST_F(SerialPortTest, ReadReturnsOnceAllBytesAreInOrWithWhatCameByItsTimeOut)
{
    ASSERT_TRUE(openPort(1200));  // 100 bytes: 1615 ms
    std::vector<uint8_t> sent(100);
    // The values run from 1 to 100 without a repeat, so a lost, doubled or misplaced byte shows in
    // the comparison.
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i + 1);
    line.send(sent);
    std::vector<uint8_t> buffer(100);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(serialRead(buffer.data(), 100), 100);
    // The limit has to stay below the full 1615 ms, or a read that sat out its time-out with all
    // bytes in hand would pass too.
    EXPECT_LT(elapsedMs(start), 1000u) << "waited past the last byte";
    EXPECT_EQ(buffer, sent);

    line.send({0xAB, 0xCD});
    uint8_t four[4] = {};
    start = std::chrono::steady_clock::now();
    // A short read is no error: the count says how many bytes at the front of the buffer are
    // valid.
    EXPECT_EQ(serialRead(four, 4), 2);  // 4 x 16 + 15 = 79 ms
    EXPECT_GE(elapsedMs(start), 70u);
    EXPECT_EQ(four[0], 0xAB);
    EXPECT_EQ(four[1], 0xCD);
}

TEST_F(SerialPortTest, AHangUpEndsAReadEarly)
{
    ASSERT_TRUE(openPort(1200));  // 100 bytes would wait 1615 ms
    line.send({0x01, 0x02});
    // Closing the master hangs up the slave side, after which no more bytes can come and waiting
    // on is pointless.
    line.closeMaster();
    std::vector<uint8_t> buffer(100);
    auto start = std::chrono::steady_clock::now();
    uint16_t got = serialRead(buffer.data(), 100);
    EXPECT_LT(elapsedMs(start), 1000u);
    // Whether the two bytes sent before the hang-up are still delivered is left open; only a count
    // above what was sent is wrong.
    EXPECT_LE(got, 2);
}

TEST_F(SerialPortTest, FlowControlCharactersAreData)
{
    ASSERT_TRUE(openPort());
    // Bytes a terminal might treat specially: XON and XOFF (0x11, 0x13), carriage return and line
    // feed, the usual interrupt and erase characters (0x03, 0x7F), and 0xFF, which is doubled when
    // parity marking is on.
    const std::vector<uint8_t> bytes = {0x11, 0x13, 0x02, 0x0D, 0x0A, 0x03, 0x7F, 0xFF};
    EXPECT_EQ(serialWrite(bytes.data(), static_cast<uint16_t>(bytes.size())), bytes.size());
    EXPECT_EQ(line.received(), bytes);

    // The same bytes now go the other way, since input and output processing are switched by
    // separate flags.
    line.send(bytes);
    std::vector<uint8_t> buffer(bytes.size());
    EXPECT_EQ(serialRead(buffer.data(), static_cast<uint16_t>(buffer.size())), bytes.size());
    EXPECT_EQ(buffer, bytes);
}

TEST_F(SerialPortTest, PurgeDiscardsBytesNotYetRead)
{
    ASSERT_TRUE(openPort());
    line.send({0x02, 0x03, 0x00});
    EXPECT_NE(purgeSerialInput(), 0);
    uint8_t buffer[3];
    // Zero after the full time-out shows that the purge took all three bytes, not just the first.
    EXPECT_EQ(serialRead(buffer, 3), 0);
}

TEST_F(SerialPortTest, AClosedPortDoesNothing)
{
    ASSERT_TRUE(openPort());
    EXPECT_EQ(closeSerialPort(), 1);
    EXPECT_EQ(closeSerialPort(), 0);
    const uint8_t byte = 0x55;
    EXPECT_EQ(serialWrite(&byte, 1), 0);
    // A byte is sent towards the closed port so that the read returns 0 because the port is
    // closed, not merely because nothing came.
    line.send({0x01});
    uint8_t buffer[1];
    EXPECT_EQ(serialRead(buffer, 1), 0);
    EXPECT_EQ(purgeSerialInput(), 0);
    EXPECT_TRUE(line.received().empty());
}

// A serial driver as the tests make it up: with or without the serial
// information calls, taking a change of flags or refusing it, keeping the
// low-latency flag or dropping it.
struct FakeDriver {
    bool offers = true;
    bool takes = true;
    bool keepsLowLatency = true;
    serial_struct info{};
    // Counts every request other than TIOCGSERIAL, refused ones included.
    int changes = 0;
};
// The fake is a plain function with no argument for its own state, so that state lives here. The
// test using it must reset it before each case.
FakeDriver fakeDriver;

// Stands in for ioctl and keeps its convention: 0 on success, or -1 with errno set.
int fakeSerialInfo(int, unsigned long request, void *argument)
{
    auto *info = static_cast<serial_struct *>(argument);
    if (!fakeDriver.offers) {
        errno = ENOTTY;
        return -1;
    }
    if (request == TIOCGSERIAL) {
        *info = fakeDriver.info;
        return 0;
    }
    // Counted before the refusal below, which is why the case of a refusing driver expects one
    // change and not none.
    ++fakeDriver.changes;
    if (request != TIOCSSERIAL || !fakeDriver.takes) {
        errno = EINVAL;
        return -1;
    }
    fakeDriver.info = *info;
    // The call still reports success, so the flag's loss can only be noticed by reading the
    // information back.
    if (!fakeDriver.keepsLowLatency) fakeDriver.info.flags &= ~ASYNC_LOW_LATENCY;
    return 0;
}

TEST_F(SerialPortTest, EveryOpenAsksForLowLatencyAndATraceLineSaysWhetherItTook)
{
    constexpr int kOtherFlags = ASYNC_SKIP_TEST | ASYNC_SPD_HI;  // kept as the driver had them
    struct Case {
        const char *name;
        bool fake;
        bool offers, takes, keepsLowLatency;
        int flagsBefore;
        const char *traced;
        int flagsWhileOpen;
        int flagsAfterClose;
        int changes;  // TIOCSSERIAL calls, the one at close included
    };
    constexpr int kOn = ASYNC_LOW_LATENCY;
    // In the second row the open sets the flag and the close puts the old flags back, which makes
    // two changes. Where the flag was already set or did not take, the close has nothing to undo,
    // so the count stays at 0 or 1.
    const Case cases[] = {
        {"a pseudo-terminal has no such mode", false, true, true, true, 0, "not offered", 0, 0, 0},
        {"an adapter's driver takes it, and has it back as it was at close", true, true, true, true,
         kOtherFlags, "on", kOtherFlags | kOn, kOtherFlags, 2},
        {"a driver already in the mode is left in it", true, true, true, true, kOtherFlags | kOn, "on",
         kOtherFlags | kOn, kOtherFlags | kOn, 0},
        {"a driver that refuses the change", true, true, false, true, kOtherFlags, "refused by the driver",
         kOtherFlags, kOtherFlags, 1},
        {"a driver that takes the call but not the flag", true, true, true, false, kOtherFlags,
         "refused by the driver", kOtherFlags, kOtherFlags, 1},
        {"a driver without the calls", true, false, true, true, 0, "not offered", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fakeDriver = FakeDriver{};
        fakeDriver.offers = c.offers;
        fakeDriver.takes = c.takes;
        fakeDriver.keepsLowLatency = c.keepsLowLatency;
        fakeDriver.info.flags = c.flagsBefore;
        SerialSystemCalls calls;
        calls.serialInfo = fakeSerialInfo;
        // Null selects the real system calls. In that row the fake's flags and count must stay 0,
        // which shows it was not called.
        replaceSerialSystemCalls(c.fake ? &calls : nullptr);
        unit::TraceFile trace;

        CaptureStdout();
        ASSERT_TRUE(openPort(9600));
        EXPECT_EQ(GetCapturedStdout(), "") << "the open says nothing to the operator";
        const uint8_t byte = 0x5A;
        EXPECT_EQ(serialWrite(&byte, 1), 1);
        EXPECT_EQ(line.received(), std::vector<uint8_t>{0x5A}) << "the port works as before";
        // Has to be read before the close, which puts the driver's earlier flags back.
        EXPECT_EQ(fakeDriver.info.flags, c.flagsWhileOpen);
        EXPECT_EQ(closeSerialPort(), 1);
        EXPECT_EQ(fakeDriver.info.flags, c.flagsAfterClose);
        EXPECT_EQ(fakeDriver.changes, c.changes);

        const std::vector<std::string> lines = trace.bodies();
        // Exactly one line covers both the open and the close, so a successful close adds nothing
        // to the trace.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "PORT COM1 " + line.path() + " opened, 9600 baud, low latency " + c.traced);
    }
}

TEST_F(SerialPortTest, AFailedOpenIsATraceLine)
{
    unit::TraceFile trace;
    unit::ScopedEnv missing("VELMORANDIX_COM3", "/nonexistent/ttyVMX");
    EXPECT_FALSE(openPort(9600, 3));
    EXPECT_EQ(trace.bodies(), std::vector<std::string>{"PORT COM3 /nonexistent/ttyVMX did not open"});
}

// A system that refuses to close the descriptor and keeps it open, and one
// that reports a failure but lets it go all the same (as Linux does).
int closeRefusedKeepingIt(int)
{
    // The descriptor is not touched, so it stays open and still counts as open on the device.
    errno = EIO;
    return -1;
}

int closeFailedReleasingIt(int fd)
{
    ::close(fd);
    // Set after the real close, which could otherwise leave its own error in errno.
    errno = EIO;
    return -1;
}

TEST_F(SerialPortTest, ADescriptorTheSystemWouldNotCloseIsClosedByTheNextOpenOrTheOpenFails)
{
    unit::TraceFile trace;
    // The fixture holds the device open as well, so the later counts are compared with this
    // starting number.
    const int fixtureOwn = unit::descriptorsOpenOn(line.path());
    const uint8_t byte = 0x5A;
    ASSERT_TRUE(openPort());

    SerialSystemCalls refusing;
    refusing.close = closeRefusedKeepingIt;
    replaceSerialSystemCalls(&refusing);
    EXPECT_EQ(closeSerialPort(), 0) << "the failure is reported";
    EXPECT_EQ(serialWrite(&byte, 1), 0) << "nothing goes through a port being closed";
    EXPECT_EQ(unit::descriptorsOpenOn(line.path()), fixtureOwn + 1) << "kept, not dropped";

    // While it cannot be closed, an open fails rather than leak it.
    EXPECT_FALSE(openPort());
    EXPECT_EQ(unit::descriptorsOpenOn(line.path()), fixtureOwn + 1) << "no second descriptor";
    EXPECT_EQ(serialWrite(&byte, 1), 0);

    // Once the system closes it, the next open does, and opens anew.
    replaceSerialSystemCalls(nullptr);
    ASSERT_TRUE(openPort());
    EXPECT_EQ(unit::descriptorsOpenOn(line.path()), fixtureOwn + 1) << "the old one closed";
    EXPECT_EQ(serialWrite(&byte, 1), 1);
    EXPECT_EQ(line.received(), std::vector<uint8_t>{0x5A});
    EXPECT_EQ(closeSerialPort(), 1);
    EXPECT_EQ(unit::descriptorsOpenOn(line.path()), fixtureOwn);

    const std::vector<std::string> lines = trace.bodies();
    // The three lines come from the three opens: opened, not opened, opened. Neither the failed
    // close nor the successful one writes a line.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "PORT COM1 not opened: the port before it would not close");
}

TEST_F(SerialPortTest, ACloseThatFailsButReleasesTheDescriptorLeavesThePortFreeToOpen)
{
    const int fixtureOwn = unit::descriptorsOpenOn(line.path());
    ASSERT_TRUE(openPort());
    SerialSystemCalls releasing;
    releasing.close = closeFailedReleasingIt;
    replaceSerialSystemCalls(&releasing);
    EXPECT_EQ(closeSerialPort(), 0) << "the failure is reported";
    EXPECT_EQ(closeSerialPort(), 0) << "and the port is closed: nothing to close again";
    // Back at the starting count, unlike in the test before: the same error was reported, but here
    // the descriptor is really gone.
    EXPECT_EQ(unit::descriptorsOpenOn(line.path()), fixtureOwn);

    // The failing close is still installed, so this open succeeds only if the port does not try to
    // close the released descriptor again and take that for a failure.
    ASSERT_TRUE(openPort());
    EXPECT_EQ(unit::descriptorsOpenOn(line.path()), fixtureOwn + 1);
    const uint8_t byte = 0x42;
    EXPECT_EQ(serialWrite(&byte, 1), 1);
    EXPECT_EQ(line.received(), std::vector<uint8_t>{0x42});
}

}  // namespace
