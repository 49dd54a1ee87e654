// The security module in slot 0 of the board: it answers the letter messages
// that command 5 carries and derives the card keys of the emulated scheme.
#pragma once

#include "reader_emulator.h"

#include <array>
#include <cstdint>
#include <span>

namespace vmx::emu {

// Message (request and answer alike), L + 1 bytes:
//
//   offset  0      1        2 .. L-1     L
//          +------+--------+------------+----------+
//          |  L   | letter |  data      | checksum |
//          +------+--------+------------+----------+
//   L counts the bytes after itself, the checksum included;
//   checksum = XOR of bytes 0 .. L-1.
//
// Answers: data requests put their data at offset 2 ('N': the 4-byte module
// serial, least significant first; 'G': the 6-byte key); checks and 'q' put
// kModuleAck or kModuleNak at offset 2. A message of an unknown letter, of
// the wrong L for its letter, whose L disagrees with its size or whose
// checksum is wrong is refused: L = 3, the letter (0 when absent), kModuleNak.
//
// The checks hold the data against the card in the field (card_record.h),
// and are refused when there is none:
//   'M'  must be the card's block 8;
//   'V'  the card's blocks 9 and 36;
//   'S'  the card's block 32 (a read checks purse 2's data block);
//   'U'  the card's main record and values, packed.
// Once the module has given a write key in a card operation (which 'q'
// begins), 'S' and 'U' carry the recharge's new data, which the card does
// not hold yet: then only their form is checked (the zero bytes of each).
// 'M' and 'V' are never written, so they must match the card then too.
inline constexpr int kModuleAnswerCapacity = 16;

// What the module remembers of the card operation in progress.
struct ModuleSession {
    bool writeKeyGiven = false;
};

struct ModuleAnswer {
    std::array<uint8_t, kModuleAnswerCapacity> bytes{};
    int length = 0;
};

uint8_t moduleChecksum(std::span<const uint8_t> bytes);

// `refuse` makes the module refuse this message although it is valid;
// `cardInField` is null when the field is empty.
void answerModuleMessage(std::span<const uint8_t> message, uint32_t moduleSerial,
                         const CardMemory *cardInField, ModuleSession &session, bool refuse,
                         ModuleAnswer &answer);

}  // namespace vmx::emu
