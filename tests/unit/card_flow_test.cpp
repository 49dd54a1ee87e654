// Reading a card and writing a recharge, against a scripted reader: the
// image handed out, the keys used per sector, the blocks written and their
// order, and the status and messages of every way a recharge can end.
#include <velmorandix.h>

#include "library/bytes.h"
#include "transit/card_layout.h"

#include "scripted_reader.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using unit::Block;
using unit::ScriptedReader;

// The tests expect this serial without setting it on the reader, so it has to equal the one the
// scripted reader reports by default.
constexpr uint32_t kSerial = 0x1A2B3C4D;

// Builds a MIFARE Classic value block: the value, its complement and the value again, least
// significant byte first, then the address byte alternating with its complement. For 1250 (0x4E2)
// at address 21 that is E2 04 00 00, 1D FB FF FF, E2 04 00 00, 15 EA 15 EA.
Block valueBlock(int32_t value, uint8_t address)
{
    Block block{};
    putU32(block.data(), static_cast<uint32_t>(value));
    putU32(block.data() + 4, ~static_cast<uint32_t>(value));
    putU32(block.data() + 8, static_cast<uint32_t>(value));
    block[12] = address;
    block[13] = static_cast<uint8_t>(~address);
    block[14] = address;
    block[15] = static_cast<uint8_t>(~address);
    return block;
}

// Fills the card with a running pattern and then puts real value blocks at 21, 25, 29 and 33, the
// second block of sectors 5 to 8. The copies in 22, 26, 30 and 34 keep the pattern, so a test can
// tell whether a recharge wrote them.
std::array<Block, 64> sampleCard()
{
    std::array<Block, 64> card{};
    for (int block = 0; block < 64; ++block) {
        // The pattern is cut to a byte, so it repeats after 16 blocks: blocks 20 and 36 hold the
        // same bytes. Neighbouring blocks differ, which is enough to show a block taken from the
        // wrong place nearby.
        for (int i = 0; i < 16; ++i) card[block][i] = static_cast<uint8_t>(block * 16 + i + 1);
    }
    card[21] = valueBlock(1250, 21);
    card[25] = valueBlock(300, 25);
    card[29] = valueBlock(5, 29);
    card[33] = valueBlock(7, 33);
    return card;
}

// The range is half open: from 8 to 16 gives the second half of the block.
std::vector<uint8_t> bytesOf(const Block &block, int from = 0, int to = 16)
{
    return {block.begin() + from, block.begin() + to};
}

// Works through the library's own ascToHexa, so it needs upper-case digits, and an odd last digit
// is dropped both here and there.
std::vector<uint8_t> decode(const std::string &hex)
{
    std::vector<uint8_t> bytes(hex.size() / 2);
    ascToHexa(hex.c_str(), bytes.data());
    return bytes;
}

