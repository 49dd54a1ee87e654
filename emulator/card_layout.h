// Layout of the emulated transit card: sectors, trailers, value blocks and
// the main record's CRC-16. Shared by the board, the sample card and the
// issuer.
#pragma once

#include "reader_emulator.h"

#include <cstdint>
#include <span>

namespace vmx::emu {

inline constexpr int kBlocksPerSector = 4;
inline constexpr int kSectors = kCardBlocks / kBlocksPerSector;

inline constexpr int sectorOf(int block) {
    return block / kBlocksPerSector;
}
inline constexpr int trailerOf(int sector) {
    return sector * kBlocksPerSector + 3;
}
inline constexpr bool isTrailer(int block) {
    return block % kBlocksPerSector == 3;
}

// Sector trailer:
//   bytes 0..5    read key  (selector 0)
//   bytes 6..9    access bits and a user byte (not interpreted here)
//   bytes 10..15  write key (selector 1)
inline constexpr int kReadKeyOffset = 0;
inline constexpr int kAccessOffset = 6;
inline constexpr int kWriteKeyOffset = 10;

// Value block, the usual layout (v = value LE, a = address byte):
//   bytes 0..3 v | 4..7 ~v | 8..11 v | 12 a | 13 ~a | 14 a | 15 ~a
Block makeValueBlock(int32_t value, uint8_t address);
int32_t valueOf(const Block &block);

// CRC-16/ARC (reflected polynomial 0xA001, initial 0, no final XOR).
uint16_t cardCrc16(std::span<const uint8_t> bytes);

// The main record: blocks 12, 13 and 14, with the CRC-16 over its first 46
// bytes in block 14 bytes 14 and 15 (least significant first).
inline constexpr int kMainRecordFirstBlock = 12;
inline constexpr int kMainRecordCopyFirstBlock = 16;
void sealMainRecord(CardMemory &card);

}  // namespace vmx::emu
