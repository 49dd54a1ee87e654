// The recharge end to end when it works: what reaches the card, in what
// order, with which checks, and the texts refused before the reader is
// touched. What the host program is told when a step fails is the failure
// table's (failure_table_test.cpp).
#include "reader_fixture.h"
#include "card_model.h"

#include <algorithm>
#include <array>

namespace e2e {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// The 86 bytes the host sends, behind the 15 bytes the library skips.
struct Recharge {
    // Filled by prepare() from image bytes 16 to 73, so u[n] is image byte 16 + n.
    std::array<uint8_t, 58> u{};
    Block dataBlock{};
    uint8_t selector = 1;
    vmx::emu::CardKey key{};
    uint8_t shift = 0;

    // Lays the fields out in the order the library reads them: 15 skipped bytes, then 58 + 16 + 4
    // + 1 + 6 + 1 = 86, which makes 101 bytes or 202 hex digits. Moving or resizing a field shifts
    // everything behind it.
    std::string text() const
    {
        std::vector<uint8_t> bytes(15, 0xEE);
        bytes.insert(bytes.end(), u.begin(), u.end());
        bytes.insert(bytes.end(), dataBlock.begin(), dataBlock.end());
        bytes.insert(bytes.end(), {0xAA, 0xBB, 0xCC, 0xDD});  // not read by the write
        bytes.push_back(selector);
        bytes.insert(bytes.end(), key.begin(), key.end());
        bytes.push_back(shift);
        return toHex(bytes.data(), bytes.size());
    }
};

// The host's text carries values high byte first, while the card's value blocks hold them low byte
// first, as blockValue() reads them.
void putBigEndian(uint8_t *at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// A test calls prepare() and then write(): prepare() opens the library and fills serial and
// before, and write() passes that serial on and fills after. Comparing before with after shows
// what the recharge changed.
class RechargeTest : public ReaderTest {
protected:
    // Reads the card as a host would, and prepares a recharge from its image
    // that sets the selected purse's second value (25 or 33) to newValue.
    Recharge prepare(uint8_t selector, bool shift, uint32_t newValue)
    {
        openReader();
        const std::vector<uint8_t> image = fromHex(readImage(&serial));
        before = reader.card();
        // Drops the read's exchanges, so the transcript the tests examine starts with the
        // recharge.
        reader.clearTranscript();
        Recharge r;
        std::copy(image.begin() + 16, image.begin() + 74, r.u.begin());
        // Selectors 1 and 3 choose purse 1, and 2 and 5 choose purse 2. Selector 4 matches neither
        // line, so newValue is ignored and the image's own bytes stay in u.
        if (selector == 1 || selector == 3) putBigEndian(&r.u[32], newValue);
        if (selector == 2 || selector == 5) putBigEndian(&r.u[44], newValue);
        for (int i = 0; i < 16; ++i) r.dataBlock[i] = static_cast<uint8_t>(0xD0 + i);
        r.selector = selector;
        // The key depends on the serial, so it can only be derived after readImage() has filled it
        // in.
        r.key = vmx::emu::deriveCardKey(2, 2, 2, serial);
        r.shift = shift ? 1 : 0;
        return r;
    }

    // Sends the text and snapshots the card whatever the status, so a test can also look at the
    // card after a failure. Balances the caller doesn't ask for go into locals.
    uint8_t write(const Recharge &r, int32_t *value1 = nullptr, int32_t *value2 = nullptr)
    {
        int32_t v1 = -1, v2 = -1;
        const std::string text = r.text();
        const uint8_t status =
            writeCardSPTrans(&serial, text.c_str(), 0, value1 ? value1 : &v1, value2 ? value2 : &v2);
        after = reader.card();
        return status;
    }

    uint32_t serial = 0;
    CardMemory before{};
    CardMemory after{};
};

// One selector and shift setting, with the block numbers expected to be written, in order.
struct WriteCase {
    const char *name;
    uint8_t selector;
    bool shift;
    std::vector<int> order;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of its raw bytes.
void PrintTo(const WriteCase &c, std::ostream *out)
{
    *out << c.name;
}

class RechargeWriteOrder : public RechargeTest, public ::testing::WithParamInterface<WriteCase> {};

// Runs one recharge per case, then checks the write order, the main record and its copy, the
// purse's sectors, the console text and the returned balances.
TEST_P(RechargeWriteOrder, WritesTheRecordItsCopyAndThePurseInOrder)
{
    const WriteCase &c = GetParam();
    const uint32_t newValue = 10000;  // arrives as 00 00 27 10
    Recharge r = prepare(c.selector, c.shift, newValue);
    int32_t value1 = 0, value2 = 0;
    CaptureStdout();
    ASSERT_EQ(write(r, &value1, &value2), 0);
    const std::string console = GetCapturedStdout();
    EXPECT_EQ(reader.writtenBlocks(), c.order);

    // The main record comes back as it was read (the packing round-trips),
    // with its CRC-16 over the 46 bytes before it, and sector 4 copies it.
    for (int b : {12, 13}) EXPECT_EQ(after.blocks[b], before.blocks[b]) << b;
    // 16 + 16 + 14 bytes make up the 46; the last two bytes of block 14 hold the CRC, low byte
    // first.
    std::array<uint8_t, 46> record{};
    std::copy(after.blocks[12].begin(), after.blocks[12].end(), record.begin());
    std::copy(after.blocks[13].begin(), after.blocks[13].end(), record.begin() + 16);
    std::copy(after.blocks[14].begin(), after.blocks[14].begin() + 14, record.begin() + 32);
    const uint16_t crc = card_model::crc16Arc(record.data(), record.size());
    EXPECT_EQ(after.blocks[14][14], crc & 0xFF);
    EXPECT_EQ(after.blocks[14][15], crc >> 8);
    for (int b = 0; b < 3; ++b) EXPECT_EQ(after.blocks[16 + b], after.blocks[12 + b]) << b;

    const bool purse1 = c.selector == 1 || c.selector == 3;
    const bool purse2 = c.selector == 2 || c.selector == 5;
    // First data block of the purse's first sector. With selector 4 this gives 28, but the check
    // below keeps it from being used.
    const int first = purse1 ? 20 : 28;
    if (purse1 || purse2) {
        const int second = first + 4;
        // A value block holds the value, its complement and the value again, low byte first: 10000
        // is 0x2710, so 10 27 00 00, then EF D8 FF FF, then 10 27 00 00. The last four bytes must
        // stay as they were on the card.
        const Block expectedValue = {0x10,
                                     0x27,
                                     0x00,
                                     0x00,
                                     0xEF,
                                     0xD8,
                                     0xFF,
                                     0xFF,
                                     0x10,
                                     0x27,
                                     0x00,
                                     0x00,
                                     before.blocks[second + 1][12],
                                     before.blocks[second + 1][13],
                                     before.blocks[second + 1][14],
                                     before.blocks[second + 1][15]};
        EXPECT_EQ(after.blocks[second + 1], expectedValue);
        EXPECT_EQ(after.blocks[second + 2], expectedValue) << "the value's copy";
        EXPECT_EQ(after.blocks[second], r.dataBlock);
        if (c.shift) {
            // The old second value and data moved into the first sector.
            Block movedValue = before.blocks[second + 1];
            // Only the 12 value bytes move; the last four belong to the destination block and
            // stay.
            std::copy(before.blocks[first + 1].begin() + 12, before.blocks[first + 1].end(),
                      movedValue.begin() + 12);
            EXPECT_EQ(after.blocks[first + 1], movedValue);
            EXPECT_EQ(after.blocks[first + 2], movedValue);
            EXPECT_EQ(after.blocks[first], before.blocks[second]);
            // A shift replaces the first value with the old second one. With old values 50 and
            // 300, the balance is 300 + 10000 = 10300; without a shift it is 50 + 10000 = 10050.
            EXPECT_EQ((purse1 ? value1 : value2), blockValue(before.blocks[second + 1]) + 10000);
        } else {
            // Without a shift the purse's first sector must be left untouched.
            for (int b = first; b < first + 3; ++b) EXPECT_EQ(after.blocks[b], before.blocks[b]) << b;
            EXPECT_EQ((purse1 ? value1 : value2), blockValue(before.blocks[first + 1]) + 10000);
        }
    }
    // Only purse 2 announces the end.
    EXPECT_EQ(console.find("Recarga Efetuada") != std::string::npos, purse2);
    EXPECT_NE(console.find("\nEfetuando a Recarga"), std::string::npos);
    // The balances the host is given are those a new read shows.
    int32_t reread1 = 0, reread2 = 0;
    // Reads through the library again, so the balances returned by the write are checked against
    // the card and not only against the sums above.
    readImage(nullptr, &reread1, &reread2);
    EXPECT_EQ(reread1, value1);
    EXPECT_EQ(reread2, value2);
}

// In each purse sector the value block and its copy go before the data block, as in 25, 26, 24. A
// shift writes the first sector before the second, so the old content is moved before it is
// replaced. With selector 4 the shift flag adds no writes.
INSTANTIATE_TEST_SUITE_P(
    Purses, RechargeWriteOrder,
    ::testing::Values(WriteCase{"purse1", 1, false, {12, 13, 14, 16, 17, 18, 25, 26, 24}},
                      WriteCase{"purse1_selector3", 3, false, {12, 13, 14, 16, 17, 18, 25, 26, 24}},
                      WriteCase{"purse1_shift", 1, true, {12, 13, 14, 16, 17, 18, 21, 22, 20, 25, 26, 24}},
                      WriteCase{"purse2", 2, false, {12, 13, 14, 16, 17, 18, 33, 34, 32}},
                      WriteCase{"purse2_selector5", 5, false, {12, 13, 14, 16, 17, 18, 33, 34, 32}},
                      WriteCase{"purse2_shift", 2, true, {12, 13, 14, 16, 17, 18, 29, 30, 28, 33, 34, 32}},
                      WriteCase{"no_purse_selector4", 4, false, {12, 13, 14, 16, 17, 18}},
                      WriteCase{"no_purse_selector4_shift", 4, true, {12, 13, 14, 16, 17, 18}}),
    [](const auto &info) { return std::string(info.param.name); });

// Collects the letters M, U, S and V in the order they were requested. An S request would show up
// in the string and fail the comparison.
TEST_F(RechargeTest, NoPurseSelectedRunsNoPurseCheck)
{
    Recharge r = prepare(4, false, 10000);
    ASSERT_EQ(write(r), 0);
    std::string letters;
    for (const Exchange &e : reader.transcript())
        if (char l = moduleLetter(e); l == 'M' || l == 'U' || l == 'S' || l == 'V') letters += l;
    EXPECT_EQ(letters, "MUV");
}

// The reader is open and its transcript cleared first, so a single exchange caused by a refused
// call would make the last check fail.
TEST_F(RechargeTest, RefusedRechargeTextsNeverReachTheReader)
{
    openReader();
    uint32_t serial = kSerial;
    int32_t value1 = 0, value2 = 0;
    // 202 digits are the 101 bytes of a full text. The loop tries one digit fewer, an empty text
    // and two overlong ones.
    const std::string shortest(202, '0');
    for (const std::string &text :
         {std::string(), std::string(201, '0'), std::string(2001, '0'), std::string(4000, 'F')}) {
        EXPECT_EQ(writeCardSPTrans(&serial, text.c_str(), 0, &value1, &value2), 46) << text.size();
    }
    EXPECT_EQ(writeCardSPTrans(&serial, nullptr, 0, &value1, &value2), 46);
    // The text has an accepted length here, so the 22 comes from the null serial and not from the
    // length check.
    EXPECT_EQ(writeCardSPTrans(nullptr, shortest.c_str(), 0, &value1, &value2), 22);
    EXPECT_TRUE(reader.transcript().empty());
}

}  // namespace
}  // namespace e2e
