// The security module in slot 0: its serial, the card keys, the checks, and
// the messages it refuses.
#include "emulator_client.h"

#include <filesystem>

namespace vmx::emu::test {
namespace {

using ModuleTest = ReaderFixture;

TEST_F(ModuleTest, SerialRequestAnswersTheModuleSerial) {
    const Bytes message = moduleMessage('N', {});
    ASSERT_EQ(message, (Bytes{0x02, 0x4E, 0x4C}));
    const Response r = client().module(message);
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.command, 5);
    // L, letter, the serial 0x4D4F4455 least significant first, checksum
    Bytes serial = le32(ReaderOptions{}.moduleSerial);
    EXPECT_EQ(r.data, moduleMessage('N', serial));
}

// The check data of the card in the field, as the library sends them.
Bytes checkData(char letter, const CardMemory &card) {
    switch (letter) {
    case 'M':
        return toBytes(card.blocks[8]);
    case 'U': {
        const MainRecord u = packMainRecord(card);
        return Bytes(u.begin(), u.end());
    }
    case 'S': {
        const auto s = purseCheckData(card.blocks[32]);
        return Bytes(s.begin(), s.end());
    }
    case 'V': {
        const auto v = blocks9And36Data(card);
        return Bytes(v.begin(), v.end());
    }
    }
    return {};
}

// The module's answer byte 2 to a message of this letter and data.
uint8_t verdict(Client &client, char letter, const Bytes &data) {
    const Response r = client.module(moduleMessage(letter, data));
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.data.size(), 4u) << letter;
    return r.data.size() > 2 ? r.data[2] : 0;
}

Bytes keyRequest(uint8_t index, uint8_t mode) {
    Bytes data = {index, 2, mode};
    const Bytes serial = le32(kSerial);
    data.insert(data.end(), serial.begin(), serial.end());
    data.insert(data.end(), 4, 0);
    return moduleMessage('G', data);
}

// The keys the module gives for the sample card's serial are the ones in the
// trailers of the card file shipped beside it: read keys (mode 1) at bytes
// 0 to 5, write keys (mode 2) at bytes 10 to 15, for each sector's key index.
TEST_F(ModuleTest, KeyRequestsAnswerTheKeysOfTheShippedCard) {
    const auto path = std::filesystem::path(__FILE__).parent_path() / "../../emulator/cards/sample-card.txt";
    CardMemory shipped{};
    std::string error;
    ASSERT_TRUE(loadCardDump(path.string(), shipped, &error)) << error;
    ASSERT_EQ(shipped.serial(), kSerial);
    for (int sector = 2; sector <= 9; ++sector) {
        for (uint8_t mode : {1, 2}) {
            const Bytes message = keyRequest(readKeyIndex(sector), mode);
            ASSERT_EQ(message.size(), 14u);
            ASSERT_EQ(message[0], 0x0D);
            const Response r = client().module(message);
            ASSERT_TRUE(r.valid);
            const Block &trailer = shipped.blocks[sector * 4 + 3];
            const int keyAt = mode == 1 ? 0 : 10;
            const Bytes key(trailer.begin() + keyAt, trailer.begin() + keyAt + 6);
            EXPECT_EQ(r.data, moduleMessage('G', key)) << "sector " << sector << ", mode " << int(mode);
        }
    }
}

// Each check takes the card's own data and nothing else: one changed bit in
// any byte of it is refused, as is any check with no card in the field.
TEST_F(ModuleTest, ChecksAcceptOnlyTheDataOfTheCardInTheField) {
    const CardMemory card = reader_.card();
    EXPECT_EQ(verdict(client(), 'q', {}), kModuleAck);
    for (char letter : {'M', 'U', 'S', 'V'}) {
        const Bytes data = checkData(letter, card);
        EXPECT_EQ(verdict(client(), letter, data), kModuleAck) << letter;
        for (size_t at = 0; at < data.size(); ++at) {
            Bytes changed = data;
            changed[at] ^= 0x01;
            EXPECT_EQ(verdict(client(), letter, changed), kModuleNak) << letter << " byte " << at;
        }
    }
    // A read's 'S' is for purse 2's data block, block 32, and no other.
    for (int block : {20, 24, 28}) {
        const auto s = purseCheckData(card.blocks[block]);
        EXPECT_EQ(verdict(client(), 'S', Bytes(s.begin(), s.end())), kModuleNak) << block;
    }
    // A read key does not change that.
    ASSERT_TRUE(client().module(keyRequest(1, 1)).valid);
    // Another card's record and purse data (its blocks 8, 9 and 36 are the
    // sample card's too).
    const CardMemory other = card_model::distinctCard(0x55667788);
    for (char letter : {'U', 'S'})
        EXPECT_EQ(verdict(client(), letter, checkData(letter, other)), kModuleNak)
            << "other card, " << letter;
    reader_.removeCard();
    for (char letter : {'M', 'U', 'S', 'V'})
        EXPECT_EQ(verdict(client(), letter, checkData(letter, card)), kModuleNak) << "no card, " << letter;
}

