// Byte helpers and the hexadecimal converters of the public interface.
#include <velmorandix.h>

#include "library/bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The result counts the swaps made, so it is the length halved and rounded down: "ABCDE" takes two
// swaps, its middle byte stays, and the result is 2.
TEST(ReverseBytes, ReversesInPlaceAndReturnsHalfTheLength)
{
    struct Case {
        std::string before;
        std::string after;
        uint16_t result;
    };
    const Case cases[] = {
        {"", "", 0}, {"A", "A", 1}, {"AB", "BA", 1}, {"ABCDE", "EDCBA", 2}, {"ABCDEF", "FEDCBA", 3},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes(c.before.begin(), c.before.end());
        // The extra byte also gives the empty case real storage, so data() points at something
        // even when the length passed is 0.
        bytes.push_back('#');  // past the run: must stay
        uint16_t result = reverseBytes(bytes.data(), static_cast<uint16_t>(c.before.size()));
        EXPECT_EQ(std::string(bytes.begin(), bytes.end() - 1), c.after) << c.before;
        EXPECT_EQ(bytes.back(), '#') << c.before;
        EXPECT_EQ(result, c.result) << c.before;
    }
}

TEST(LittleEndian, PutAndGetLeastSignificantByteFirst)
{
    // The 0xEE filler shows how far a write reaches: putU32 must change four bytes and leave the
    // last two.
    std::array<uint8_t, 6> bytes{};
    bytes.fill(0xEE);
    putU32(bytes.data(), 0x11223344u);
    EXPECT_EQ(bytes, (std::array<uint8_t, 6>{0x44, 0x33, 0x22, 0x11, 0xEE, 0xEE}));
    EXPECT_EQ(getU32(bytes.data()), 0x11223344u);

    putU16(&bytes[4], 0xA1B2);
    EXPECT_EQ(bytes[4], 0xB2);
    EXPECT_EQ(bytes[5], 0xA1);
    EXPECT_EQ(getU16(&bytes[4]), 0xA1B2);

    // Bytes with the top bit set would show a sign extension when they are widened and shifted
    // together.
    const uint8_t high[] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(getU32(high), 0xFFFFFFFFu);
    EXPECT_EQ(getU16(high), 0xFFFF);
}

// The result is the number of bytes converted, not of characters written. Three bytes give 3, but
// fill six digits and a NUL, so the text buffer needs twice the count plus one.
TEST(HexaToAsc, WritesTwoUpperCaseDigitsPerByteAndANul)
{
    const uint8_t bytes[] = {0x00, 0xAB, 0xFF};
    char text[8];
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(hexaToAsc(bytes, 3, text), 3);
    EXPECT_STREQ(text, "00ABFF");
    EXPECT_EQ(text[7], '#');

    // A count of 0 still ends the text: the NUL goes to text[0] and nothing after it changes.
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(hexaToAsc(bytes, 0, text), 0);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(text[1], '#');
}

// The text must hold upper-case digits to decode as hexadecimal; lower-case letters are taken
// without an error and give other bytes, as the "ab" case shows.
TEST(AscToHexa, DecodesPairsWithoutCheckingCharacters)
{
    struct Case {
        const char *text;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"", {}},
        {"0AB", {0x0A}},  // the odd final digit is ignored
        {"ab", {0xCB}},   // 0x2A * 16 + 0x2B, modulo 256
        {"00ABFF", {0x00, 0xAB, 0xFF}},
        {"7F80", {0x7F, 0x80}},
    };
    for (const Case &c : cases) {
        std::array<uint8_t, 8> data{};
        data.fill(0xEE);
        uint16_t count = ascToHexa(c.text, data.data());
        // A wrong count must stop the test here, because the next two checks use it as a range end
        // and as an index.
        ASSERT_EQ(count, c.bytes.size()) << c.text;
        EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + count), c.bytes) << c.text;
        EXPECT_EQ(data[count], 0xEE) << c.text << ": wrote past the decoded bytes";
    }
}

TEST(HexConverters, RoundTripEveryByte)
{
    std::array<uint8_t, 256> bytes{};
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
    // 256 bytes need 512 digits and one place for the NUL, which ascToHexa relies on to find the
    // end.
    std::vector<char> text(513);
    ASSERT_EQ(hexaToAsc(bytes.data(), 256, text.data()), 256);
    std::array<uint8_t, 256> back{};
    ASSERT_EQ(ascToHexa(text.data(), back.data()), 256);
    EXPECT_EQ(back, bytes);
}

// Either pointer may be null: the result is then 0 and the buffer that was given keeps its
// content.
TEST(HexConverters, NullBuffersWriteNothing)
{
    const uint8_t bytes[] = {1, 2};
    char text[8] = "#######";
    uint8_t data[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(hexaToAsc(bytes, 2, nullptr), 0);
    EXPECT_EQ(hexaToAsc(nullptr, 2, text), 0);
    EXPECT_STREQ(text, "#######");
    EXPECT_EQ(ascToHexa(nullptr, data), 0);
    EXPECT_EQ(ascToHexa("0102", nullptr), 0);
    EXPECT_EQ(data[0], 0xEE);
}

// The version text has 30 characters, so sizes 29, 30 and 31 sit around the point where the text,
// not the size, limits the copy. The result is 0 in every case, even for a null buffer, so it does
// not tell how much was copied.
TEST(GetVersionInfo, CopiesAtMostSizeCharactersAndNoNul)
{
    const std::string version = "Quorvane Ver. 1.0.2 - Producao";
    struct Case {
        uint8_t size;
        size_t copied;
    };
    const Case cases[] = {{0, 0}, {5, 5}, {29, 29}, {30, 30}, {31, 30}, {255, 30}};
    for (const Case &c : cases) {
        std::array<char, 300> buffer{};
        buffer.fill('#');
        EXPECT_EQ(getVersionInfo(buffer.data(), c.size), 0);
        EXPECT_EQ(std::string(buffer.data(), c.copied), version.substr(0, c.copied))
            << "size " << int(c.size);
        EXPECT_EQ(buffer[c.copied], '#') << "size " << int(c.size) << ": wrote past the copy";
    }
    EXPECT_EQ(getVersionInfo(nullptr, 30), 0);
}

}  // namespace
