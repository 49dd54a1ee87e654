// The emulated security module: letter messages and the scheme's key
// derivation.
#include "security_module.h"

#include "card_record.h"
#include "reader_emulator.h"

#include <algorithm>

namespace vmx::emu {

// What the module does with each letter, and the L its requests must carry.
enum class ModuleReply { Serial, Key, Announce, Check };

struct ModuleLetter {
    char letter;
    uint8_t length;
    ModuleReply reply;
};

static constexpr std::array<ModuleLetter, 7> kModuleLetters = {{
    {'N', 2, ModuleReply::Serial},    // module serial, presence check
    {'q', 2, ModuleReply::Announce},  // a card operation begins
    {'G', 13, ModuleReply::Key},      // card key: index, mode1, mode2, serial, 4 zero bytes
    {'M', 18, ModuleReply::Check},    // block 8
    {'U', 60, ModuleReply::Check},    // main record packed, with the four values
    {'S', 29, ModuleReply::Check},    // a purse data block
    {'V', 30, ModuleReply::Check},    // blocks 9 and 36
}};

// 'G' request data, after L and the letter:
//   0 key index | 1 mode1 | 2 mode2 | 3..6 card serial LE | 7..10 zero
inline constexpr int kKeyRequestIndex = 2;
inline constexpr uint8_t kWriteKeyMode = 2;  // mode2 of a write key request
// Where the check data start in a message, after L and the letter.
inline constexpr int kCheckDataAt = 2;
// A read checks purse 2's data block; purse 1's is checked only by the
// recharge that writes it.
inline constexpr int kReadPurseCheckBlock = 32;

uint8_t moduleChecksum(std::span<const uint8_t> bytes) {
    uint8_t sum = 0;
    for (uint8_t b : bytes) sum ^= b;
    return sum;
}

static void finishAnswer(ModuleAnswer &answer, char letter, std::span<const uint8_t> payload) {
    answer.length = int(payload.size()) + 3;
    answer.bytes[0] = uint8_t(payload.size() + 2);
    answer.bytes[1] = uint8_t(letter);
    for (size_t i = 0; i < payload.size(); ++i) answer.bytes[2 + i] = payload[i];
    const int checksumAt = answer.length - 1;
    answer.bytes[checksumAt] =
        moduleChecksum(std::span<const uint8_t>(answer.bytes.data(), size_t(checksumAt)));
}

static void refuse(ModuleAnswer &answer, char letter) {
    const uint8_t nak[1] = {kModuleNak};
    finishAnswer(answer, letter, nak);
}

static bool sameBytes(std::span<const uint8_t> data, std::span<const uint8_t> expected) {
    return data.size() == expected.size() && std::equal(data.begin(), data.end(), expected.begin());
}

// The recharge's new 'S' and 'U' data, which no card holds yet: their form.
static bool wellFormedNewData(char letter, std::span<const uint8_t> data) {
    if (letter == 'S')
        return std::all_of(data.begin() + 8, data.begin() + 19, [](uint8_t b) { return b == 0; });
    for (int at : kRecordZeroBytes)
        if (data[at] != 0) return false;
    return (data[24] & 0x03) == 0;
}

// A check's data against the card in the field.
static bool checkPasses(char letter, std::span<const uint8_t> data, const CardMemory *card,
                        const ModuleSession &session) {
    if (card == nullptr) return false;
    if ((letter == 'S' || letter == 'U') && session.writeKeyGiven) return wellFormedNewData(letter, data);
    switch (letter) {
    case 'M':
        return sameBytes(data, card->blocks[8]);
    case 'V':
        return sameBytes(data, blocks9And36Data(*card));
    case 'S':
        return sameBytes(data, purseCheckData(card->blocks[kReadPurseCheckBlock]));
    case 'U':
        return sameBytes(data, packMainRecord(*card));
    default:
        return false;
    }
}

void answerModuleMessage(std::span<const uint8_t> message, uint32_t moduleSerial,
                         const CardMemory *cardInField, ModuleSession &session, bool refuseIt,
                         ModuleAnswer &answer) {
    const char letter = message.size() >= 2 ? char(message[1]) : 0;
    const ModuleLetter *known = nullptr;
    for (const ModuleLetter &entry : kModuleLetters)
        if (entry.letter == letter) known = &entry;

    const bool wellFormed = known && message.size() == size_t(known->length) + 1 &&
                            message[0] == known->length &&
                            moduleChecksum(message.first(known->length)) == message[known->length];
    if (!wellFormed || refuseIt) {
        refuse(answer, letter);
        return;
    }

    const uint8_t ack[1] = {kModuleAck};
    switch (known->reply) {
    case ModuleReply::Serial: {
        const uint8_t serial[4] = {uint8_t(moduleSerial), uint8_t(moduleSerial >> 8),
                                   uint8_t(moduleSerial >> 16), uint8_t(moduleSerial >> 24)};
        finishAnswer(answer, letter, serial);
        return;
    }
    case ModuleReply::Key: {
        const uint8_t *d = message.data() + kKeyRequestIndex;
        const uint32_t cardSerial =
            uint32_t(d[3]) | uint32_t(d[4]) << 8 | uint32_t(d[5]) << 16 | uint32_t(d[6]) << 24;
        const CardKey key = deriveCardKey(d[0], d[1], d[2], cardSerial);
        if (d[2] == kWriteKeyMode) session.writeKeyGiven = true;
        finishAnswer(answer, letter, key);
        return;
    }
    case ModuleReply::Announce:
        session = ModuleSession{};  // 'q': a new card operation
        finishAnswer(answer, letter, ack);
        return;
    case ModuleReply::Check: {
        const std::span<const uint8_t> data =
            message.subspan(kCheckDataAt, size_t(known->length) - kCheckDataAt);
        if (!checkPasses(letter, data, cardInField, session)) {
            refuse(answer, letter);
            return;
        }
        finishAnswer(answer, letter, ack);
        return;
    }
    }
}

// The scheme's key derivation: the scheme secret, then each input byte,
// stirred with the SplitMix64 finaliser, whose full avalanche makes every key
// byte depend on every input bit. Not meant to resist analysis: it only has
// to be deterministic and to give each card and each sector its own key.
static constexpr uint64_t kSchemeSecret = 0x564D58534348454DULL;

static constexpr uint64_t stir(uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBULL;
    x ^= x >> 31;
    return x;
}

CardKey deriveCardKey(uint8_t keyIndex, uint8_t mode1, uint8_t mode2, uint32_t serial) {
    const uint8_t inputs[7] = {keyIndex,
                               mode1,
                               mode2,
                               uint8_t(serial),
                               uint8_t(serial >> 8),
                               uint8_t(serial >> 16),
                               uint8_t(serial >> 24)};
    uint64_t h = stir(kSchemeSecret);
    for (uint8_t b : inputs) h = stir(h ^ b);
    h = stir(h + kSchemeSecret);
    CardKey key{};
    for (int i = 0; i < 6; ++i) key[i] = uint8_t(h >> (8 * i));
    return key;
}

}  // namespace vmx::emu
