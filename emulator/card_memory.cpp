// The emulated transit card's memory: the sample card, the value blocks, the
// main record's CRC-16 and the dump files.
#include "card_layout.h"
#include "dump_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace vmx::emu {

// Builds a sample card in memory and moves card memory to and from dump files. makeSampleCard
// fills the blocks, seals the main record with its CRC, copies the sealed record and then writes
// the sector trailers. The serial, the values and the CRC are stored least significant byte first,
// so the helpers that write and read them must keep to the same order. loadCardDump picks the raw
// or text form by file size and hands over the card once it is read whole; saveCardDump builds the
// bytes in memory and leaves the file itself to replaceDumpFile.
uint32_t CardMemory::serial() const {
    const Block &b = blocks[0];
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Stores the value three times, the middle copy inverted, then the address four times, inverted at
// every second byte. Value 1000 (0x3E8) at address 21 gives E8 03 00 00, 17 FC FF FF, E8 03 00 00,
// 15 EA 15 EA.
Block makeValueBlock(int32_t value, uint8_t address) {
    // Shifting is done on the unsigned form, so a negative value is cut into its two's complement
    // bytes: -1 becomes four 0xFF bytes.
    const auto v = uint32_t(value);
    Block b{};
    for (int i = 0; i < 4; ++i) {
        const auto byte = uint8_t(v >> (8 * i));
        b[i] = byte;
        b[4 + i] = uint8_t(~byte);
        b[8 + i] = byte;
    }
    b[12] = address;
    b[13] = uint8_t(~address);
    b[14] = address;
    b[15] = uint8_t(~address);
    return b;
}

// Reads the first copy alone; the inverted copy and the address bytes are not compared here, so a
// caller that needs a well-formed value block has to check that itself.
int32_t valueOf(const Block &block) {
    return int32_t(uint32_t(block[0]) | uint32_t(block[1]) << 8 | uint32_t(block[2]) << 16 |
                   uint32_t(block[3]) << 24);
}

// CRC-16/ARC one nibble at a time, low nibble first: the 16-entry table of
// the reflected polynomial 0xA001.
static constexpr std::array<uint16_t, 16> kCrc16Nibbles = [] {
    std::array<uint16_t, 16> table{};
    for (uint16_t n = 0; n < 16; ++n) {
        uint16_t crc = n;
        // Four shifts for the four bits of a nibble. Entry 1 goes 0xA001, 0xF001, 0xD801 and ends
        // as 0xCC01.
        for (int bit = 0; bit < 4; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
        table[n] = crc;
    }
    return table;
}();

// Starts from 0 and takes two table steps a byte. The single byte 0x01 gives 0xCC01 after its low
// nibble and 0xC0C1 after its high one. An empty span gives 0.
uint16_t cardCrc16(std::span<const uint8_t> bytes) {
    uint16_t crc = 0;
    for (uint8_t byte : bytes) {
        crc = (crc >> 4) ^ kCrc16Nibbles[(crc ^ byte) & 0x0F];
        crc = (crc >> 4) ^ kCrc16Nibbles[(crc ^ (byte >> 4)) & 0x0F];
    }
    return crc;
}

// The CRC covers block 12, block 13 and block 14 bytes 0..13 (46 bytes).
void sealMainRecord(CardMemory &card) {
    // Bytes 14 and 15 of block 14 hold the CRC itself and stay out of the sum, hence 16 + 16 + 14
    // bytes. Any change to the covered bytes needs a new call, or the stored CRC goes stale.
    std::array<uint8_t, 46> covered{};
    std::memcpy(covered.data(), card.blocks[12].data(), 16);
    std::memcpy(covered.data() + 16, card.blocks[13].data(), 16);
    std::memcpy(covered.data() + 32, card.blocks[14].data(), 14);
    const uint16_t crc = cardCrc16(covered);
    // Low byte first, which for this reflected CRC means that running cardCrc16 over all 48 bytes
    // of a sealed record gives 0.
    card.blocks[14][14] = uint8_t(crc);
    card.blocks[14][15] = uint8_t(crc >> 8);
}

static Block textBlock(std::string_view sixteenChars) {
    Block b{};
    // Both bounds are checked: a shorter text leaves zero bytes at the end and a longer one is cut
    // at the block size.
    for (size_t i = 0; i < b.size() && i < sixteenChars.size(); ++i) b[i] = uint8_t(sixteenChars[i]);
    return b;
}

static void putTrailer(CardMemory &card, int sector, const CardKey &readKey,
                       const std::array<uint8_t, 4> &access, const CardKey &writeKey) {
    // A reference, so the three copies below land in the card itself. Keys and access bytes come
    // to 6 + 4 + 6 = 16 bytes, a full block.
    Block &t = card.blocks[trailerOf(sector)];
    std::memcpy(t.data() + kReadKeyOffset, readKey.data(), 6);
    std::memcpy(t.data() + kAccessOffset, access.data(), 4);
    std::memcpy(t.data() + kWriteKeyOffset, writeKey.data(), 6);
}

// Key index of each scheme sector (2 to 9) when read.
static constexpr std::array<uint8_t, 8> kSchemeKeyIndex = {0, 1, 1, 2, 2, 2, 2, 3};

CardMemory makeSampleCard(uint32_t serial, int32_t value21, int32_t value25, int32_t value29,
                          int32_t value33) {
    // Starts from zeroed blocks, so a block that gets no content below reads as zeros.
    CardMemory card{};

    // Block 0, the manufacturer block: serial, its check byte, SAK and ATQA,
    // then the manufacturer's own bytes.
    Block &b0 = card.blocks[0];
    for (int i = 0; i < 4; ++i) b0[i] = uint8_t(serial >> (8 * i));
    // XOR of the four serial bytes. Serial 0x12345678 is stored as 78 56 34 12 and gets the check
    // byte 0x08.
    b0[4] = uint8_t(b0[0] ^ b0[1] ^ b0[2] ^ b0[3]);
    b0[5] = 0x08;
    b0[6] = 0x04;
    b0[7] = 0x00;
    std::memcpy(b0.data() + 8, "VMX-EMU1", 8);

    // Sector 2 and 9: identification blocks the module checks ('M', 'V').
    card.blocks[8] = textBlock("VMX-SAMPLE-BLK08");
    card.blocks[9] = textBlock("VMX-SAMPLE-BLK09");
    card.blocks[36] = textBlock("VMX-SAMPLE-BLK36");

    // Sector 3, the main record. Only the bits that survive the module's
    // packing are used: block 12 byte 7 bit 0, block 13 byte 12 bits 0..2,
    // block 13 bytes 13..15, block 14 byte 4 bits 0..5 and bytes 5..13 stay 0.
    card.blocks[12] = {0xC5, 0x10, 0x20, 0x24, 0x03, 0x15, 0xA0, 0x32,
                       0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    card.blocks[13] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                       0x99, 0xAA, 0xBB, 0xCC, 0xD8, 0x00, 0x00, 0x00};
    // The bytes not listed are zero, the CRC's two among them until the seal below fills them.
    card.blocks[14] = {0x07, 0x00, 0x00, 0x00, 0x80};
    // Has to come after blocks 12 to 14 are filled and before they are copied, or the copy in
    // blocks 16 to 18 would carry no valid CRC.
    sealMainRecord(card);
    for (int j = 0; j < 3; ++j) card.blocks[16 + j] = card.blocks[12 + j];

    // Purses: data block, value block, its copy, in each of sectors 5 to 8.
    card.blocks[20] = textBlock("VMX-PURSE1-BLK20");
    card.blocks[21] = makeValueBlock(value21, 21);
    // A byte for byte copy, so block 22 carries address 21 and not its own number; the other three
    // purses do the same.
    card.blocks[22] = card.blocks[21];
    card.blocks[24] = textBlock("VMX-PURSE1-BLK24");
    card.blocks[25] = makeValueBlock(value25, 25);
    card.blocks[26] = card.blocks[25];
    card.blocks[28] = textBlock("VMX-PURSE2-BLK28");
    card.blocks[29] = makeValueBlock(value29, 29);
    card.blocks[30] = card.blocks[29];
    card.blocks[32] = textBlock("VMX-PURSE2-BLK32");
    card.blocks[33] = makeValueBlock(value33, 33);
    card.blocks[34] = card.blocks[33];

    // Trailers: the scheme's derived keys in sectors 2 to 9, fixed keys
    // elsewhere.
    constexpr std::array<uint8_t, 4> kSchemeAccess = {0x78, 0x77, 0x88, 0x69};
    constexpr std::array<uint8_t, 4> kOpenAccess = {0xFF, 0x07, 0x80, 0x69};
    constexpr CardKey kFixedReadKey = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    constexpr CardKey kFixedWriteKey = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
    for (int sector = 0; sector < kSectors; ++sector) {
        if (sector >= 2 && sector <= 9) {
            // The table starts at sector 2: sector 3 takes entry 1 and so key index 1, sector 9
            // takes entry 7 and key index 3.
            const uint8_t index = kSchemeKeyIndex[sector - 2];
            // The read key and the write key differ in the third argument, 1 or 2. Both depend on
            // the serial, so changing block 0 alone would leave trailers made for another serial.
            putTrailer(card, sector, deriveCardKey(index, 2, 1, serial), kSchemeAccess,
                       deriveCardKey(index, 2, 2, serial));
        } else {
            putTrailer(card, sector, kFixedReadKey, kOpenAccess, kFixedWriteKey);
        }
    }
    return card;
}

// --- Dumps -----------------------------------------------------------------
//
// Raw: the 64 blocks back to back, 1,024 bytes.
// Text: 64 lines, one block each, 32 hexadecimal digits (upper case when
// written; either case read), '\n' or "\r\n" line ends.

static constexpr size_t kRawDumpBytes = size_t(kCardBlocks) * kBlockSize;
// Far above the largest valid text dump, 64 lines of 34 bytes with "\r\n" or 2,176 bytes, yet
// small enough to stop reading a wrong file early.
static constexpr long kLargestDumpFile = 64 * 1024;

static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Returns false in every case, so a caller can report and leave in one statement; error may be
// null.
static bool fail(std::string *error, const std::string &text) {
    if (error) *error = text;
    return false;
}

// Fills card line by line, so after a failure it may hold part of a dump. loadCardDump therefore
// passes a scratch card.
static bool parseTextDump(std::string_view text, CardMemory &card, const std::string &path,
                          std::string *error) {
    int line = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The last line may lack its line end. When it has one, pos lands on the end of the text
        // and no empty extra line is counted.
        if (end == std::string_view::npos) end = text.size();
        std::string_view row = text.substr(pos, end - pos);
        pos = end + 1;
        if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
        if (line >= kCardBlocks)
            return fail(error, path + ": not a card dump: more than 64 lines (one line a block, 64 blocks)");
        // The exact length is checked first, which keeps the digit pairs below inside the row. A
        // blank line fails here too.
        if (row.size() != 2 * kBlockSize)
            return fail(error, path + ": not a card dump: line " + std::to_string(line + 1) +
                                   " must hold one block as 32 hexadecimal digits");
        for (int i = 0; i < kBlockSize; ++i) {
            const int hi = hexDigit(row[2 * i]);
            const int lo = hexDigit(row[2 * i + 1]);
            if (hi < 0 || lo < 0)
                return fail(error, path + ": not a card dump: line " + std::to_string(line + 1) +
                                       " holds a character that is not a hexadecimal digit");
            card.blocks[line][i] = uint8_t(hi << 4 | lo);
        }
        ++line;
    }
    // Catches a dump that ends too soon, an empty file included; too many lines were refused
    // inside the loop.
    if (line != kCardBlocks)
        return fail(error,
                    path + ": not a card dump: " + std::to_string(line) +
                        " lines (a raw dump is 1024 bytes, a text dump 64 lines of 32 hexadecimal digits)");
    return true;
}

// On failure card and wasText keep what they held. Both error and wasText may be null.
bool loadCardDump(const std::string &path, CardMemory &card, std::string *error, bool *wasText) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return fail(error, path + ": " + std::strerror(errno));
    std::string content;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        content.append(chunk, got);
        // Stops at the first chunk past the limit, so a huge file is never read whole; the same
        // test after closing reports it.
        if (long(content.size()) > kLargestDumpFile) break;
    }
    // fread returns 0 at the end of the file and on an error alike, so the stream must be asked
    // before it is closed.
    const bool readError = std::ferror(file) != 0;
    std::fclose(file);
    if (readError) return fail(error, path + ": read error");
    if (long(content.size()) > kLargestDumpFile)
        return fail(error, path + ": too large for a card dump (raw 1024 bytes, or 64 text lines)");

    CardMemory loaded{};
    bool text = false;
    if (content.size() == kRawDumpBytes) {
        for (int b = 0; b < kCardBlocks; ++b)
            std::memcpy(loaded.blocks[b].data(), content.data() + b * kBlockSize, kBlockSize);
    } else {
        // A text dump is at least 64 × 33 bytes, so it cannot be mistaken for raw.
        if (!parseTextDump(content, loaded, path, error)) return false;
        text = true;
    }
    card = loaded;
    if (wasText) *wasText = text;
    return true;
}

bool saveCardDump(const std::string &path, const CardMemory &card, bool text) {
    std::string bytes;
    if (text) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        for (const Block &b : card.blocks) {
            for (uint8_t byte : b) {
                // High nibble first, as parseTextDump expects: 0x3F is written as "3F".
                bytes += kHex[byte >> 4];
                bytes += kHex[byte & 15];
            }
            bytes += '\n';
        }
    } else {
        for (const Block &b : card.blocks) bytes.append(reinterpret_cast<const char *>(b.data()), b.size());
    }
    return replaceDumpFile(path, bytes, 0666);
}

}  // namespace vmx::emu
