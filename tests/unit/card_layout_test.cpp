// The card's main record: its packing into the 'U' record, the rebuild from
// the host's record, the record CRC, and the merge of a recharge.
#include "transit/card_layout.h"
#include "transit/recharge.h"

#include "library/bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

// Copies a block out as a vector, so that two blocks compare by content and a failure prints their
// bytes.
std::vector<uint8_t> blockBytes(const CardData &data, uint8_t block)
{
    const uint8_t *start = cardBlock(data, block);
    return {start, start + kCardBlockSize};
}

// Writes as many bytes as it is given and leaves the rest of the block alone. More than 16 would
// run into the block stored next.
void setBlock(CardData &data, uint8_t block, const std::vector<uint8_t> &bytes)
{
    std::copy(bytes.begin(), bytes.end(), cardBlock(data, block));
}

// A main record in which every bit the 'U' record cannot carry is zero:
// block 13 byte 12 bits 2-0, block 13 bytes 13-15, block 14 byte 4 bits 5-0,
// block 14 bytes 5-15 and block 12 byte 7 bit 0.
CardData recordWithoutLostBits()
{
    CardData data{};
    // A step of 37 gives 16 different bytes, so a byte that lands in the wrong place shows.
    for (int i = 0; i < 16; ++i) cardBlock(data, 12)[i] = static_cast<uint8_t>(0x9D + 37 * i);
    cardBlock(data, 12)[7] &= 0xFE;
    for (int i = 0; i < 12; ++i) cardBlock(data, 13)[i] = static_cast<uint8_t>(0xC3 ^ (29 * i));
    // 0xA8 is 1010 1000: bits 2 to 0 are zero, as the round trip needs. For the same reason byte 4
    // of block 14 below is 0x80, with nothing under bit 6.
    cardBlock(data, 13)[12] = 0xA8;
    setBlock(data, 14, {0x12, 0x34, 0x56, 0x78, 0x80});
    putU32(cardBlock(data, 25), 0x00012710);
    // The top bit is set, so the value must pass through as 32 plain bits.
    putU32(cardBlock(data, 33), 0xFEDCBA98);
    return data;
}

// The fourth block of each sector has no place in the data, so the offset is ((block / 4 - 2) * 3
// + block % 4) * 16. Block 38 is the third block of sector 9: (7 * 3 + 2) * 16 = 368. Eight
// sectors of 48 bytes make the 384.
TEST(CardDataLayout, BlocksSitThreeToASectorFromSectorTwo)
{
    EXPECT_EQ(cardDataOffset(8), 0);
    EXPECT_EQ(cardDataOffset(10), 32);
    EXPECT_EQ(cardDataOffset(12), 48);
    EXPECT_EQ(cardDataOffset(16), 96);
    EXPECT_EQ(cardDataOffset(38), 368);
    EXPECT_EQ(kCardDataSize, 384);
}

TEST(PackSector3, TopBitOfBlock12ByteZeroBecomesBitZeroOfU16)
{
    CardData data{};
    cardBlock(data, 12)[0] = 0x80;
    Sector3Record record{};
    packSector3(data, record);
    // Comparing the whole record also proves that the bit shows up nowhere else.
    Sector3Record expected{};
    expected[16] = 0x01;
    EXPECT_EQ(record, expected);
}

// The card stores a value least significant byte first and the record turns it round: 10 27 00 00
// in block 25 (10000) becomes 00 00 27 10 at U[32].
TEST(PackSector3, ValuesTravelMostSignificantByteFirst)
{
    CardData data{};
    setBlock(data, 21, {0x02, 0x01, 0x00, 0x00});  // 0x102
    setBlock(data, 25, {0x10, 0x27, 0x00, 0x00});
    setBlock(data, 29, {0x01, 0x02, 0x03, 0x04});
    setBlock(data, 33, {0xFF, 0xFF, 0xFF, 0x7F});
    Sector3Record record{};
    packSector3(data, record);
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + 26, record.begin() + 30),
              (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x02}));
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + 32, record.begin() + 36),
              (std::vector<uint8_t>{0x00, 0x00, 0x27, 0x10}));
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + 38, record.begin() + 42),
              (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + 44, record.begin() + 48),
              (std::vector<uint8_t>{0x7F, 0xFF, 0xFF, 0xFF}));
    // The values start six bytes apart but take four, which leaves two zero bytes after each, and
    // one stands before the first.
    for (int gap : {25, 30, 31, 36, 37, 42, 43, 48, 49}) EXPECT_EQ(record[gap], 0) << gap;
}

