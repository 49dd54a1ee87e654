// The security module in slot 0: its serial, the card keys, the checks, and
// the messages it refuses.
#include "emulator_client.h"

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

TEST_F(ModuleTest, KeyRequestAnswersTheDerivedKey) {
    for (uint8_t index = 0; index < 4; ++index) {
        Bytes data = {index, 2, 1};
        const Bytes serial = le32(kSerial);
        data.insert(data.end(), serial.begin(), serial.end());
        data.insert(data.end(), 4, 0);
        const Bytes message = moduleMessage('G', data);
        ASSERT_EQ(message.size(), 14u);
        ASSERT_EQ(message[0], 0x0D);
        const Response r = client().module(message);
        ASSERT_TRUE(r.valid);
        ASSERT_EQ(r.data.size(), 9u);
        EXPECT_EQ(Bytes(r.data.begin() + 2, r.data.begin() + 8),
                  toBytes(deriveCardKey(index, 2, 1, kSerial)))
            << "key index " << int(index);
        EXPECT_EQ(r.data, moduleMessage('G', toBytes(deriveCardKey(index, 2, 1, kSerial))));
    }
}

TEST_F(ModuleTest, ChecksOfTheRightLengthAreAccepted) {
    const struct {
        char letter;
        size_t dataBytes;
    } checks[] = {{'q', 0}, {'M', 16}, {'U', 58}, {'S', 27}, {'V', 28}};
    for (const auto &c : checks) {
        const Response r = client().module(moduleMessage(c.letter, Bytes(c.dataBytes, 0x5A)));
        ASSERT_TRUE(r.valid);
        EXPECT_EQ(r.data, moduleMessage(c.letter, {kModuleAck})) << c.letter;
    }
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
    EXPECT_EQ(client().module(moduleMessage('M', Bytes(16, 0))).data[2], kModuleAck);
    EXPECT_EQ(client().module(moduleMessage('U', Bytes(58, 0))).data[2], kModuleNak);
    EXPECT_EQ(client().module(moduleMessage('U', Bytes(58, 0))).data[2], kModuleAck);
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
    const Inputs bases[] = {{0, 2, 1, 0x1A2B3C4D}, {1, 2, 2, 0}, {3, 2, 1, 0xFFFFFFFF}, {2, 9, 7, 0x80000001}};
    for (int bit = 0; bit < 56; ++bit) {
        for (int keyByte = 0; keyByte < 6; ++keyByte) {
            bool moved = false;
            for (const Inputs &b : bases) {
                Inputs f = b;
                if (bit < 8) f.index ^= uint8_t(1 << bit);
                else if (bit < 16) f.mode1 ^= uint8_t(1 << (bit - 8));
                else if (bit < 24) f.mode2 ^= uint8_t(1 << (bit - 16));
                else f.serial ^= 1u << (bit - 24);
                moved = moved || deriveCardKey(f.index, f.mode1, f.mode2, f.serial)[keyByte] !=
                                     deriveCardKey(b.index, b.mode1, b.mode2, b.serial)[keyByte];
            }
            EXPECT_TRUE(moved) << "input bit " << bit << ", key byte " << keyByte;
        }
    }
    EXPECT_EQ(deriveCardKey(1, 2, 1, kSerial), deriveCardKey(1, 2, 1, kSerial));
}

}  // namespace
}  // namespace vmx::emu::test
