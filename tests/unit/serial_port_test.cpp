// The POSIX serial port over a pseudo-terminal: device choice, the five
// settings, the Windows-style total read time-out, and the closed state.
#include "reader/serial_port.h"
#include "reader/serial_port_posix.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <termios.h>
#include <vector>

namespace {

using unit::elapsedMs;

class SerialPortTest : public unit::LineTest {};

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
    const Case cases[] = {
        {9600, 8, 0, 0, B9600, CS8, 0, false},
        {1200, 7, 1, 0, B1200, CS7, PARENB | PARODD, false},
        {19200, 7, 2, 2, B19200, CS7, PARENB, true},
        {115200, 8, 3, 0, B115200, CS8, PARENB | PARODD | CMSPAR, false},
        {4800, 5, 4, 0, B4800, CS5, PARENB | CMSPAR, false},
        {57600, 6, 0, 1, B57600, CS6, 0, true},  // one and a half taken as two
        {2400, 0x108, 0x100, 0x100, B2400, CS8, 0, false},  // low bytes only
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.baud);
        termios line;
        std::memset(&line, 0xFF, sizeof line);  // whatever the port had before
        SerialSettings settings{1, c.baud, c.byteSize, c.parity, c.stopBits};
        ASSERT_TRUE(lineSettingsFor(settings, &line));
        EXPECT_EQ(cfgetospeed(&line), c.speed);
        EXPECT_EQ(cfgetispeed(&line), c.speed);
        EXPECT_EQ(line.c_cflag & CSIZE, c.size);
        EXPECT_EQ(line.c_cflag & (PARENB | PARODD | CMSPAR), c.parityFlags);
        EXPECT_EQ((line.c_cflag & CSTOPB) != 0, c.twoStopBits);
        EXPECT_EQ(line.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
        EXPECT_EQ(line.c_iflag & (IXON | IXOFF | IXANY | ICRNL | ISTRIP | INPCK), 0u);
        EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(line.c_oflag & OPOST, 0u);
    }

    const SerialSettings refused[] = {
        {1, 12345, 8, 0, 0}, {1, 0, 8, 0, 0},   {1, 9600, 9, 0, 0},
        {1, 9600, 4, 0, 0},  {1, 9600, 8, 5, 0}, {1, 9600, 8, 0, 3},
    };
    for (const SerialSettings &settings : refused) {
        termios line{};
        EXPECT_FALSE(lineSettingsFor(settings, &line))
            << settings.baudRate << " " << settings.byteSize << " " << settings.parity << " "
            << settings.stopBits;
    }
}

TEST_F(SerialPortTest, OpenPutsTheLineInRawModeWithTheSettings)
{
    // A pseudo-terminal keeps the speed, the stop bits and the modes, but
    // forces eight data bits without parity.
    SerialSettings settings{1, 19200, 7, 2, 2};
    ASSERT_EQ(openSerialPort(settings), 1);
    termios applied{};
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
        {1, 12345, 8, 0, 0}, {1, 9600, 9, 0, 0}, {1, 9600, 4, 0, 0},
        {1, 9600, 8, 5, 0},  {1, 9600, 8, 0, 3},
    };
    for (const SerialSettings &settings : cases) {
        SCOPED_TRACE(settings.baudRate);
        EXPECT_EQ(openSerialPort(settings), 0);
        const uint8_t byte = 0x55;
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
    EXPECT_GE(took, 20u);
    EXPECT_LT(took, 1000u);
}

TEST_F(SerialPortTest, ReadReturnsOnceAllBytesAreInOrWithWhatCameByItsTimeOut)
{
    ASSERT_TRUE(openPort(1200));  // 100 bytes: 1615 ms
    std::vector<uint8_t> sent(100);
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i + 1);
    line.send(sent);
    std::vector<uint8_t> buffer(100);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(serialRead(buffer.data(), 100), 100);
    EXPECT_LT(elapsedMs(start), 1000u) << "waited past the last byte";
    EXPECT_EQ(buffer, sent);

    line.send({0xAB, 0xCD});
    uint8_t four[4] = {};
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(serialRead(four, 4), 2);  // 4 x 16 + 15 = 79 ms
    EXPECT_GE(elapsedMs(start), 70u);
    EXPECT_EQ(four[0], 0xAB);
    EXPECT_EQ(four[1], 0xCD);
}

TEST_F(SerialPortTest, AHangUpEndsAReadEarly)
{
    ASSERT_TRUE(openPort(1200));  // 100 bytes would wait 1615 ms
    line.send({0x01, 0x02});
    line.closeMaster();
    std::vector<uint8_t> buffer(100);
    auto start = std::chrono::steady_clock::now();
    uint16_t got = serialRead(buffer.data(), 100);
    EXPECT_LT(elapsedMs(start), 1000u);
    EXPECT_LE(got, 2);
}

TEST_F(SerialPortTest, FlowControlCharactersAreData)
{
    ASSERT_TRUE(openPort());
    const std::vector<uint8_t> bytes = {0x11, 0x13, 0x02, 0x0D, 0x0A, 0x03, 0x7F, 0xFF};
    EXPECT_EQ(serialWrite(bytes.data(), static_cast<uint16_t>(bytes.size())), bytes.size());
    EXPECT_EQ(line.received(), bytes);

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
    EXPECT_EQ(serialRead(buffer, 3), 0);
}

TEST_F(SerialPortTest, AClosedPortDoesNothing)
{
    ASSERT_TRUE(openPort());
    EXPECT_EQ(closeSerialPort(), 1);
    EXPECT_EQ(closeSerialPort(), 0);
    const uint8_t byte = 0x55;
    EXPECT_EQ(serialWrite(&byte, 1), 0);
    line.send({0x01});
    uint8_t buffer[1];
    EXPECT_EQ(serialRead(buffer, 1), 0);
    EXPECT_EQ(purgeSerialInput(), 0);
    EXPECT_TRUE(line.received().empty());
}

} // namespace
