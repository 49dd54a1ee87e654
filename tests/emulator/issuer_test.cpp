// The issuer's recharge text, decoded back: header, 'U' bytes with the raised
// value, the purse's record, selector, key and shift flag; and what the card
// will hold once it has merged them.
#include "issuer.h"

#include "emulator_client.h"

namespace vmx::emu::test {
namespace {

// Takes two digits per byte; a single digit left at the end is dropped. Empty text gives no bytes,
// which issue() catches by its size check.
Bytes fromHex(const std::string &hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Each byte is widened to unsigned before the shift, so a high byte of 0x80 or more does not shift
// into the sign bit of an int. The bytes 00 00 04 E2 give 1250.
int32_t bigEndian(const uint8_t *p) {
    return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}

struct Decoded {
    Bytes header, u, record;
    uint8_t selector = 0;
    Bytes key;
    uint8_t shift = 0;
};

// Builds the text and cuts it up by fixed offsets: 202 digits are 101 bytes, a header of 15 and 86
// of data. It returns a value, so it can use only EXPECT, not ASSERT, and carries on after a
// failure.
Decoded issue(const CardMemory &card, const RechargeRequest &request) {
    std::string text, error;
    EXPECT_TRUE(makeRechargeText(cardImageHex(card), request, &text, &error)) << error;
    EXPECT_EQ(text.size(), 202u);
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    const Bytes all = fromHex(text);
    Decoded d;
    // The offsets below need all 101 bytes. Otherwise everything stays empty or zero, so callers
    // check a size before they index.
    if (all.size() != 101) return d;
    const uint8_t *data = all.data() + 15;
    d.header.assign(all.begin(), all.begin() + 15);
    d.u.assign(data, data + 58);
    d.record.assign(data + 58, data + 74);
    // Data bytes 74 to 77, between the record and the selector, are not decoded.
    d.selector = data[78];
    d.key.assign(data + 79, data + 85);
    d.shift = data[85];
    return d;
}

// What the card does with the data: with the shift flag the second value
// moves to the first value block; the second value comes from the 'U' bytes.
int32_t balanceAfterMerge(const CardMemory &card, const Decoded &d, int purse) {
    // Each purse keeps its balance as the sum of two value blocks: 21 and 25 for purse 1, 29 and
    // 33 for purse 2.
    const int first = purse == 1 ? 21 : 29;
    const int second = purse == 1 ? 25 : 33;
    const int32_t firstValue = d.shift ? valueOfBlock(card.blocks[second]) : valueOfBlock(card.blocks[first]);
    const int32_t secondValue = bigEndian(d.u.data() + (purse == 1 ? 32 : 44));
    return firstValue + secondValue;
}

TEST(Issuer, RaisesThePurseBalanceByTheAmount) {
    const CardMemory card = makeSampleCard(kSerial, 1250, 300, 40, 60);
    // The bytes as they would be without a recharge, the yardstick for what must stay unchanged.
    const auto before = packMainRecord(card);
    for (int purse : {1, 2}) {
        for (bool shift : {false, true}) {
            SCOPED_TRACE("purse " + std::to_string(purse) + (shift ? " shifted" : ""));
            RechargeRequest request;
            request.serial = kSerial;
            request.amount = 500;
            request.purse = purse;
            request.shift = shift;
            const Decoded d = issue(card, request);
            ASSERT_EQ(d.u.size(), 58u);

            const int32_t first = purse == 1 ? 1250 : 40;
            const int32_t second = purse == 1 ? 300 : 60;
            // For purse 1 the sum is 2050 either way. Unshifted, 1250 stays and 300 becomes 800;
            // shifted, 300 moves to the first block and the second becomes 1250 + 500 = 1750.
            EXPECT_EQ(balanceAfterMerge(card, d, purse), first + second + 500);
            EXPECT_EQ(bigEndian(d.u.data() + (purse == 1 ? 32 : 44)), (shift ? first : second) + 500);
            // The main record and the other purse travel unchanged.
            EXPECT_EQ(Bytes(d.u.begin(), d.u.begin() + 26), Bytes(before.begin(), before.begin() + 26));
            EXPECT_EQ(Bytes(d.u.begin() + 50, d.u.end()), Bytes(before.begin() + 50, before.end()));
            const int otherAt = purse == 1 ? 38 : 26;
            EXPECT_EQ(Bytes(d.u.begin() + otherAt, d.u.begin() + otherAt + 10),
                      Bytes(before.begin() + otherAt, before.begin() + otherAt + 10));

            // The request names no selector, so the purse number is written in its place.
            EXPECT_EQ(d.selector, purse);
            EXPECT_EQ(d.key, toBytes(deriveCardKey(2, 2, 2, kSerial)));
            EXPECT_EQ(d.shift, shift ? 1 : 0);
            EXPECT_EQ(Bytes(d.record.begin(), d.record.begin() + 2), (Bytes{'R', 'C'}));
            // The record holds the amount and then the new balance, both little-endian, unlike the
            // big-endian values in the 'U' bytes.
            EXPECT_EQ(Bytes(d.record.begin() + 4, d.record.begin() + 8), le32(500));
            EXPECT_EQ(Bytes(d.record.begin() + 8, d.record.begin() + 12), le32(first + second + 500));
            EXPECT_EQ(Bytes(d.header.begin(), d.header.begin() + 4), (Bytes{'V', 'M', 'X', 'R'}));
        }
    }
}

TEST(Issuer, SelectorGivenIsWrittenAsIs) {
    RechargeRequest request;
    request.serial = kSerial;
    request.amount = 100;
    request.selector = 4;
    EXPECT_EQ(issue(makeSampleCard(kSerial, 1250, 300, 0, 0), request).selector, 4);
}

// In the first row the raised value itself reaches 2^31. In the second 0x80 + 0x80 fits, but
// adding 0x7FFFFF00 gives 0x80000000. In the third 0x7FFFFF00 + 0x80 fits, and the 0x80 moved to
// the first block tips the sum over. The non-hex image has the full 332 characters, so its length
// cannot be the reason for refusal.
TEST(Issuer, RefusesOverflowAndBadImages) {
    const struct {
        const char *what;
        std::string image;
        uint32_t amount;
        bool shift;
        const char *reason;
    } cases[] = {
        {"value past 2^31 - 1", cardImageHex(makeSampleCard(kSerial, 0, 0x7FFFFFF0, 0, 0)), 16, false,
         "overflow"},
        {"balance past 2^31 - 1", cardImageHex(makeSampleCard(kSerial, 0x7FFFFF00, 0x80, 0, 0)), 0x80, false,
         "overflow"},
        {"shifted balance past 2^31 - 1", cardImageHex(makeSampleCard(kSerial, 0x7FFFFF00, 0x80, 0, 0)), 0x80,
         true, "overflow"},
        {"short image", std::string(330, '0'), 1, false, "332"},
        {"non-hex image", std::string(331, '0') + "x", 1, false, "hexadecimal"},
    };
    for (const auto &c : cases) {
        RechargeRequest request;
        request.serial = kSerial;
        request.amount = c.amount;
        request.shift = c.shift;
        std::string text = "untouched", error;
        EXPECT_FALSE(makeRechargeText(c.image, request, &text, &error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(text, "untouched") << c.what << ": a refused recharge leaves no text behind";
    }
}

// The key the host sends opens the purse sectors of the card for writing.
using IssuerAgainstCard = ReaderFixture;

TEST_F(IssuerAgainstCard, PurseKeyOpensThePurseSectorsForWriting) {
    RechargeRequest request;
    request.serial = kSerial;
    request.amount = 1;
    // The key is derived from the serial, so the request must name the serial of the card in the
    // reader.
    const Decoded d = issue(reader_.card(), request);
    // A text that failed to decode leaves the key empty, and the copy below would then try a key
    // of zeros.
    ASSERT_EQ(d.key.size(), 6u);
    CardKey key{};
    std::copy(d.key.begin(), d.key.end(), key.begin());
    // Sectors 5 to 8 hold blocks 20 to 35, and with them the value blocks 21, 25, 29 and 33 of
    // both purses. One key has to open all four.
    for (int sector = 5; sector <= 8; ++sector) {
        uint32_t serial = 0;
        ASSERT_EQ(client().detect(serial), 0);
        EXPECT_EQ(client().authenticate(serial, sector, 1, key), 0) << "sector " << sector;
    }
}

}  // namespace
}  // namespace vmx::emu::test