TEST(PackSector3, LaysTheRecordBitsOut)
{
    CardData data{};
    setBlock(data, 14, {0xA1, 0xB2, 0xC3, 0xD4, 0xFF, 0xFF});
    cardBlock(data, 13)[0] = 0xFF;   // bits 7-2 to U[4], bits 1-0 to U[5]
    cardBlock(data, 13)[12] = 0xFF;  // bits 7-2 to U[16] (bit 2 shares bit 0 with block 12)
    cardBlock(data, 12)[1] = 0x81;   // bit 7 to U[17] bit 0, bits 6-0 to U[18] bits 7-1
    cardBlock(data, 12)[7] = 0xFF;   // bit 7 to U[23], bits 6-1 to U[24] bits 7-2
    for (int i = 8; i < 16; ++i) cardBlock(data, 12)[i] = static_cast<uint8_t>(i);
    Sector3Record record{};
    packSector3(data, record);
    // U[4] is full because bits 7 and 6 of block 14 byte 4 join the upper six bits of block 13
    // byte 0. The two bits left over give 0xC0 in U[5].
    EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.begin() + 6),
              (std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4, 0xFF, 0xC0}));
    // Six set bits moved down by two give 0x3F. Block 12 byte 0 is zero here, so the shared bit 0
    // comes from block 13 alone.
    EXPECT_EQ(record[16], 0x3F);
    EXPECT_EQ(record[17], 0x01);
    // The lower seven bits of 0x81 are 000 0001; moved up by one they give 0x02.
    EXPECT_EQ(record[18], 0x02);
    EXPECT_EQ(record[23], 0x01);
    // Six bits in places 7 to 2 make 0xFC. Bit 0 of the card byte has no place in the record and
    // is dropped.
    EXPECT_EQ(record[24], 0xFC);
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + 50, record.end()),
              (std::vector<uint8_t>{8, 9, 10, 11, 12, 13, 14, 15}));
}

TEST(UnpackSector3, RestoresWhatPackCarried)
{
    const CardData original = recordWithoutLostBits();
    Sector3Record record{};
    packSector3(original, record);

    CardData rebuilt{};
    rebuilt.fill(0x5A);  // everything unpack writes must be overwritten
    unpackSector3(record, rebuilt);
    // Whole blocks compare equal, so unpacking also has to write the bits that the record cannot
    // carry, as zeros.
    for (uint8_t block : {12, 13, 14}) {
        EXPECT_EQ(blockBytes(rebuilt, block), blockBytes(original, block)) << "block " << int(block);
    }
    EXPECT_EQ(getU32(cardBlock(rebuilt, 25)), 0x00012710u);
    EXPECT_EQ(getU32(cardBlock(rebuilt, 33)), 0xFEDCBA98u);
    // The record's values of blocks 21 and 29 are not taken.
    EXPECT_EQ(blockBytes(rebuilt, 21), std::vector<uint8_t>(16, 0x5A));
    EXPECT_EQ(blockBytes(rebuilt, 29), std::vector<uint8_t>(16, 0x5A));
    // Past the value bytes the value blocks are untouched.
    EXPECT_EQ(cardBlock(rebuilt, 25)[4], 0x5A);
}

TEST(CardCrc16, IsCrc16Arc)
{
    const std::string check = "123456789";
    // 0xBB3D is the published check value of CRC-16/ARC for these nine digits.
    EXPECT_EQ(cardCrc16(reinterpret_cast<const uint8_t *>(check.data()), 9), 0xBB3D);
    // With a length of 0 the start value comes back and the pointer may be null.
    EXPECT_EQ(cardCrc16(nullptr, 0), 0x0000);
    const uint8_t one[] = {0x01};
    EXPECT_EQ(cardCrc16(one, 1), 0xC0C1);
}