// A bit-by-bit CRC written apart from the library's cardCrc16, so that a mistake there cannot
// agree with itself. It starts at 0 and shifts right with polynomial 0xA001; the single byte 0x01
// gives 0xC0C1.
uint16_t referenceCrc16(const std::vector<uint8_t> &bytes)
{
    uint16_t crc = 0;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// Joins a scripted reader to the test line. The reader is built with a sample card but not
// started, so a test first arranges its faults and then calls startReader().
class CardFlowTest : public unit::LineTest {
protected:
    void SetUp() override
    {
        // The base class goes first because the reader is built on its line.
        unit::LineTest::SetUp();
        reader.emplace(line.master());
        reader->card = sampleCard();
    }
    void TearDown() override
    {
        // The reader stops before the base class takes the line down, so it is not left serving a
        // line that is going away.
        reader->stop();
        unit::LineTest::TearDown();
    }
    void startReader()
    {
        // The reader has to be running before the port opens, so that it can answer whatever the
        // library sends from then on.
        reader->start();
        ASSERT_TRUE(openPort());
    }
    // Joins the request letters in the order they came, so a whole exchange with the module
    // compares as one string.
    std::string lettersSent() const
    {
        std::string letters;
        for (const unit::ModuleRequest &request : reader->moduleRequests()) letters += request.letter;
        return letters;
    }
    // Finds the latest request with this letter, or returns null if there was none. The tests
    // dereference the result directly, so they ask only for letters the exchange must contain.
    const unit::ModuleRequest *lastRequest(char letter) const
    {
        // Being static, the copy outlives the call, but all calls share it: the next match
        // overwrites what an earlier pointer shows. Use one result before asking for another.
        static unit::ModuleRequest found;
        bool any = false;
        // The loop runs to the end on purpose, since a later match has to replace an earlier one.
        for (const unit::ModuleRequest &request : reader->moduleRequests()) {
            if (request.letter == letter) {
                found = request;
                any = true;
            }
        }
        return any ? &found : nullptr;
    }
    // Optional because it can be built only once the base SetUp has run, and so that each test
    // gets a fresh one.
    std::optional<ScriptedReader> reader;
};

TEST_F(CardFlowTest, ReadHandsOutTheCheckedImageAndTheBalanceSums)
{
    startReader();
    uint32_t serial = 0;
    int32_t value1 = -1, value2 = -1;
    char image[VMX_IMAGE_BUFFER_SIZE];
    std::memset(image, '#', sizeof image);
    ASSERT_EQ(readCardSPTrans(&serial, &value1, &value2, image), 0);
    EXPECT_EQ(serial, kSerial);
    // The first sum takes blocks 21 and 25 (1550), the second blocks 29 and 33 (12).
    EXPECT_EQ(value1, 1250 + 300);
    EXPECT_EQ(value2, 5 + 7);
    // 332 digits are 166 bytes: 16 from block 8, 58 of the 'U' record, 28 from blocks 9 and 36,
    // and 16 each from blocks 20, 24, 28 and 32.
    ASSERT_EQ(std::strlen(image), 332u);

    const auto &card = reader->card;
    std::vector<uint8_t> bytes = decode(image);
    auto at = [&](size_t from, size_t count) {
        return std::vector<uint8_t>(bytes.begin() + from, bytes.begin() + from + count);
    };
    EXPECT_EQ(at(0, 16), bytesOf(card[8]));
    // The first 12 bytes of block 36 sit between the two halves of block 9: 8 + 12 + 8 = 28 bytes.
    std::vector<uint8_t> blocks9And36 = bytesOf(card[9], 0, 8);
    for (uint8_t b : bytesOf(card[36], 0, 12)) blocks9And36.push_back(b);
    for (uint8_t b : bytesOf(card[9], 8, 16)) blocks9And36.push_back(b);
    EXPECT_EQ(at(74, 28), blocks9And36);
    EXPECT_EQ(at(102, 16), bytesOf(card[20]));
    EXPECT_EQ(at(118, 16), bytesOf(card[24]));
    EXPECT_EQ(at(134, 16), bytesOf(card[28]));
    EXPECT_EQ(at(150, 16), bytesOf(card[32]));

    // Each part of the image is what the module was shown and accepted.
    EXPECT_EQ(lettersSent(), "qNGGGGMUSV");
    EXPECT_EQ(lastRequest('M')->data, bytesOf(card[8]));
    EXPECT_EQ(lastRequest('U')->data, at(16, 58));
    EXPECT_EQ(lastRequest('V')->data, blocks9And36);
    // The 'S' request is 27 bytes long: the first half of block 32, 11 zero bytes, then the second
    // half.
    std::vector<uint8_t> purse = bytesOf(card[32], 0, 8);
    purse.resize(19, 0);
    for (uint8_t b : bytesOf(card[32], 8, 16)) purse.push_back(b);
    EXPECT_EQ(lastRequest('S')->data, purse);
    // Image byte 42 is byte 26 of the 'U' record, which starts at 16. The value stands most
    // significant byte first here, the reverse of its order in block 21.
    EXPECT_EQ(at(42, 4), (std::vector<uint8_t>{0x00, 0x00, 0x04, 0xE2}));  // 1250 in U[26..29]

    // Sector 2 once for the key fetch, then every sector with its read key.
    const uint8_t keyIndex[] = {0, 0, 1, 1, 2, 2, 2, 2, 3};
    // Read by position together with keyIndex: sectors 3 and 4 share key 1, sectors 5 to 8 share
    // key 2, and sector 9 has key 3.
    const int sectors[] = {2, 2, 3, 4, 5, 6, 7, 8, 9};
    auto authentications = reader->authentications();
    // The loop below indexes sectors and keyIndex with this count, so a different number has to
    // end the test first.
    ASSERT_EQ(authentications.size(), 9u);
    for (size_t i = 0; i < authentications.size(); ++i) {
        EXPECT_EQ(authentications[i].sector, sectors[i]);
        EXPECT_EQ(authentications[i].keySelector, 0);
        EXPECT_EQ(authentications[i].key, ScriptedReader::keyFor(keyIndex[i], 1)) << i;
    }
    std::vector<uint8_t> commands = reader->commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 14), 5);  // fetch, then 4 in the read
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 16), 24);
    EXPECT_EQ(commands.front(), 9);
    EXPECT_EQ(commands.back(), 9);
}