// Once a write key is out, 'U' and 'S' carry the recharge's new data, which
// only have to be well formed; 'M' and 'V' must still be the card's. 'q'
// begins the next operation, whose checks are against the card again.
TEST_F(ModuleTest, AfterAWriteKeyOnlyTheNewDataNeedNotMatchTheCard) {
    const CardMemory card = reader_.card();
    Bytes newRecord = checkData('U', card);
    newRecord[0] ^= 0x5A;   // block 14 byte 0
    newRecord[35] ^= 0x10;  // block 25's value
    Bytes badRecord = newRecord;
    badRecord[30] = 0x01;  // a byte that is always zero
    Bytes badRecordEnd = newRecord;
    badRecordEnd[24] |= 0x01;  // block 12 byte 7 moved left leaves bit 0 zero
    Bytes newPurse = checkData('S', card);
    newPurse[3] ^= 0xFF;
    Bytes badPurse = newPurse;
    badPurse[12] = 0x01;  // among the 11 zero bytes

    EXPECT_EQ(verdict(client(), 'q', {}), kModuleAck);
    EXPECT_EQ(verdict(client(), 'U', newRecord), kModuleNak) << "before the write key";
    ASSERT_TRUE(client().module(keyRequest(1, 2)).valid);

    EXPECT_EQ(verdict(client(), 'U', newRecord), kModuleAck);
    EXPECT_EQ(verdict(client(), 'U', badRecord), kModuleNak);
    EXPECT_EQ(verdict(client(), 'U', badRecordEnd), kModuleNak);
    EXPECT_EQ(verdict(client(), 'S', newPurse), kModuleAck);
    EXPECT_EQ(verdict(client(), 'S', badPurse), kModuleNak);
    Bytes otherBlock8 = checkData('M', card);
    otherBlock8[0] ^= 1;
    EXPECT_EQ(verdict(client(), 'M', otherBlock8), kModuleNak);
    EXPECT_EQ(verdict(client(), 'M', checkData('M', card)), kModuleAck);
    Bytes otherV = checkData('V', card);
    otherV[27] ^= 1;
    EXPECT_EQ(verdict(client(), 'V', otherV), kModuleNak);

    EXPECT_EQ(verdict(client(), 'q', {}), kModuleAck);
    EXPECT_EQ(verdict(client(), 'U', newRecord), kModuleNak) << "a new operation";
    EXPECT_EQ(verdict(client(), 'U', checkData('U', card)), kModuleAck);
}

TEST_F(ModuleTest, MalformedMessagesAreRefused) {
    Bytes badChecksum = moduleMessage('M', Bytes(16, 1));
    badChecksum.back() ^= 0x40;
    Bytes lengthDisagrees = moduleMessage('U', Bytes(58, 1));
    lengthDisagrees.pop_back();  // L says one byte more than there is
    const struct {
        const char *what;
        Bytes message;
        char letter;
    } cases[] = {
        {"bad checksum", badChecksum, 'M'},
        {"wrong L for the letter", moduleMessage('S', Bytes(26, 1)), 'S'},
        {"L disagrees with the size", lengthDisagrees, 'U'},
        {"unknown letter", moduleMessage('Z', {}), 'Z'},
        {"empty message", {}, 0},
    };
    for (const auto &c : cases) {
        const Response r = client().module(c.message);
        ASSERT_TRUE(r.valid) << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.data, moduleMessage(c.letter, {kModuleNak})) << c.what;
    }
}

TEST_F(ModuleTest, RefusalOnDemandHitsOnlyTheLetterAsked) {
    Fault refuse;
    refuse.kind = FaultKind::RefuseModuleCheck;
    refuse.moduleLetter = 'U';
    reader_.addFault(refuse);
    const CardMemory card = reader_.card();
    EXPECT_EQ(verdict(client(), 'M', checkData('M', card)), kModuleAck);
    EXPECT_EQ(verdict(client(), 'U', checkData('U', card)), kModuleNak);
    EXPECT_EQ(verdict(client(), 'U', checkData('U', card)), kModuleAck);
}

TEST_F(ModuleTest, NoModuleAndOtherSlotsAnswerNoModule) {
    EXPECT_EQ(client().transact(5, moduleRequest(moduleMessage('N', {}), 2)).status, kStatusNoModule);
    reader_.setModulePresent(false);
    const Response r = client().module(moduleMessage('N', {}));
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.status, kStatusNoModule);
    EXPECT_TRUE(r.data.empty());
}

// Every input bit moves every byte of the key: for each bit and key byte,
// flipping the bit changes that byte for at least one of a few cards.
TEST(KeyDerivation, EveryKeyByteDependsOnEveryInputBit) {
    struct Inputs {
        uint8_t index, mode1, mode2;
        uint32_t serial;
    };
    const Inputs bases[] = {
        {0, 2, 1, 0x1A2B3C4D}, {1, 2, 2, 0}, {3, 2, 1, 0xFFFFFFFF}, {2, 9, 7, 0x80000001}};
    for (int bit = 0; bit < 56; ++bit) {
        for (int keyByte = 0; keyByte < 6; ++keyByte) {
            bool moved = false;
            for (const Inputs &b : bases) {
                Inputs f = b;
                if (bit < 8)
                    f.index ^= uint8_t(1 << bit);
                else if (bit < 16)
                    f.mode1 ^= uint8_t(1 << (bit - 8));
                else if (bit < 24)
                    f.mode2 ^= uint8_t(1 << (bit - 16));
                else
                    f.serial ^= 1u << (bit - 24);
                moved = moved || deriveCardKey(f.index, f.mode1, f.mode2, f.serial)[keyByte] !=
                                     deriveCardKey(b.index, b.mode1, b.mode2, b.serial)[keyByte];
            }
            EXPECT_TRUE(moved) << "input bit " << bit << ", key byte " << keyByte;
        }
    }
    // The sample card's sector 2 read key, as its shipped file holds it.
    EXPECT_EQ(deriveCardKey(0, 2, 1, kSerial), (CardKey{0x53, 0xF4, 0x81, 0x56, 0xF4, 0xA5}));
}

}  // namespace
}  // namespace vmx::emu::test