// The selector is compared as a whole number and not bit by bit: 3 and 5 both have bit 0 set, yet
// they pick different purses. A value outside the four known ones selects none.
TEST(PurseSelector, PicksThePurse)
{
    struct Case {
        uint8_t selector;
        RechargePurse purse;
    };
    const Case cases[] = {{3, RechargePurse::Purse1}, {1, RechargePurse::Purse1}, {5, RechargePurse::Purse2},
                          {2, RechargePurse::Purse2}, {0, RechargePurse::None},   {4, RechargePurse::None},
                          {6, RechargePurse::None},   {0xFF, RechargePurse::None}};
    for (const Case &c : cases) EXPECT_EQ(purseForSelector(c.selector), c.purse) << int(c.selector);
}

// A card as read, with recognisable purse blocks.
CardData cardAsRead()
{
    CardData data = recordWithoutLostBits();
    for (uint8_t block : {20, 24, 28, 32}) {
        // Each data block is filled with its own number, so a block that was moved tells where it
        // came from.
        std::fill_n(cardBlock(data, block), 16, static_cast<uint8_t>(block));
    }
    for (uint8_t block : {21, 25, 29, 33}) {
        uint8_t *value = cardBlock(data, block);
        // The values differ by block as well: 2100 in block 21, 2500 in block 25.
        putU32(value, 100u * block);
        putU32(value + 4, ~(100u * block));
        putU32(value + 8, 100u * block);
        value[12] = block;
        value[13] = static_cast<uint8_t>(~block);
        value[14] = block;
        value[15] = static_cast<uint8_t>(~block);
    }
    return data;
}

// Builds recharge data whose main record is the one cardAsRead() already holds, so what changes in
// a merge comes from the value, the purse data, the selector or the shift flag.
std::array<uint8_t, kRechargeDataSize> rechargeFor(uint8_t selector, uint8_t shift)
{
    std::array<uint8_t, kRechargeDataSize> recharge{};
    CardData source = recordWithoutLostBits();
    Sector3Record record{};
    packSector3(source, record);
    std::copy(record.begin(), record.end(), recharge.begin());
    // The new value of the purse's second value block: 10000 (0x2710).
    const uint8_t newValue[] = {0x00, 0x00, 0x27, 0x10};
    // Offsets 32 and 44 are the values of blocks 25 and 33. Both get 10000, so the same data
    // serves either purse.
    std::copy(std::begin(newValue), std::end(newValue), recharge.begin() + 32);
    std::copy(std::begin(newValue), std::end(newValue), recharge.begin() + 44);
    std::fill_n(recharge.begin() + kRechargePurseDataOffset, 16, 0xD0);
    recharge[kRechargeSelectorOffset] = selector;
    recharge[kRechargeShiftFlagOffset] = shift;
    return recharge;
}

TEST(MergeRecharge, WritesTheNewValueInValueBlockLayout)
{
    CardData data = cardAsRead();
    auto recharge = rechargeFor(3, 0);
    ASSERT_EQ(mergeRechargeData(recharge.data(), data), RechargePurse::Purse1);
    // 10000 is 0x2710: 10 27 00 00, the complement EF D8 FF FF, the value again, then address 25
    // and its complement in turn.
    EXPECT_EQ(blockBytes(data, 25),
              (std::vector<uint8_t>{0x10, 0x27, 0x00, 0x00, 0xEF, 0xD8, 0xFF, 0xFF, 0x10, 0x27, 0x00, 0x00,
                                    25, static_cast<uint8_t>(~25), 25, static_cast<uint8_t>(~25)}));
    EXPECT_EQ(blockBytes(data, 24), std::vector<uint8_t>(16, 0xD0));
}

