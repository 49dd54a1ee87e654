// The reader frame format as pure functions: CRC-8, request building and
// response checking.
#include "reader/frame.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using unit::referenceCrc8;

// Checks the frame code on buffers in memory, with no line involved. A frame is 0x02, a 16-bit
// length with its low byte first, two bytes (header and status) in a response or one command byte
// in a request, then the data and a CRC-8 over all that follows the 0x02. Expected CRC values come
// from the test support's referenceCrc8, so table, builder and checker are compared with one
// source. The response timeout is kept between calls, which is why its test first puts the default
// in force.
TEST(Crc8, TableIsTheDallasMaximTable)
{
    EXPECT_EQ(kCrc8Table[0], 0x00);
    EXPECT_EQ(kCrc8Table[1], 0x5E);
    EXPECT_EQ(kCrc8Table[2], 0xBC);
    EXPECT_EQ(kCrc8Table[3], 0xE2);
    // With a start value of 0, the CRC of a single byte is the table entry for that byte, so
    // one-byte messages cover the whole table.
    for (int index = 0; index < 256; ++index) {
        EXPECT_EQ(kCrc8Table[index], referenceCrc8({static_cast<uint8_t>(index)}, 0)) << "entry " << index;
    }
}

TEST(Crc8, UpdateContinuesARunningValue)
{
    const std::string check = "123456789";
    const auto *bytes = reinterpret_cast<const uint8_t *>(check.data());
    uint8_t crc = 0;
    crc8Update(bytes, 9, &crc);
    EXPECT_EQ(crc, 0xA1);  // the catalogued check value of CRC-8/MAXIM

    // The running value goes in and out through the pointer, so four bytes and then five must end
    // at the same 0xA1. A function that restarted at 0 would return the CRC of "56789" alone.
    uint8_t split = 0;
    crc8Update(bytes, 4, &split);
    crc8Update(bytes + 4, 5, &split);
    EXPECT_EQ(split, crc);

    // A non-zero start tells "left alone" from "reset to 0" when there are no bytes.
    uint8_t unchanged = 0x5A;
    crc8Update(bytes, 0, &unchanged);
    EXPECT_EQ(unchanged, 0x5A);
}

TEST(RequestFrame, CommandNineWithOneDataByte)
{
    std::array<uint8_t, kMaxRequestFrame> frame{};
    uint16_t length = 0;
    const uint8_t state = 3;
    ASSERT_EQ(buildRequestFrame(9, &state, 1, frame, &length), 0);
    ASSERT_EQ(length, 6);
    // L = 3 counts the command, the one data byte and the CRC. 0x33 is the CRC over 03 00 09 03.
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 6),
              (std::vector<uint8_t>{0x02, 0x03, 0x00, 0x09, 0x03, 0x33}));
}

TEST(RequestFrame, CarriesUpTo256DataBytes)
{
    std::vector<uint8_t> data(256);
    // 7 is odd, so the 256 products modulo 256 are all different, and a lost or shifted byte would
    // show.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    std::array<uint8_t, kMaxRequestFrame> frame{};
    uint16_t length = 0;
    ASSERT_EQ(buildRequestFrame(17, data.data(), 256, frame, &length), 0);
    // 261 = the 0x02, two length bytes, the command, 256 data bytes and the CRC.
    ASSERT_EQ(length, 261);
    EXPECT_EQ(frame[0], 0x02);
    EXPECT_EQ(frame[1], 0x02);  // L = 258, little-endian
    EXPECT_EQ(frame[2], 0x01);
    EXPECT_EQ(frame[3], 17);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 4, frame.begin() + 260), data);
    std::vector<uint8_t> covered(frame.begin() + 1, frame.begin() + 260);
    EXPECT_EQ(frame[260], referenceCrc8(covered));
}

TEST(RequestFrame, RefusesWhatDoesNotFitAndWritesNothing)
{
    std::vector<uint8_t> data(300, 0x55);
    struct Case {
        uint16_t n;
        size_t capacity;
    };
    // The first two cases break the limit of 256 data bytes, the second in a buffer with ample
    // room (305 of 400 bytes). In the third, 10 data bytes need 15 and the buffer has 14.
    const Case cases[] = {{257, kMaxRequestFrame}, {300, 400}, {10, 14}};
    for (const Case &c : cases) {
        // The 0xEE fill and the 0xBEEF length would show a partial write before the refusal.
        std::vector<uint8_t> frame(c.capacity, 0xEE);
        uint16_t length = 0xBEEF;
        EXPECT_EQ(buildRequestFrame(17, data.data(), c.n, frame, &length), kLinkRequestTooLong) << c.n;
        EXPECT_EQ(frame, std::vector<uint8_t>(c.capacity, 0xEE)) << c.n;
        EXPECT_EQ(length, 0xBEEF) << c.n;
    }
}

