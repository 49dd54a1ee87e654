// The tests' model of the card: what a card must hold after a recharge and
// what a read of it hands out, worked out from the card's layout alone,
// apart from the library's code. The packing of the main record and the
// image layout are the emulator's (card_record.h), the same the emulated
// security module holds the library's data against; the recharge's merge,
// its order of writes and the balances are written out here. The oracle of
// the end-to-end tests, the emulator's tests, the fuzz targets and, through
// vmx-card-model, the Windows run. Plain C++ (no test framework), so the
// fuzz targets can use it too.
#pragma once

#include "card_record.h"
#include "reader_emulator.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace card_model {

using vmx::emu::Block;
using vmx::emu::CardMemory;

// RechargeData, 86 bytes (offsets):
//   0..57 'U' record | 58..73 purse data block | 74..77 unused |
//   78 purse selector | 79..84 purse write key | 85 shift flag
inline constexpr int kRechargeBytes = 86;
inline constexpr int kSkippedBytes = 15;  // ahead of the recharge data in the text
inline constexpr int kSelectorAt = 78;
inline constexpr int kShiftAt = 85;
inline constexpr int kPurseDataAt = 58;

struct Purse {
    int firstData, firstValue, firstCopy;     // first sector (older entry)
    int secondData, secondValue, secondCopy;  // second sector (the current one)
};
inline constexpr Purse kPurse1 = {20, 21, 22, 24, 25, 26};
inline constexpr Purse kPurse2 = {28, 29, 30, 32, 33, 34};

// 1 or 2 for the purse the selector names, 0 for none.
inline int purseOf(uint8_t selector)
{
    if (selector == 1 || selector == 3) return 1;
    if (selector == 2 || selector == 5) return 2;
    return 0;
}

inline const Purse &layoutOf(int purse)
{
    return purse == 2 ? kPurse2 : kPurse1;
}

// The order the card is written in: the main record, its copy, then the
// purse (with the shift, its first sector before its second); in each purse
// sector the value, its copy, then the data block.
inline std::vector<int> documentedWriteOrder(int purse, bool shift)
{
    std::vector<int> order = {12, 13, 14, 16, 17, 18};
    if (purse == 0) return order;
    const Purse &p = layoutOf(purse);
    if (shift) order.insert(order.end(), {p.firstValue, p.firstCopy, p.firstData});
    order.insert(order.end(), {p.secondValue, p.secondCopy, p.secondData});
    return order;
}

// Whether a run of write requests is one the recharge may send: a prefix of
// the main record (nothing after it unless all three were sent), then a
// prefix of its copy (a failure there does not stop the purse), then a
// prefix of the purse's writes.
inline bool isAllowedWriteSequence(const std::vector<int> &sent, int purse, bool shift)
{
    const std::vector<int> order = documentedWriteOrder(purse, shift);
    const std::vector<int> record(order.begin(), order.begin() + 3);
    const std::vector<int> copy(order.begin() + 3, order.begin() + 6);
    const std::vector<int> purseWrites(order.begin() + 6, order.end());
    size_t at = 0;
    auto takePrefix = [&](const std::vector<int> &group) {
        size_t taken = 0;
        while (taken < group.size() && at < sent.size() && sent[at] == group[taken]) {
            ++taken;
            ++at;
        }
        return taken;
    };
    if (takePrefix(record) < record.size()) return at == sent.size();
    takePrefix(copy);
    takePrefix(purseWrites);
    return at == sent.size();
}

// CRC-16/ARC bit by bit: the oracle for the record CRC the library writes.
inline uint16_t crc16Arc(const uint8_t *bytes, size_t count)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

inline uint8_t low8(unsigned value)
{
    return static_cast<uint8_t>(value & 0xFF);
}

