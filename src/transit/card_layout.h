// The SPTrans card as this program holds it, and the pure transformations of
// its main record.
//
// The card has 16-byte blocks, four to a sector, the fourth being the
// sector's key block. The program reads blocks 0 to 2 of sectors 2 to 9 into
// CardData (384 bytes): sector s, block j at offset ((s - 2) x 3 + j) x 16,
// absolute block number s x 4 + j.
//
//   sector 2  blocks  8  9 10    8: checked with 'M'; 9: part of 'V'
//   sector 3  blocks 12 13 14    the main record; 14 ends with its CRC-16
//   sector 4  blocks 16 17 18    an exact copy of sector 3
//   sector 5  blocks 20 21 22    purse 1, first sector: data, value, value copy
//   sector 6  blocks 24 25 26    purse 1, second sector
//   sector 7  blocks 28 29 30    purse 2, first sector
//   sector 8  blocks 32 33 34    purse 2, second sector
//   sector 9  blocks 36 37 38    36: part of 'V'
//
// A value block holds a 32-bit value in bytes 0 to 3 (least significant
// first), its inverse in 4 to 7, the value again in 8 to 11, and an address
// byte, its inverse, the address and its inverse in 12 to 15.
//
// CardImage, the 166 bytes that readCardSPTrans hands out:
//
//   offset  length  content
//   0       16      block 8
//   16      58      the 'U' record (below)
//   74      28      block 9 bytes 0-7, block 36 bytes 0-11, block 9 bytes 8-15
//   102     16      block 20
//   118     16      block 24
//   134     16      block 28
//   150     16      block 32
//
// The 'U' record, 58 bytes: the main record packed as the security module
// checks it and as the host sends it back, and the four values.
//
//   U bytes   content
//   0-3       block 14 bytes 0-3
//   4         block 14 byte 4 bits 7-6, then block 13 byte 0 bits 7-2
//   5-16      block 13 bytes 0-12 two bits to the right (byte 12 bits 1-0 lost)
//   16 bit 0  block 12 byte 0 bit 7 (OR-ed over block 13 byte 12 bit 2)
//   17-24     block 12 bytes 0-7 one bit to the left (24 bits 1-0 zero)
//   25        0
//   26-29     value of block 21, most significant byte first
//   30-31     0
//   32-35     value of block 25, most significant byte first
//   36-37     0
//   38-41     value of block 29, most significant byte first
//   42-43     0
//   44-47     value of block 33, most significant byte first
//   48-49     0
//   50-57     block 12 bytes 8-15
#pragma once

#include <array>
#include <cstdint>
#include <span>

inline constexpr uint16_t kCardBlockSize = 16;
inline constexpr uint8_t kFirstReadSector = 2;
inline constexpr uint8_t kLastReadSector = 9;
inline constexpr uint16_t kBlocksReadPerSector = 3;
inline constexpr uint16_t kCardDataSize =
    (kLastReadSector - kFirstReadSector + 1) * kBlocksReadPerSector * kCardBlockSize;
inline constexpr uint16_t kCardImageSize = 166;
inline constexpr uint16_t kSector3RecordSize = 58;

using CardData = std::array<uint8_t, kCardDataSize>;
using CardImage = std::array<uint8_t, kCardImageSize>;
using Sector3Record = std::array<uint8_t, kSector3RecordSize>;

// Image offsets.
inline constexpr uint16_t kImageBlock8Offset = 0;
inline constexpr uint16_t kImageSector3Offset = 16;
inline constexpr uint16_t kImageBlocks9And36Offset = 74;
inline constexpr uint16_t kImagePurseBlocksOffset = 102;
inline constexpr uint16_t kBlocks9And36Size = 28;

// Offsets of the values in the 'U' record.
inline constexpr uint16_t kRecordValue21Offset = 26;
inline constexpr uint16_t kRecordValue25Offset = 32;
inline constexpr uint16_t kRecordValue29Offset = 38;
inline constexpr uint16_t kRecordValue33Offset = 44;

// The main record's CRC covers blocks 12 and 13 and block 14 up to the CRC.
inline constexpr uint16_t kMainRecordCrcSpan = 46;

// Where an absolute block number sits in CardData; the block must be one of
// blocks 0 to 2 of sectors 2 to 9 (every caller names a fixed block).
constexpr uint16_t cardDataOffset(uint8_t block)
{
    return static_cast<uint16_t>(((block / 4 - kFirstReadSector) * kBlocksReadPerSector + block % 4) *
                                 kCardBlockSize);
}

inline uint8_t *cardBlock(CardData &data, uint8_t block)
{
    return data.data() + cardDataOffset(block);
}
inline const uint8_t *cardBlock(const CardData &data, uint8_t block)
{
    return data.data() + cardDataOffset(block);
}

// The signed value held in bytes 0 to 3 of a value block.
int32_t blockValue(const CardData &data, uint8_t block);

// Packs blocks 12 to 14 and the values of blocks 21, 25, 29 and 33 into the
// 'U' record.
void packSector3(const CardData &data, Sector3Record &record);

// Rebuilds blocks 12 to 14 from a 'U' record (block 14 bytes 5 to 15 become
// 0, its CRC is not computed here) and takes the values of blocks 25 and 33
// from it; the record's values of blocks 21 and 29 are not used.
void unpackSector3(const Sector3Record &record, CardData &data);

// CRC-16/ARC (reflected polynomial 0xA001, start 0, no final XOR), four bits
// at a time, low nibble of each byte first.
uint16_t cardCrc16(const uint8_t *bytes, uint16_t count);
