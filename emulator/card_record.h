// The card's data as the security module checks them and as the card image
// carries them: the one place outside the library where the main record's
// packing is written out. The module holds what the PC sends against these;
// the issuer reads the image with them; the tests take them as their model.
//
// 'U' record, 58 bytes: the main record (blocks 12 to 14) packed, and the
// four purse values.
//
//   U bytes   content
//   0-3       block 14 bytes 0-3
//   4         block 14 byte 4 bits 7-6, then block 13 byte 0 bits 7-2
//   5-16      block 13 bytes 0-12 moved two bits to the right
//   16 bit 0  block 12 byte 0 bit 7
//   17-24     block 12 bytes 0-7 moved one bit to the left (24 bits 1-0 zero)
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
//
// 'V' data, 28 bytes: block 9 bytes 0-7, block 36 bytes 0-11, block 9 bytes
// 8-15. 'S' data, 27 bytes: a purse data block's bytes 0-7, 11 zero bytes,
// its bytes 8-15. 'M' data: block 8.
//
// Card image, 166 bytes: block 8 | 'U' (58) | 'V' (28) | blocks 20, 24, 28,
// 32.
#pragma once

#include "reader_emulator.h"

#include <array>
#include <cstdint>

namespace vmx::emu {

inline constexpr int kRecordBytes = 58;
inline constexpr int kBlocks9And36Bytes = 28;
inline constexpr int kPurseCheckBytes = 27;
inline constexpr int kImageBytes = 166;

using MainRecord = std::array<uint8_t, kRecordBytes>;
using CardImage = std::array<uint8_t, kImageBytes>;

// Where each value travels in the 'U' record: block and record offset.
struct RecordValue {
    int block;
    int offset;
};
inline constexpr std::array<RecordValue, 4> kRecordValues = {{{21, 26}, {25, 32}, {29, 38}, {33, 44}}};
// The record's bytes that are always zero.
inline constexpr std::array<int, 9> kRecordZeroBytes = {25, 30, 31, 36, 37, 42, 43, 48, 49};

// Image offsets.
inline constexpr int kImageBlock8 = 0;
inline constexpr int kImageRecord = 16;
inline constexpr int kImageBlocks9And36 = 74;
inline constexpr int kImagePurseBlocks = 102;  // blocks 20, 24, 28, 32, 16 bytes each
inline constexpr std::array<int, 4> kImagePurseBlockNumbers = {20, 24, 28, 32};

MainRecord packMainRecord(const CardMemory &card);

// Rebuilds blocks 12 to 14 of card from a 'U' record, as the card is to
// hold them: what the packing does not carry becomes zero (block 14 bytes 4
// bits 5-0 and 5 to 13, block 13 byte 12 bits 2-0 and bytes 13 to 15); the
// CRC in block 14 bytes 14 and 15 is left as it was. The values are not
// touched.
void unpackMainRecord(const MainRecord &record, CardMemory &card);

// A value as the record carries it, most significant byte first.
int32_t recordValue(const MainRecord &record, int offset);

std::array<uint8_t, kBlocks9And36Bytes> blocks9And36Data(const CardMemory &card);
std::array<uint8_t, kPurseCheckBytes> purseCheckData(const Block &purseDataBlock);

CardImage cardImageOf(const CardMemory &card);

}  // namespace vmx::emu
