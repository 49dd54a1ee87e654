// The module's views of the card and the card image.
#include "card_record.h"

#include <algorithm>

namespace vmx::emu {

// Converts between the card's blocks and the packed record, and builds the check data and the card
// image from them. packMainRecord and unpackMainRecord are inverses only for the bits the packing
// carries, so a shift or mask changed in one must be changed in the other. Purse values are
// reversed on the way in, from least to most significant byte first.
MainRecord packMainRecord(const CardMemory &card) {
    const Block &b12 = card.blocks[12], &b13 = card.blocks[13], &b14 = card.blocks[14];
    MainRecord u{};
    std::copy_n(b14.begin(), 4, u.begin());
    u[4] = uint8_t((b14[4] & 0xC0) | b13[0] >> 2);
    // Each byte joins the low two bits of one block byte to the high six of the next: 0x11 and
    // 0x22 give 0x40 | 0x08 = 0x48.
    for (int i = 0; i < 12; ++i) u[5 + i] = uint8_t(b13[i] << 6 | b13[i + 1] >> 2);
    // Bit 0 already holds bit 2 of block 13 byte 12. That bit must be zero, or it merges with the
    // top bit of block 12.
    u[16] = uint8_t(u[16] | b12[0] >> 7);
    for (int i = 0; i < 7; ++i) u[17 + i] = uint8_t(b12[i] << 1 | b12[i + 1] >> 7);
    u[24] = uint8_t((b12[7] << 1) & 0xFC);
    for (const RecordValue &value : kRecordValues)
        for (int i = 0; i < 4; ++i) u[value.offset + i] = card.blocks[value.block][3 - i];
    std::copy_n(b12.begin() + 8, 8, u.begin() + 50);
    return u;
}

void unpackMainRecord(const MainRecord &u, CardMemory &card) {
    Block &b12 = card.blocks[12], &b13 = card.blocks[13], &b14 = card.blocks[14];
    // Saved before the blocks are cleared. The CRC may not fit the new content until
    // sealMainRecord runs.
    const uint8_t crcLow = b14[14], crcHigh = b14[15];
    b12 = Block{};
    b13 = Block{};
    b14 = Block{};
    std::copy_n(u.begin(), 4, b14.begin());
    b14[4] = uint8_t(u[4] & 0xC0);
    b14[14] = crcLow;
    b14[15] = crcHigh;
    for (int k = 0; k < 12; ++k) b13[k] = uint8_t(u[4 + k] << 2 | u[5 + k] >> 6);
    // The mask drops bit 2, which came from block 12: 0x37 becomes 0xDC, then 0xD8.
    b13[12] = uint8_t((u[16] << 2) & 0xF8);
    for (int k = 0; k < 8; ++k) b12[k] = uint8_t(u[16 + k] << 7 | u[17 + k] >> 1);
    std::copy_n(u.begin() + 50, 8, b12.begin() + 8);
}

int32_t recordValue(const MainRecord &record, int offset) {
    return int32_t(uint32_t(record[offset]) << 24 | uint32_t(record[offset + 1]) << 16 |
                   uint32_t(record[offset + 2]) << 8 | record[offset + 3]);
}

std::array<uint8_t, kBlocks9And36Bytes> blocks9And36Data(const CardMemory &card) {
    std::array<uint8_t, kBlocks9And36Bytes> v{};
    std::copy_n(card.blocks[9].begin(), 8, v.begin());
    std::copy_n(card.blocks[36].begin(), 12, v.begin() + 8);
    std::copy_n(card.blocks[9].begin() + 8, 8, v.begin() + 20);
    return v;
}

std::array<uint8_t, kPurseCheckBytes> purseCheckData(const Block &purseDataBlock) {
    std::array<uint8_t, kPurseCheckBytes> s{};
    std::copy_n(purseDataBlock.begin(), 8, s.begin());
    std::copy_n(purseDataBlock.begin() + 8, 8, s.begin() + 19);
    return s;
}

CardImage cardImageOf(const CardMemory &card) {
    CardImage image{};
    std::copy(card.blocks[8].begin(), card.blocks[8].end(), image.begin() + kImageBlock8);
    const MainRecord u = packMainRecord(card);
    std::copy(u.begin(), u.end(), image.begin() + kImageRecord);
    const auto v = blocks9And36Data(card);
    std::copy(v.begin(), v.end(), image.begin() + kImageBlocks9And36);
    // Four blocks of 16 bytes from offset 102 end at 166, the image's size.
    int at = kImagePurseBlocks;
    for (int block : kImagePurseBlockNumbers) {
        std::copy(card.blocks[block].begin(), card.blocks[block].end(), image.begin() + at);
        at += kBlockSize;
    }
    return image;
}

}  // namespace vmx::emu
