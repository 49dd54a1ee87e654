// The sample card's layout and the dump files.
#include "emulator_client.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace vmx::emu::test {
namespace {

// CRC-16/ARC bit by bit: reflected polynomial 0xA001, from 0.
uint16_t crc16Arc(const uint8_t *bytes, size_t count) {
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        // The byte enters at the low end because the polynomial is reflected and bits leave on the
        // right. A single byte 0x01 goes through A001, F001, D801, CC01, C601, C301 and C181 to
        // C0C1.
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

TEST(SampleCard, MainRecordSurvivesTheModulePackingAndCarriesItsCrc) {
    const CardMemory card = makeSampleCard(kSerial, 1250, 300, 0, 0);
    CardMemory rebuilt = card;
    unpackMainRecord(packMainRecord(card), rebuilt);
    // Blocks 12 to 14 are the data blocks of sector 3; its trailer, block 15, is not part of the
    // record.
    for (int b = 12; b <= 14; ++b) EXPECT_EQ(rebuilt.blocks[b], card.blocks[b]) << "block " << b;

    // 16 + 16 + 14 = 46 bytes: the record without its last two bytes, which hold the CRC itself,
    // low byte first.
    uint8_t covered[46];
    std::memcpy(covered, card.blocks[12].data(), 16);
    std::memcpy(covered + 16, card.blocks[13].data(), 16);
    std::memcpy(covered + 32, card.blocks[14].data(), 14);
    const uint16_t crc = crc16Arc(covered, sizeof covered);
    EXPECT_EQ(card.blocks[14][14], uint8_t(crc));
    EXPECT_EQ(card.blocks[14][15], uint8_t(crc >> 8));
    // Sector 4 holds a second copy of the record in blocks 16 to 18, CRC included.
    for (int j = 0; j < 3; ++j) EXPECT_EQ(card.blocks[16 + j], card.blocks[12 + j]);
}

// The values take in a negative number and the largest int32_t, so sign and full width are both
// tested.
TEST(SampleCard, ValueBlocksAndTheirCopiesHoldTheGivenValues) {
    const CardMemory card = makeSampleCard(kSerial, 1250, 300, -7, 0x7FFFFFFF);
    const struct {
        int block;
        int32_t value;
    } purses[] = {{21, 1250}, {25, 300}, {29, -7}, {33, 0x7FFFFFFF}};
    for (const auto &p : purses) {
        const Block &b = card.blocks[p.block];
        const Bytes v = le32(uint32_t(p.value));
        // A value block stores the number plain, inverted and plain again, low byte first. For
        // 1250 = 0x04E2 that is E2 04 00 00, 1D FB FF FF, E2 04 00 00.
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(b[i], v[i]);
            EXPECT_EQ(b[4 + i], uint8_t(~v[i]));
            EXPECT_EQ(b[8 + i], v[i]);
        }
        // The last four bytes alternate the block number and its complement: block 21 ends in 15
        // EA 15 EA.
        const uint8_t a = uint8_t(p.block);
        EXPECT_EQ(Bytes(b.begin() + 12, b.end()), (Bytes{a, uint8_t(~a), a, uint8_t(~a)}));
        // The copy matches byte for byte, address bytes included, so block 22 still carries the
        // number 21.
        EXPECT_EQ(card.blocks[p.block + 1], b) << "copy of block " << p.block;
    }
    EXPECT_EQ(card.serial(), kSerial);
}

TEST(SampleCard, TrailersHoldTheSchemeKeys) {
    const uint32_t serial = 0x01020304;
    const CardMemory card = makeSampleCard(serial, 0, 0, 0, 0);
    for (int sector = 2; sector <= 9; ++sector) {
        // The trailer is the fourth block of its sector, 11 for sector 2 and 39 for sector 9. One
        // key fills bytes 0 to 5 and the other bytes 10 to 15; bytes 6 to 9 between them are not
        // compared here.
        const Block &t = card.blocks[sector * 4 + 3];
        EXPECT_EQ(Bytes(t.begin(), t.begin() + 6), toBytes(readKey(sector, serial))) << sector;
        EXPECT_EQ(Bytes(t.begin() + 10, t.end()), toBytes(writeKey(sector, serial))) << sector;
    }
    // These two lines spell out the derivation arguments, so a mistake in the key index table of
    // the test helpers shows too: sector 3 uses index 1, sector 6 index 2.
    EXPECT_EQ(writeKey(3, serial), deriveCardKey(1, 2, 2, serial));
    EXPECT_EQ(writeKey(6, serial), deriveCardKey(2, 2, 2, serial));
}

TEST(SampleCard, ShippedFileIsTheSampleCard) {
    // The path is built from the location of this source file, so the test needs the source tree
    // at run time.
    const auto path = std::filesystem::path(__FILE__).parent_path() / "../../emulator/cards/sample-card.txt";
    CardMemory shipped{};
    std::string error;
    bool wasText = false;
    ASSERT_TRUE(loadCardDump(path.string(), shipped, &error, &wasText)) << error;
    EXPECT_TRUE(wasText);
    // A change to what makeSampleCard produces for these arguments calls for a new shipped file as
    // well.
    EXPECT_EQ(shipped.blocks, makeSampleCard(0x1A2B3C4D, 1250, 300, 0, 0).blocks);
}

class DumpFile : public ::testing::Test {
protected:
    void TearDown() override {
        // Removing a file the test never wrote simply fails, and the result is ignored.
        std::remove(path_.c_str());
    }
    void write(const std::string &content) {
        // Binary mode keeps line ends and zero bytes as given. The temporary stream closes at the
        // end of the statement, so the content is on file before a load opens it.
        std::ofstream(path_, std::ios::binary) << content;
    }
    std::string read() {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // One file per test and process: ctest runs the tests side by side.
    std::string path_ = ::testing::TempDir() + "vmx-dump-" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                        std::to_string(getpid()) + ".card";
};

TEST_F(DumpFile, RawAndTextRoundTrip) {
    CardMemory card = makeSampleCard(0xCAFEF00D, 5, 6, 7, 8);
    card.blocks[63].fill(0xAB);
    for (bool text : {false, true}) {
        ASSERT_TRUE(saveCardDump(path_, card, text));
        const std::string content = read();
        // Text has 32 hex digits and a newline for each of 64 blocks, 2112 bytes; raw is 64 x 16 =
        // 1024.
        EXPECT_EQ(content.size(), text ? 64u * 33u : 1024u);
        if (text) {
            // The serial 0xCAFEF00D is stored low byte first as 0D F0 FE CA, followed by the XOR
            // of those four bytes, C9.
            EXPECT_EQ(content.substr(0, 33), "0DF0FECAC9080400564D582D454D5531\n");
            std::string last;
            for (int i = 0; i < 16; ++i) last += "AB";
            EXPECT_EQ(content.substr(63 * 33), last + "\n");
        }
        CardMemory loaded{};
        std::string error;
        // Starts out wrong on purpose, so the check passes only if the load sets it.
        bool wasText = !text;
        ASSERT_TRUE(loadCardDump(path_, loaded, &error, &wasText)) << error;
        EXPECT_EQ(wasText, text);
        EXPECT_EQ(loaded.blocks, card.blocks);
    }
}

TEST_F(DumpFile, TextInLowerCaseWithCrLfIsRead) {
    std::string content;
    // Block 5 alone is all f, so a shift in line counting would show in block 5 or 6.
    for (int b = 0; b < 64; ++b) content += std::string(32, b == 5 ? 'f' : '0') + "\r\n";
    write(content);
    CardMemory card{};
    std::string error;
    ASSERT_TRUE(loadCardDump(path_, card, &error)) << error;
    EXPECT_EQ(toBytes(card.blocks[5]), Bytes(16, 0xFF));
    EXPECT_EQ(toBytes(card.blocks[6]), Bytes(16, 0x00));
}

TEST_F(DumpFile, MalformedDumpsAreRefusedWithAReasonAndLeaveTheCard) {
    // The first case below has 1023 bytes, one short of a raw dump, so it is judged as text and
    // fails on its first line.
    const std::string line(32, '0');
    std::string lines63, lines65;
    for (int i = 0; i < 63; ++i) lines63 += line + "\n";
    lines65 = lines63 + line + "\n" + line + "\n";
    std::string badDigit = lines63 + std::string(31, '0') + "G\n";
    std::string shortLine = lines63 + std::string(30, '0') + "\n";
    const struct {
        const char *what;
        std::string content;
        const char *reason;
    } cases[] = {
        {"raw one byte short", std::string(1023, '\0'), "line 1"},
        {"63 lines", lines63, "63 lines"},
        {"65 lines", lines65, "more than 64"},
        {"non-hex digit", badDigit, "line 64"},
        {"short line", shortLine, "line 64"},
        {"empty", "", "0 lines"},
    };
    for (const auto &c : cases) {
        write(c.content);
        CardMemory card = makeSampleCard(1, 2, 3, 4, 5);
        // Each refused load must leave this card as it was, so a reader can keep its old card
        // after a bad file.
        const CardMemory before = card;
        std::string error;
        EXPECT_FALSE(loadCardDump(path_, card, &error)) << c.what;
        // The message has to name the cause as well as the file.
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find(path_), std::string::npos) << c.what;
        EXPECT_EQ(card.blocks, before.blocks) << c.what;
    }
    std::string error;
    CardMemory card{};
    EXPECT_FALSE(loadCardDump(path_ + ".missing", card, &error));
    // A file that cannot be opened reports the system's own error text.
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

}  // namespace
}  // namespace vmx::emu::test
