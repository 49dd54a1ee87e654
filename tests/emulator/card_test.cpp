// The contactless card: detection, keys, reads and writes with their rules,
// and the card saved after every write.
#include "emulator_client.h"

#include <cstdio>
#include <filesystem>

namespace vmx::emu::test {
namespace {

using CardTest = ReaderFixture;

// Sends the contactless commands as frames and checks the reader's answers against the card image
// it holds. Access is built up in steps: request, anticollision and select find the card, a key is
// loaded, and authentication opens one sector for reads and writes. The helper openSector runs
// that whole chain, with selector 0 for the read key and 1 for the write key. Most tests share the
// fixture's reader and sample card; the last one starts its own reader because it needs a dump
// path in the options.
TEST_F(CardTest, DetectionGivesTheSerialOfBlockZero) {
    const Response request = client().transact(11, {1});
    EXPECT_EQ(request.status, 0);
    EXPECT_EQ(request.data.size(), 2u);
    const Response anticollision = client().transact(12, {0, 0, 0, 0, 0});
    EXPECT_EQ(anticollision.data, le32(kSerial));
    const Response select = client().transact(13, le32(kSerial));
    EXPECT_EQ(select.status, 0);
    EXPECT_EQ(select.data.size(), 1u);
    EXPECT_EQ(client().transact(13, le32(kSerial + 1)).status, kStatusNoCard);
}

TEST_F(CardTest, EveryCardCommandAnswersNoCardWithAnEmptyField) {
    // The data in the table below is well formed for each command, so the empty field is what the
    // reader has to report.
    reader_.removeCard();
    const struct {
        uint8_t command;
        Bytes data;
    } cases[] = {{11, {1}}, {12, {0, 0, 0, 0, 0}}, {13, le32(kSerial)}, {15, {0x4D, 0x3C, 0x2B, 0x1A, 2, 0}},
                 {16, {8}}, {17, Bytes(17, 0x08)}};
    for (const auto &c : cases)
        EXPECT_EQ(client().transact(c.command, c.data).status, kStatusNoCard) << int(c.command);
    EXPECT_EQ(client().transact(14, Bytes(6, 0)).status, 0);  // a key loads into the board
}

TEST_F(CardTest, EachSchemeSectorOpensWithItsDerivedKeysAndReads) {
    const CardMemory card = makeSampleCard(kSerial, 1250, 300, 0, 0);
    for (int sector = 2; sector <= 9; ++sector) {
        for (int selector = 0; selector <= 1; ++selector) {
            SCOPED_TRACE("sector " + std::to_string(sector) + " selector " + std::to_string(selector));
            // Each round detects the card again and authenticates afresh, so no sector relies on
            // access gained in the round before.
            openSector(sector, selector);
            // Covers the three data blocks; the trailer reads back differently and has its own
            // test below.
            for (int j = 0; j < 3; ++j) {
                const Response r = client().transact(16, {uint8_t(sector * 4 + j)});
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(r.data, toBytes(card.blocks[sector * 4 + j]));
            }
        }
    }
}

TEST_F(CardTest, WrongKeyOrSerialFailsAndLeavesTheSectorClosed) {
    // Opens the sector first, so the later refusals also show that earlier access does not linger.
    openSector(5, 0);
    uint32_t serial = 0;
    ASSERT_EQ(client().detect(serial), 0);
    // Sector 9 uses key index 3 and sector 5 index 2. The read keys of sectors 6 to 8 share index
    // 2 and would open sector 5, so they would not do as a wrong key.
    EXPECT_EQ(client().authenticate(serial, 5, 0, readKey(9)), kStatusAuthFailed);
    EXPECT_EQ(client().transact(16, {20}).status, kStatusNotAuthenticated);
    // The right read key offered as the write key must fail too.
    EXPECT_EQ(client().authenticate(serial, 5, 1, readKey(5)), kStatusAuthFailed);
    EXPECT_EQ(client().authenticate(serial + 1, 5, 0, readKey(5)), kStatusAuthFailed);
    EXPECT_EQ(client().transact(16, {20}).status, kStatusNotAuthenticated);
}

TEST_F(CardTest, AuthenticationNeedsASelectedCard) {
    ASSERT_EQ(client().transact(11, {1}).status, 0);  // request, but no select
    // Key, sector and serial are all correct here, which leaves the missing select as the cause.
    EXPECT_EQ(client().authenticate(kSerial, 2, 0, readKey(2)), kStatusAuthFailed);
}

TEST_F(CardTest, ReadsStayInTheAuthenticatedSectorAndTrailersHideTheirKeys) {
    openSector(2, 0);
    // Block 12 is the first block of sector 3, just past the open sector 2, whose trailer is block
    // 11.
    EXPECT_EQ(client().transact(16, {12}).status, kStatusNotAuthenticated);
    const Response trailer = client().transact(16, {11});
    ASSERT_EQ(trailer.status, 0);
    // Both key fields read as zeros although the card holds real keys there, so a trailer read
    // cannot be used to compare keys.
    EXPECT_EQ(Bytes(trailer.data.begin(), trailer.data.begin() + 6), Bytes(6, 0));
    EXPECT_EQ(Bytes(trailer.data.begin() + 10, trailer.data.end()), Bytes(6, 0));
}

TEST_F(CardTest, WriteUnderTheWriteKeyChangesTheCard) {
    Block record{};
    record.fill(0x42);
    openSector(6, 1);
    ASSERT_EQ(client().writeBlock(24, record), 0);
    // The block is taken from a second sample card so that 999 arrives in proper value format,
    // with its inverted copy and block number.
    ASSERT_EQ(client().writeBlock(25, makeSampleCard(kSerial, 0, 999, 0, 0).blocks[25]), 0);
    EXPECT_EQ(reader_.card().blocks[24], record);
    // The list keeps the order in which the blocks were written.
    EXPECT_EQ(reader_.writtenBlocks(), (std::vector<int>{24, 25}));
    const Response back = client().transact(16, {24});
    EXPECT_EQ(back.data, toBytes(record));
}

TEST_F(CardTest, WritesTheCardRefuses) {
    // Taken before the attempts, so the comparison at the end covers the whole card and not just
    // the target blocks.
    const CardMemory before = reader_.card();
    Block content{};
    content.fill(0x99);

    openSector(6, 0);  // read key only
    EXPECT_EQ(client().writeBlock(24, content), kStatusWriteFailed);
    openSector(6, 1);
    EXPECT_EQ(client().writeBlock(27, content), kStatusWriteFailed);       // trailer
    EXPECT_EQ(client().writeBlock(20, content), kStatusNotAuthenticated);  // sector 5
    uint32_t serial = 0;
    ASSERT_EQ(client().detect(serial), 0);
    // Sector 0 is opened successfully with its write key first; the refusal that follows is then
    // due to the block and not to missing access.
    ASSERT_EQ(client().authenticate(serial, 0, 1, {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5}), 0);
    EXPECT_EQ(client().writeBlock(0, content), kStatusWriteFailed);  // manufacturer block

    EXPECT_EQ(reader_.card().blocks, before.blocks);
    EXPECT_TRUE(reader_.writtenBlocks().empty());
}

TEST(CardDumpOnWrite, CardIsSavedAfterEveryWrite) {
    for (bool text : {false, true}) {
        const std::string path = ::testing::TempDir() + "vmx-card-on-write.dump";
        // Clears any leftover, so the load below can only find a file written in this round.
        std::remove(path.c_str());
        Reader reader;
        ReaderOptions options;
        options.dumpPath = path;
        options.dumpAsText = text;
        std::string error;
        ASSERT_TRUE(reader.start(options, &error)) << error;
        reader.insertCard(makeSampleCard(kSerial, 1250, 300, 0, 0));
        Client client(reader.devicePath());
        uint32_t serial = 0;
        ASSERT_EQ(client.detect(serial), 0);
        ASSERT_EQ(client.authenticate(serial, 6, 1, writeKey(6)), 0);
        Block record{};
        record.fill(0x24);
        // A single write is enough to produce the file; the reader is still running when it is
        // loaded back.
        ASSERT_EQ(client.writeBlock(24, record), 0);

        CardMemory saved{};
        bool wasText = !text;
        ASSERT_TRUE(loadCardDump(path, saved, &error, &wasText)) << error;
        EXPECT_EQ(wasText, text);
        // The dump must match the whole card in the reader, not only the block just written.
        EXPECT_EQ(saved.blocks, reader.card().blocks);
        EXPECT_EQ(saved.blocks[24], record);
        std::remove(path.c_str());
    }
}

}  // namespace
}  // namespace vmx::emu::test