// The card as a complete recharge leaves it: every block of the documented
// order holds what the recharge data and the card read before make of it;
// no other block changes.
inline CardMemory cardAfterRecharge(const CardMemory &before, const uint8_t *recharge)
{
    std::array<Block, vmx::emu::kCardBlocks> b = before.blocks;
    const uint8_t *u = recharge;
    const int purse = purseOf(recharge[kSelectorAt]);
    const bool shift = purse != 0 && recharge[kShiftAt] == 1;

    if (shift) {
        const Purse &p = layoutOf(purse);
        std::copy_n(b[p.secondValue].begin(), 12, b[p.firstValue].begin());
        b[p.firstData] = b[p.secondData];
        std::fill_n(b[p.secondValue].begin(), 12, 0);
        b[p.secondData] = Block{};
    }

    // The main record out of the 'U' layout, with its CRC-16.
    CardMemory rebuilt = before;
    vmx::emu::MainRecord record{};
    std::copy_n(u, record.size(), record.begin());
    vmx::emu::unpackMainRecord(record, rebuilt);
    Block b12 = rebuilt.blocks[12], b13 = rebuilt.blocks[13], b14 = rebuilt.blocks[14];
    std::array<uint8_t, 46> covered{};
    std::copy(b12.begin(), b12.end(), covered.begin());
    std::copy(b13.begin(), b13.end(), covered.begin() + 16);
    std::copy_n(b14.begin(), 14, covered.begin() + 32);
    const uint16_t crc = crc16Arc(covered.data(), covered.size());
    b14[14] = low8(crc);
    b14[15] = low8(crc >> 8);
    b[12] = b12;
    b[13] = b13;
    b[14] = b14;
    for (int i = 0; i < 4; ++i) {
        b[25][i] = u[35 - i];  // values arrive most significant byte first
        b[33][i] = u[47 - i];
    }

    CardMemory after = before;
    for (int k = 0; k < 3; ++k) {
        after.blocks[12 + k] = b[12 + k];
        after.blocks[16 + k] = b[12 + k];
    }
    if (purse != 0) {
        const Purse &p = layoutOf(purse);
        Block value = b[p.secondValue];
        for (int i = 0; i < 4; ++i) {
            value[8 + i] = value[i];
            value[4 + i] = low8(255 - value[i]);
        }
        std::copy(recharge + kPurseDataAt, recharge + kPurseDataAt + 16, after.blocks[p.secondData].begin());
        after.blocks[p.secondValue] = value;
        after.blocks[p.secondCopy] = value;
        if (shift) {
            after.blocks[p.firstValue] = b[p.firstValue];
            after.blocks[p.firstCopy] = b[p.firstValue];
            after.blocks[p.firstData] = b[p.firstData];
        }
    }
    return after;
}

inline int32_t valueOf(const Block &block)
{
    return static_cast<int32_t>(static_cast<uint32_t>(block[0]) | static_cast<uint32_t>(block[1]) << 8 |
                                static_cast<uint32_t>(block[2]) << 16 |
                                static_cast<uint32_t>(block[3]) << 24);
}

// The two balances a read reports: both value blocks of each purse.
inline int32_t firstBalance(const CardMemory &card)
{
    return static_cast<int32_t>(static_cast<uint32_t>(valueOf(card.blocks[21])) +
                                static_cast<uint32_t>(valueOf(card.blocks[25])));
}
inline int32_t secondBalance(const CardMemory &card)
{
    return static_cast<int32_t>(static_cast<uint32_t>(valueOf(card.blocks[29])) +
                                static_cast<uint32_t>(valueOf(card.blocks[33])));
}

// The 166-byte image a read of this card hands out.
inline vmx::emu::CardImage imageOf(const CardMemory &card)
{
    return vmx::emu::cardImageOf(card);
}

inline std::string hexOf(const uint8_t *bytes, size_t count)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

inline std::string imageHexOf(const CardMemory &card)
{
    const vmx::emu::CardImage image = imageOf(card);
    return hexOf(image.data(), image.size());
}

// A card on which every block a recharge writes changes, whatever it writes
// there: four different balances and four different purse data blocks.
inline CardMemory distinctCard(uint32_t serial)
{
    CardMemory card = vmx::emu::makeSampleCard(serial, 1250, 300, 700, 40);
    for (int purse = 0; purse < 4; ++purse) {
        Block &data = card.blocks[20 + 4 * purse];
        for (int i = 0; i < 16; ++i) data[i] = low8(0x40 * purse + 3 * i + 1);
    }
    return card;
}

// The recharge data as the library decodes them from a recharge text: two
// characters a byte, '0'-'9' worth their digit and any other c worth c - 55.
// False when the text holds too few digits for them.
inline bool rechargeDataOf(const std::string &text, std::array<uint8_t, kRechargeBytes> &data)
{
    const size_t needed = 2 * (kSkippedBytes + kRechargeBytes);
    if (text.size() < needed) return false;
    auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c - 55; };
    for (int i = 0; i < kRechargeBytes; ++i) {
        const size_t at = 2 * (kSkippedBytes + static_cast<size_t>(i));
        data[i] = low8(static_cast<unsigned>(16 * digit(text[at]) + digit(text[at + 1])));
    }
    return true;
}

}  // namespace card_model