// The module is asked in the order M, U, S, V. A refusal of 'S' comes after two accepted parts,
// yet 'V' is not sent and the caller's image stays as it was. The balance pointers may be null.
TEST_F(CardFlowTest, ARefusedCheckEndsTheReadWithoutAnImage)
{
    reader->refusedLetter = 'S';
    startReader();
    uint32_t serial = 0;
    char image[VMX_IMAGE_BUFFER_SIZE] = "untouched";
    EXPECT_EQ(readCardSPTrans(&serial, nullptr, nullptr, image), VMX_STATUS_NO_CARD_OR_REFUSED);
    EXPECT_STREQ(image, "untouched");
    EXPECT_EQ(lettersSent(), "qNGGGGMUS");
    EXPECT_NE(reader->commands().back(), 9) << "state 2 is sent only after a read that worked";
}

TEST_F(CardFlowTest, AFailedSectorReadIsShownToTheOperator)
{
    // Block 25 lies in sector 6, so the read is already under way when it fails. The reader's
    // status 0x83 comes back to the caller unchanged.
    reader->failingReads[25] = 0x83;
    startReader();
    uint32_t serial = 0;
    char image[VMX_IMAGE_BUFFER_SIZE] = "untouched";
    CaptureStdout();
    EXPECT_EQ(readCardSPTrans(&serial, nullptr, nullptr, image), 0x83);
    EXPECT_EQ(GetCapturedStdout(), "\nErro na Leitura Cartao Read");
    EXPECT_STREQ(image, "untouched");
    EXPECT_EQ(lettersSent(), "qNGGGG") << "no check after a failed read";
}

