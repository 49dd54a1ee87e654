// Security-module letter messages: L, letter, data, XOR checksum.
#include "reader/commands.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// Builds module messages and judges module answers in memory. The helper offers buildModuleMessage
// a buffer filled with 0xEE and cuts it to the returned length, so tests compare whole messages
// and a refusal, which returns 0, would give an empty one. The closing checksum is the XOR of all
// the bytes before it, length included.
std::vector<uint8_t> build(uint8_t letter, const std::vector<uint8_t> &data, size_t capacity = 64)
{
    std::vector<uint8_t> message(capacity, 0xEE);
    uint16_t length = buildModuleMessage(letter, data.data(), static_cast<uint16_t>(data.size()), message);
    message.resize(length);
    return message;
}

TEST(ModuleMessage, RequestsWithoutData)
{
    // L = 2 counts the letter and the checksum but not itself. The checksums are 0x02 ^ 0x4E =
    // 0x4C and 0x02 ^ 0x71 = 0x73.
    EXPECT_EQ(build('N', {}), (std::vector<uint8_t>{0x02, 0x4E, 0x4C}));
    EXPECT_EQ(build('q', {}), (std::vector<uint8_t>{0x02, 0x71, 0x73}));
}

TEST(ModuleMessage, LengthCountsLetterDataAndChecksum)
{
    std::vector<uint8_t> data(58);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 11 + 1);
    std::vector<uint8_t> message = build('U', data);
    ASSERT_EQ(message.size(), 61u);
    // 60 = letter + 58 data bytes + checksum; the whole message is one byte longer.
    EXPECT_EQ(message[0], 60);
    EXPECT_EQ(message[1], 'U');
    EXPECT_EQ(std::vector<uint8_t>(message.begin() + 2, message.end() - 1), data);
    uint8_t checksum = 0;
    for (size_t i = 0; i + 1 < message.size(); ++i) checksum ^= message[i];
    EXPECT_EQ(message.back(), checksum);
}

TEST(ModuleMessage, RefusesWhatDoesNotFit)
{
    std::vector<uint8_t> data(300, 1);
    std::vector<uint8_t> message(400, 0xEE);
    // L is one byte: at most 253 data bytes.
    EXPECT_EQ(buildModuleMessage('X', data.data(), 254, message), 0);
    // 253 data bytes give L = 255, the most one byte holds, and 256 bytes in all.
    EXPECT_EQ(buildModuleMessage('X', data.data(), 253, message), 256);
    std::vector<uint8_t> small(10, 0xEE);
    // 8 data bytes need 11 bytes where 10 are there; 7 fill the buffer exactly.
    EXPECT_EQ(buildModuleMessage('X', data.data(), 8, small), 0);
    EXPECT_EQ(small, std::vector<uint8_t>(10, 0xEE));
    EXPECT_EQ(buildModuleMessage('X', data.data(), 7, small), 10);
}

TEST(ModuleAnswer, AcceptedOnlyWithTheAcknowledgeByteAtOffsetTwo)
{
    ModuleAnswer answer;
    answer.bytes[2] = 6;
    answer.length = 3;
    EXPECT_TRUE(moduleAccepted(answer));
    answer.bytes[2] = 0x15;
    EXPECT_FALSE(moduleAccepted(answer));
    // A short answer has no byte 2, whatever the buffer holds.
    answer.bytes[2] = 6;
    answer.length = 2;
    EXPECT_FALSE(moduleAccepted(answer));
}

}  // namespace
