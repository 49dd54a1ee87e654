// The issuer: what the network's host prepares for a recharge, from the card
// image the library read and the amount bought.
#include "issuer.h"

#include "card_record.h"
#include "reader_emulator.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace vmx::emu {

// The parts of the card image (card_record.h) the issuer reads: the 'U'
// record with the four purse values, and the purse data blocks 24 and 32.
inline constexpr int kImageBlock24 = kImagePurseBlocks + 1 * kBlockSize;
inline constexpr int kImageBlock32 = kImagePurseBlocks + 3 * kBlockSize;
inline constexpr int kUValue21 = kRecordValues[0].offset;
inline constexpr int kUValue25 = kRecordValues[1].offset;
inline constexpr int kUValue29 = kRecordValues[2].offset;
inline constexpr int kUValue33 = kRecordValues[3].offset;
static_assert(kImagePurseBlockNumbers[1] == 24 && kImagePurseBlockNumbers[3] == 32);
static_assert(kRecordValues[1].block == 25 && kRecordValues[3].block == 33);

// Recharge text, 101 bytes:
//
//   header (15): 0..3 "VMXR" | 4..7 serial LE | 8..11 amount LE |
//                12 purse | 13 shift flag | 14 format version (1)
//   recharge data (86), at offset 15:
//     0 .. 57   the 'U' bytes with the purse's second value raised
//     58 .. 73  the purse's new data block (the recharge record below)
//     74 .. 77  zero
//     78        purse selector
//     79 .. 84  write key of the purse sectors
//     85        shift flag
//
// Recharge record (the new data block):
//   0..1 "RC" | 2..3 sequence LE (the previous record's + 1) |
//   4..7 amount LE | 8..11 the purse's balance afterwards LE | 12..15 serial LE
inline constexpr int kRechargeU = 0;
inline constexpr int kRechargeBlock = 58;
inline constexpr int kRechargeSelector = 78;
inline constexpr int kRechargeKey = 79;
inline constexpr int kRechargeShift = 85;

static bool fail(std::string *error, const char *text) {
    if (error) *error = text;
    return false;
}

static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

static void putBigEndian32(uint8_t *p, int32_t value) {
    const auto v = uint32_t(value);
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

static void putLittleEndian(uint8_t *p, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = uint8_t(value >> (8 * i));
}

bool makeRechargeText(const std::string &imageHex, const RechargeRequest &request, std::string *text,
                      std::string *error) {
    if (imageHex.size() != size_t(2 * kCardImageBytes))
        return fail(error, "the card image must be 332 hexadecimal digits (166 bytes)");
    std::array<uint8_t, kCardImageBytes> image{};
    for (int i = 0; i < kCardImageBytes; ++i) {
        const int hi = hexDigit(imageHex[2 * i]);
        const int lo = hexDigit(imageHex[2 * i + 1]);
        if (hi < 0 || lo < 0) return fail(error, "the card image holds a non-hexadecimal character");
        image[i] = uint8_t(hi << 4 | lo);
    }

    std::array<uint8_t, kRechargeHeaderBytes + kRechargeDataBytes> out{};
    uint8_t *header = out.data();
    uint8_t *data = out.data() + kRechargeHeaderBytes;
    MainRecord record{};
    std::copy_n(image.begin() + kImageRecord, kRecordBytes, record.begin());
    std::copy(record.begin(), record.end(), data + kRechargeU);

    const bool purse1 = request.purse == 1;
    const bool purse2 = request.purse == 2;
    uint8_t selector = purse1 ? 1 : purse2 ? 2 : 0;
    if (request.selector != 0) selector = request.selector;

    if (purse1 || purse2) {
        const int firstAt = purse1 ? kUValue21 : kUValue29;
        const int secondAt = purse1 ? kUValue25 : kUValue33;
        const int64_t first = recordValue(record, firstAt);
        const int64_t second = recordValue(record, secondAt);
        // With the shift flag the card moves the second value into the first
        // value block before writing the new second value.
        const int64_t newFirst = request.shift ? second : first;
        const int64_t newSecond = (request.shift ? first : second) + int64_t(request.amount);
        const int64_t balance = newFirst + newSecond;
        constexpr int64_t kMost = std::numeric_limits<int32_t>::max();
        if (newSecond > kMost || balance > kMost) return fail(error, "the purse's balance would overflow");
        putBigEndian32(data + kRechargeU + firstAt, int32_t(newFirst));
        putBigEndian32(data + kRechargeU + secondAt, int32_t(newSecond));

        const uint8_t *previous = image.data() + (purse1 ? kImageBlock24 : kImageBlock32);
        uint16_t sequence = 1;
        if (previous[0] == 'R' && previous[1] == 'C')
            sequence = uint16_t((previous[2] | previous[3] << 8) + 1);
        uint8_t *record = data + kRechargeBlock;
        record[0] = 'R';
        record[1] = 'C';
        putLittleEndian(record + 2, sequence, 2);
        putLittleEndian(record + 4, request.amount, 4);
        putLittleEndian(record + 8, uint32_t(int32_t(balance)), 4);
        putLittleEndian(record + 12, request.serial, 4);
    }

    data[kRechargeSelector] = selector;
    const CardKey key = deriveCardKey(2, 2, 2, request.serial);
    for (int i = 0; i < 6; ++i) data[kRechargeKey + i] = key[i];
    data[kRechargeShift] = request.shift ? 1 : 0;

    header[0] = 'V';
    header[1] = 'M';
    header[2] = 'X';
    header[3] = 'R';
    putLittleEndian(header + 4, request.serial, 4);
    putLittleEndian(header + 8, request.amount, 4);
    header[12] = uint8_t(request.purse);
    header[13] = request.shift ? 1 : 0;
    header[14] = 1;

    if (text) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        text->clear();
        for (uint8_t b : out) {
            text->push_back(kHex[b >> 4]);
            text->push_back(kHex[b & 0x0F]);
        }
    }
    return true;
}

}  // namespace vmx::emu
