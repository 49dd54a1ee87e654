// The transit card's main record (sector 3) packed and unpacked, and the card's CRC-16.

#include "transit/card_layout.h"

#include "library/bytes.h"

namespace {

// The CRC-16/ARC remainders of the sixteen nibble values.
constexpr std::array<uint16_t, 16> makeCrc16NibbleTable()
{
    // Each entry is what four single-bit CRC steps leave of its nibble. Nibble 1 goes 0xA001,
    // 0xF001, 0xD801, 0xCC01, so table[1] is 0xCC01.
    std::array<uint16_t, 16> table{};
    for (unsigned nibble = 0; nibble < 16; ++nibble) {
        unsigned value = nibble;
        for (int bit = 0; bit < 4; ++bit) {
            value = (value & 1u) != 0 ? (value >> 1) ^ 0xA001u : value >> 1;
        }
        table[nibble] = static_cast<uint16_t>(value);
    }
    return table;
}
constexpr std::array<uint16_t, 16> kCrc16NibbleTable = makeCrc16NibbleTable();

uint8_t low8(unsigned value)
{
    return static_cast<uint8_t>(value & 0xFFu);
}

// Value bytes travel most significant first in the record.
void putValueReversed(const uint8_t *valueBlock, uint8_t *recordBytes)
{
    for (int index = 0; index < 4; ++index) {
        recordBytes[index] = valueBlock[3 - index];
    }
}

}  // namespace

// The four bytes are read unsigned and then reinterpreted, so a purse below zero comes out
// negative: 0xFFFFFFCE is -50.
int32_t blockValue(const CardData &data, uint8_t block)
{
    return static_cast<int32_t>(getU32(cardBlock(data, block)));
}

void packSector3(const CardData &data, Sector3Record &record)
{
    const uint8_t *block12 = cardBlock(data, 12);
    const uint8_t *block13 = cardBlock(data, 13);
    const uint8_t *block14 = cardBlock(data, 14);
    record.fill(0);

    for (size_t index = 0; index < 4; ++index) {
        record[index] = block14[index];
    }
    record[4] = low8((block14[4] & 0xC0u) | (block13[0] >> 2));
    for (size_t index = 0; index < 12; ++index) {
        record[5 + index] = low8((unsigned{block13[index]} << 6) | (block13[index + 1] >> 2));
    }
    record[16] = low8(record[16] | (block12[0] >> 7));
    for (size_t index = 0; index < 7; ++index) {
        record[17 + index] = low8((unsigned{block12[index]} << 1) | (block12[index + 1] >> 7));
    }
    record[24] = low8((unsigned{block12[7]} << 1) & 0xFCu);

    putValueReversed(cardBlock(data, 21), &record[kRecordValue21Offset]);
    putValueReversed(cardBlock(data, 25), &record[kRecordValue25Offset]);
    putValueReversed(cardBlock(data, 29), &record[kRecordValue29Offset]);
    putValueReversed(cardBlock(data, 33), &record[kRecordValue33Offset]);

    for (size_t index = 0; index < 8; ++index) {
        record[50 + index] = block12[8 + index];
    }
}

void unpackSector3(const Sector3Record &record, CardData &data)
{
    uint8_t *block12 = cardBlock(data, 12);
    uint8_t *block13 = cardBlock(data, 13);
    uint8_t *block14 = cardBlock(data, 14);

    for (size_t index = 0; index < 4; ++index) {
        block14[index] = record[index];
    }
    block14[4] = low8(record[4] & 0xC0u);
    for (size_t index = 5; index < 16; ++index) {
        block14[index] = 0;
    }

    for (size_t index = 0; index < 12; ++index) {
        block13[index] = low8((unsigned{record[4 + index]} << 2) | (record[5 + index] >> 6));
    }
    block13[12] = low8((unsigned{record[16]} << 2) & 0xF8u);
    for (size_t index = 13; index < 16; ++index) {
        block13[index] = 0;
    }

    for (size_t index = 0; index < 8; ++index) {
        block12[index] = low8((unsigned{record[16 + index]} << 7) | (record[17 + index] >> 1));
    }
    for (size_t index = 0; index < 8; ++index) {
        block12[8 + index] = record[50 + index];
    }

    uint8_t *block25 = cardBlock(data, 25);
    uint8_t *block33 = cardBlock(data, 33);
    for (size_t index = 0; index < 4; ++index) {
        block25[index] = record[kRecordValue25Offset + 3 - index];
        block33[index] = record[kRecordValue33Offset + 3 - index];
    }
}

uint16_t cardCrc16(const uint8_t *bytes, uint16_t count)
{
    // A count of 0 returns 0. The single byte 0x01 gives 0xCC01 after its low nibble and 0xC0C1
    // after its high one.
    uint16_t crc = 0;
    for (uint16_t index = 0; index < count; ++index) {
        crc = static_cast<uint16_t>((crc >> 4) ^ kCrc16NibbleTable[(crc ^ bytes[index]) & 0x0Fu]);
        crc = static_cast<uint16_t>((crc >> 4) ^ kCrc16NibbleTable[(crc ^ (bytes[index] >> 4)) & 0x0Fu]);
    }
    return crc;
}