// 15 bytes the export skips, then the recharge data.
std::string rechargeText(uint8_t selector, uint8_t shift, int32_t newValue25, int32_t newValue33)
{
    // 101 bytes in all. Within the recharge data the record takes bytes 0 to 57, the purse data 58
    // to 73, the selector 78, the purse key 79 to 84 and the shift flag 85.
    std::vector<uint8_t> bytes(15 + 86, 0);
    uint8_t *recharge = bytes.data() + 15;
    for (int i = 0; i < 58; ++i) recharge[i] = static_cast<uint8_t>(0x40 + i);
    // A packed 'U' record has zeros in these places around its four values, so the filler is
    // cleared there.
    for (int i : {25, 30, 31, 36, 37, 42, 43, 48, 49}) recharge[i] = 0;
    // Values in the record go most significant byte first: 10000 becomes 00 00 27 10. Offsets 26,
    // 32, 38 and 44 belong to blocks 21, 25, 29 and 33.
    auto putReversed = [&](int offset, int32_t value) {
        for (int i = 0; i < 4; ++i) recharge[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    };
    putReversed(26, 1111);  // not taken: the value of block 21 stays as read
    putReversed(32, newValue25);
    putReversed(38, 2222);  // not taken either
    putReversed(44, newValue33);
    std::fill_n(recharge + 58, 16, 0xD0);
    recharge[78] = selector;
    // The host supplies the write key of the purse sectors, so it must be the one the scripted
    // reader knows for them.
    auto purseKey = ScriptedReader::keyFor(2, 2);
    std::copy(purseKey.begin(), purseKey.end(), recharge + 79);
    recharge[85] = shift;
    // One character more than the digits, for the NUL that hexaToAsc writes; the resize below
    // takes it off again.
    std::string text(bytes.size() * 2 + 1, '\0');
    hexaToAsc(bytes.data(), static_cast<uint16_t>(bytes.size()), text.data());
    text.resize(bytes.size() * 2);
    return text;
}

TEST_F(CardFlowTest, RechargeOfPurseTwoWithShiftWritesInItsSafeOrder)
{
    startReader();
    uint32_t serial = kSerial;
    int32_t value1 = 0, value2 = 0;
    CaptureStdout();
    ASSERT_EQ(writeCardSPTrans(&serial, rechargeText(5, 1, 300, 10000).c_str(), 0, &value1, &value2), 0);
    EXPECT_EQ(GetCapturedStdout(), "\nEfetuando a Recarga\nRecarga Efetuada");
    // Main record, its copy in sector 4, then the purse. The old balance is saved in sector 7
    // before sector 8 is overwritten, and within a sector the value and its copy go before the
    // data.
    EXPECT_EQ(reader->writtenBlocks(), (std::vector<int>{12, 13, 14, 16, 17, 18, 29, 30, 28, 33, 34, 32}));

    const auto read = sampleCard();
    // The main record carries its CRC and is copied to sector 4.
    std::vector<uint8_t> record;
    for (int block : {12, 13, 14}) {
        for (uint8_t b : bytesOf(reader->block(block))) record.push_back(b);
    }
    // The three blocks make 48 bytes; the last two hold the CRC itself and stay out of the sum.
    record.resize(46);
    Block block14 = reader->block(14);
    EXPECT_EQ(block14[14] | (block14[15] << 8), referenceCrc16(record));
    for (int block : {12, 13, 14}) {
        EXPECT_EQ(reader->block(block + 4), reader->block(block)) << block;
    }
    // The old value and data moved to the first sector, the new ones are in
    // the second, each value block beside its copy.
    Block expected29 = read[33];
    // Bytes 0 to 11 hold the moved value 7 in its three forms. Bytes 12 to 15 name the block's own
    // address, so they stay those of block 29.
    std::copy(read[29].begin() + 12, read[29].end(), expected29.begin() + 12);
    EXPECT_EQ(reader->block(29), expected29);
    EXPECT_EQ(reader->block(30), expected29);
    EXPECT_EQ(reader->block(28), read[32]);
    EXPECT_EQ(reader->block(33), valueBlock(10000, 33));
    // The copy is byte for byte the same as block 33, so its address bytes also say 33 and not 34.
    EXPECT_EQ(reader->block(34), valueBlock(10000, 33));
    EXPECT_EQ(bytesOf(reader->block(32)), std::vector<uint8_t>(16, 0xD0));
    // The purse sectors were opened with the host's key, sectors 3 and 4
    // with the module's write key.
    std::vector<int> writeSectors;
    for (const unit::Authentication &authentication : reader->authentications()) {
        // Selector 0 belongs to the reads that come before the writing; here just the sectors
        // opened for writing count.
        if (authentication.keySelector != 1) continue;
        writeSectors.push_back(authentication.sector);
        bool mainRecord = authentication.sector == 3 || authentication.sector == 4;
        EXPECT_EQ(authentication.key,
                  mainRecord ? ScriptedReader::keyFor(1, 2) : ScriptedReader::keyFor(2, 2))
            << "sector " << authentication.sector;
    }
    EXPECT_EQ(writeSectors, (std::vector<int>{3, 4, 7, 8}));
    // Purse 1 keeps its 1550. Purse 2 now holds the shifted 7 and the new 10000; its former 5 is
    // gone.
    EXPECT_EQ(value1, 1250 + 300);
    EXPECT_EQ(value2, 7 + 10000);
    EXPECT_EQ(lettersSent(), "qNGGGGNGGMGUGSGVq");
    std::vector<uint8_t> purse(8, 0xD0);
    // resize fills just the added bytes: 8 of 0xD0, then zeros up to 19, then 0xD0 up to 27, the
    // shape of an 'S' request.
    purse.resize(19, 0);
    purse.resize(27, 0xD0);
    EXPECT_EQ(lastRequest('S')->data, purse);
    EXPECT_EQ(reader->commands().back(), 9);
}

// One recharge and how it must end. The name also becomes part of the test's name.
struct RechargeCase {
    const char *name;
    uint8_t selector;
    uint8_t shift;
    // Sets the fault on the reader before it starts; empty for a recharge that meets none.
    std::function<void(ScriptedReader &)> arrange;
    uint8_t status;
    // Lists the blocks in the order of the write attempts, a refused one included: when block 13
    // fails, the list is 12, 13.
    std::vector<int> written;
    const char *printed;
};

// GoogleTest calls this to describe the parameter in its output, in place of a dump of its bytes.
void PrintTo(const RechargeCase &c, std::ostream *out)
{
    *out << c.name;
}

class RechargeOutcomeTest : public CardFlowTest, public ::testing::WithParamInterface<RechargeCase> {};

TEST_P(RechargeOutcomeTest, EndsWithItsStatusWritesAndMessages)
{
    const RechargeCase &c = GetParam();
    // An empty std::function must not be called, hence the check.
    if (c.arrange) c.arrange(*reader);
    startReader();
    uint32_t serial = kSerial;
    int32_t value1 = -1, value2 = -1;
    CaptureStdout();
    EXPECT_EQ(
        writeCardSPTrans(&serial, rechargeText(c.selector, c.shift, 400, 500).c_str(), 0, &value1, &value2),
        c.status);
    EXPECT_EQ(GetCapturedStdout(), c.printed);
    EXPECT_EQ(reader->writtenBlocks(), c.written);
    EXPECT_EQ(reader->commands().back(), 9) << "state 2 follows every recharge";
    if (c.status != 0) {
        EXPECT_EQ(value1, -1) << "sums are stored only after a recharge that worked";
    }
}

const std::vector<int> kMainRecord = {12, 13, 14, 16, 17, 18};

// Takes the first list by value, so kMainRecord itself does not grow from case to case.
std::vector<int> with(std::vector<int> blocks, std::initializer_list<int> more)
{
    blocks.insert(blocks.end(), more);
    return blocks;
}

// Printed before sector 3 is opened for writing, so it appears even when that authentication fails
// and no block is written.
const char *const kWriting = "\nEfetuando a Recarga";
// The second message follows a successful recharge of purse 2; purse 1, or no purse, succeeds
// without it.
const char *const kWritingDone = "\nEfetuando a Recarga\nRecarga Efetuada";

// The cases fix what a failure stops. A fault in sector 3 ends the recharge before the purse,
// while one in its copy in sector 4 is reported but the purse is still written. A failed shift
// leaves the purse's second sector untouched, so the current balance is not lost. A failed value
// block keeps the data block from being written; a failed value copy does not.
INSTANTIATE_TEST_SUITE_P(
    Recharge, RechargeOutcomeTest,
    ::testing::Values(
        RechargeCase{"purse 1 without shift", 3, 0, nullptr, 0, with(kMainRecord, {25, 26, 24}), kWriting},
        RechargeCase{"purse 1 with shift", 1, 1, nullptr, 0, with(kMainRecord, {21, 22, 20, 25, 26, 24}),
                     kWriting},
        RechargeCase{"purse 2 without shift", 2, 0, nullptr, 0, with(kMainRecord, {33, 34, 32}),
                     kWritingDone},
        RechargeCase{"no purse selected", 4, 1, nullptr, 0, kMainRecord, kWriting},
        RechargeCase{"no card",
                     3,
                     0,
                     [](ScriptedReader &r) { r.cardPresent = false; },
                     21,
                     {},
                     "\nSem Cartao\nno Leitor"},
        RechargeCase{"another card",
                     3,
                     0,
                     [](ScriptedReader &r) { r.serial = 0x55667788; },
                     20,
                     {},
                     "\nCartao\nFoi Trocado"},
        RechargeCase{"sector read fails",
                     3,
                     0,
                     [](ScriptedReader &r) { r.failingReads[33] = 0x83; },
                     22,
                     {},
                     "\nErro lendo\nCartao"},
        RechargeCase{
            "write key refused", 3, 0, [](ScriptedReader &r) { r.writeKeyFails = true; }, 34, {}, ""},
        RechargeCase{"merged record refused",
                     3,
                     0,
                     [](ScriptedReader &r) { r.refusedLetter = 'U'; },
                     1,
                     {},
                     "\nErro na Leitura do Cartao"},
        RechargeCase{"sector 3 authentication",
                     3,
                     0,
                     [](ScriptedReader &r) { r.failingWriteAuth[3] = 0x82; },
                     24,
                     {},
                     kWriting},
        RechargeCase{
            "block 13", 3, 0, [](ScriptedReader &r) { r.failingWrites[13] = 0x84; }, 29, {12, 13}, kWriting},
        RechargeCase{"block 14",
                     3,
                     0,
                     [](ScriptedReader &r) { r.failingWrites[14] = 0x84; },
                     30,
                     {12, 13, 14},
                     kWriting},
        RechargeCase{"sector 4 authentication, purse still written",
                     3,
                     0,
                     [](ScriptedReader &r) { r.failingWriteAuth[4] = 0x82; },
                     26,
                     {12, 13, 14, 25, 26, 24},
                     kWriting},
        RechargeCase{"block 17 with purse 1",
                     3,
                     0,
                     [](ScriptedReader &r) { r.failingWrites[17] = 0x84; },
                     29,
                     {12, 13, 14, 16, 17, 25, 26, 24},
                     kWriting},
        RechargeCase{"block 17 with purse 2",
                     5,
                     0,
                     [](ScriptedReader &r) { r.failingWrites[17] = 0x84; },
                     29,
                     {12, 13, 14, 16, 17, 33, 34, 32},
                     kWriting},
        RechargeCase{"block 18", 4, 0, [](ScriptedReader &r) { r.failingWrites[18] = 0x84; }, 37, kMainRecord,
                     kWriting},
        RechargeCase{"shifted value of purse 1", 1, 1, [](ScriptedReader &r) { r.failingWrites[21] = 0x84; },
                     45, with(kMainRecord, {21}), kWriting},
        RechargeCase{"shifted data of purse 1", 1, 1, [](ScriptedReader &r) { r.failingWrites[20] = 0x84; },
                     44, with(kMainRecord, {21, 22, 20}), kWriting},
        RechargeCase{"value copy is reported, data still written", 3, 0,
                     [](ScriptedReader &r) { r.failingWrites[26] = 0x84; }, 33,
                     with(kMainRecord, {25, 26, 24}), kWriting},
        RechargeCase{"value of purse 1", 3, 0, [](ScriptedReader &r) { r.failingWrites[25] = 0x84; }, 33,
                     with(kMainRecord, {25}), kWriting},
        RechargeCase{"sector 6 authentication", 3, 0, [](ScriptedReader &r) { r.failingWriteAuth[6] = 0x82; },
                     25, kMainRecord, kWriting},
        RechargeCase{"shifted value of purse 2", 2, 1, [](ScriptedReader &r) { r.failingWrites[29] = 0x84; },
                     33, with(kMainRecord, {29}), kWriting},
        RechargeCase{"shifted data of purse 2", 2, 1, [](ScriptedReader &r) { r.failingWrites[28] = 0x84; },
                     31, with(kMainRecord, {29, 30, 28}), kWriting},
        RechargeCase{"sector 7 authentication", 2, 1, [](ScriptedReader &r) { r.failingWriteAuth[7] = 0x82; },
                     27, kMainRecord, kWriting},
        RechargeCase{"data of purse 2", 2, 0, [](ScriptedReader &r) { r.failingWrites[32] = 0x84; }, 31,
                     with(kMainRecord, {33, 34, 32}), kWriting}),
    [](const ::testing::TestParamInfo<RechargeCase> &info) {
        // GoogleTest accepts letters, digits and underscores here and needs distinct names, so
        // "block 13" becomes block_13 and two cases must differ in more than their punctuation.
        std::string name;
        for (const char *p = info.param.name; *p; ++p) name += std::isalnum(*p) ? *p : '_';
        return name;
    });

}  // namespace