TEST(MergeRecharge, RecordGetsItsCrcAndItsCopy)
{
    CardData data = cardAsRead();
    auto recharge = rechargeFor(5, 0);
    ASSERT_EQ(mergeRechargeData(recharge.data(), data), RechargePurse::Purse2);
    // Blocks 12 to 14 lie side by side in the card data, so one run of 46 bytes covers the record
    // up to its CRC.
    uint16_t crc = cardCrc16(cardBlock(data, 12), 46);
    EXPECT_EQ(getU16(cardBlock(data, 14) + 14), crc);
    for (uint8_t block : {12, 13, 14}) {
        // The copy must be made after the CRC is stored, or block 18 would lack it and differ from
        // block 14.
        EXPECT_EQ(blockBytes(data, static_cast<uint8_t>(block + 4)), blockBytes(data, block))
            << "block " << int(block);
    }
    const CardData expected = recordWithoutLostBits();
    EXPECT_EQ(blockBytes(data, 12), blockBytes(expected, 12));
    EXPECT_EQ(blockBytes(data, 13), blockBytes(expected, 13));
    // The comparison ends at byte 14, where the merge has put the CRC that the source record does
    // not have.
    EXPECT_EQ(std::vector<uint8_t>(cardBlock(data, 14), cardBlock(data, 14) + 14),
              std::vector<uint8_t>(cardBlock(expected, 14), cardBlock(expected, 14) + 14));
    // Purse 2's second sector takes the new data; purse 1's stays as read.
    EXPECT_EQ(blockBytes(data, 32), std::vector<uint8_t>(16, 0xD0));
    EXPECT_EQ(blockBytes(data, 24), std::vector<uint8_t>(16, 24));
}

TEST(MergeRecharge, ShiftMovesTheCurrentValueAndDataToTheFirstSector)
{
    const CardData read = cardAsRead();
    CardData data = read;
    auto recharge = rechargeFor(1, 1);
    // The move has to come before the new value is stored: block 21 takes 2500 from block 25, and
    // then block 25 takes 10000. The other way round, both would hold 10000 and the old balance
    // would be lost.
    mergeRechargeData(recharge.data(), data);
    // 21 takes 25's value bytes and keeps its own address bytes; 20 takes 24.
    EXPECT_EQ(std::vector<uint8_t>(cardBlock(data, 21), cardBlock(data, 21) + 12),
              std::vector<uint8_t>(cardBlock(read, 25), cardBlock(read, 25) + 12));
    EXPECT_EQ(std::vector<uint8_t>(cardBlock(data, 21) + 12, cardBlock(data, 21) + 16),
              std::vector<uint8_t>(cardBlock(read, 21) + 12, cardBlock(read, 21) + 16));
    EXPECT_EQ(blockBytes(data, 20), blockBytes(read, 24));
    EXPECT_EQ(getU32(cardBlock(data, 25)), 10000u);
}

TEST(MergeRecharge, WithoutShiftOrPurseTheFirstSectorIsUntouched)
{
    const CardData read = cardAsRead();
    for (uint8_t selector : {3, 4}) {
        CardData data = read;
        // Selector 3 picks a purse but has no shift flag; selector 4 has the flag but picks no
        // purse. Either one alone must leave the first sectors of both purses as read.
        auto recharge = rechargeFor(selector, selector == 4 ? 1 : 0);
        mergeRechargeData(recharge.data(), data);
        for (uint8_t block : {20, 21, 22, 28, 29, 30}) {
            EXPECT_EQ(blockBytes(data, block), blockBytes(read, block))
                << "selector " << int(selector) << ", block " << int(block);
        }
    }
    // Without a purse the data blocks of the second sectors stay as read too, although the
    // recharge brings purse data.
    CardData data = read;
    auto recharge = rechargeFor(4, 1);
    EXPECT_EQ(mergeRechargeData(recharge.data(), data), RechargePurse::None);
    EXPECT_EQ(blockBytes(data, 24), blockBytes(read, 24));
    EXPECT_EQ(blockBytes(data, 32), blockBytes(read, 32));
}

}  // namespace