TEST(ResponseFrame, ChecksLengthAndCrc)
{
    std::vector<uint8_t> full = unit::responseFrame(0, std::vector<uint8_t>(256, 0xA5));
    std::vector<uint8_t> badCrc = unit::responseFrame(0, {1, 2, 3});
    badCrc.back() ^= 0x01;
    std::vector<uint8_t> oversized = unit::responseFrame(0, std::vector<uint8_t>(257, 0));
    // 0xFFFF is -1 as a signed 16-bit length, which means no data; the CRC still covers the length
    // bytes as they came.
    std::vector<uint8_t> negativeLength = {0x02, 0xFF, 0xFF, 0x00, 0x00};
    negativeLength.push_back(referenceCrc8({0xFF, 0xFF, 0x00, 0x00}));
    std::vector<uint8_t> crcMissing = unit::responseFrame(0, {9, 9});
    crcMissing.pop_back();
    std::vector<uint8_t> dataShort = unit::responseFrame(0, {9, 9, 9, 9});
    // Keeps the five bytes before the data and two of the four data bytes. With data missing as
    // well as the CRC, the result is kLinkNoAnswer and not kLinkCrcMissing.
    dataShort.resize(7);
    std::vector<uint8_t> noStx = unit::responseFrame(0);
    noStx[0] = 0x03;

    struct Case {
        const char *name;
        std::vector<uint8_t> frame;
        uint8_t status;
    };
    // The result judges the frame alone: a sound frame carrying status 0x81 gives 0, so the
    // reader's status has to be looked at separately.
    const Case cases[] = {
        {"L = 3, no data: the CRC covers the header only", unit::responseFrame(0), 0},
        {"reader failure in a valid frame", unit::responseFrame(0x81), 0},
        {"256 data bytes", full, 0},
        {"negative length counts as no data", negativeLength, 0},
        {"wrong CRC", badCrc, kLinkBadCrc},
        {"more than 256 data bytes announced", oversized, kLinkNoAnswer},
        {"CRC byte missing", crcMissing, kLinkCrcMissing},
        {"fewer data bytes than announced", dataShort, kLinkNoAnswer},
        {"header cut short", {0x02, 0x03, 0x00}, kLinkNoAnswer},
        {"no STX", noStx, kLinkNoAnswer},
        {"nothing", {}, kLinkNoAnswer},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(checkResponseFrame(c.frame), c.status) << c.name;
    }
}

TEST(ResponseFrame, AnnouncedDataCount)
{
    struct Case {
        uint8_t lengthLow;
        uint8_t lengthHigh;
        uint8_t status;
        uint16_t count;
    };
    // The count is L - 3: 0x0103 = 259 gives 256, while 0x0104 = 260 gives 257 and is refused. L
    // is signed, so 0x7FFF is too large but 0x8000 is negative and means no data, as does an L
    // below 3. On refusal the count keeps its 0xAAAA.
    const Case cases[] = {
        {0x03, 0x00, 0, 0},
        {0x00, 0x00, 0, 0},
        {0x04, 0x00, 0, 1},
        {0x03, 0x01, 0, 256},
        {0x04, 0x01, kLinkNoAnswer, 0xAAAA},
        {0xFF, 0x7F, kLinkNoAnswer, 0xAAAA},
        {0x00, 0x80, 0, 0},
    };
    for (const Case &c : cases) {
        const uint8_t header[4] = {c.lengthLow, c.lengthHigh, 0, 0};
        uint16_t count = 0xAAAA;
        EXPECT_EQ(announcedDataCount(header, &count), c.status)
            << int(c.lengthHigh) << ":" << int(c.lengthLow);
        EXPECT_EQ(count, c.count) << int(c.lengthHigh) << ":" << int(c.lengthLow);
    }
}

TEST(ResponseTimeout, ZeroOrNegativeIsTheDefaultAndTheSameValueStays)
{
    setResponseTimeout(0);
    ASSERT_EQ(responseTimeoutMs(), 750);
    setResponseTimeout(1000);
    EXPECT_EQ(responseTimeoutMs(), 1000);
    setResponseTimeout(1000);  // the value in force stays in force
    EXPECT_EQ(responseTimeoutMs(), 1000);
    restoreResponseTimeout();
    EXPECT_EQ(responseTimeoutMs(), 750);
    setResponseTimeout(2000);
    setResponseTimeout(-5);
    EXPECT_EQ(responseTimeoutMs(), 750);
    setResponseTimeout(750);
    EXPECT_EQ(responseTimeoutMs(), 750);
    setResponseTimeout(300);
    setResponseTimeout(0);
    EXPECT_EQ(responseTimeoutMs(), 750);
}

}  // namespace
