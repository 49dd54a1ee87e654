// A fault written as text, for the emulator program's --fault option:
//
//   KIND[:FIELD=VALUE,...]
//
//   kinds   status, corrupt-crc, silence, drop-crc, garbage, oversized,
//           truncated, slow, short, refuse-check, fail-write, power-cut,
//           remove-card, close-link, sw, overlong, pull-card
//   fields  command=N    only requests of this command
//           letter=C     only module messages of this letter (command 5)
//           block=N      only reads and writes of this block
//           skip=N       let N matching requests pass first
//           times=N      fire N times (0: on every match); 1 when not given
//           status=N     the status byte of a status fault
//           bytes=N      noise bytes of garbage, data bytes of oversized
//                        or of short
//           delay=MS     the wait of slow
//           writes=N     block writes before a power cut
//           slot=N       only APDUs to contact slot N (2 or 4)
//           apdu=N       only the N-th APDU to the slot since its power-on
//           ins=N        only APDUs with this INS byte (with skip: the n-th)
//           sw=N         the status word of sw (e.g. 0x6A82)
//           bytes=N      (also) answer bytes left by short, data bytes of overlong
//
// Numbers are decimal or 0xHEX. For example "silence:command=16,block=20"
// leaves the read of block 20 unanswered once, and
// "corrupt-crc:letter=M,skip=1" spoils the answer to the second 'M' check;
// "pull-card:slot=4,apdu=12" takes the benefit card out before its 12th APDU
// and "sw:slot=4,ins=0x32,sw=0x6A80" refuses its INCREASE.
#pragma once

#include "reader_emulator.h"

#include <string>

namespace vmx::emu {

// False with a reason when the text names no kind, an unknown field or a
// value out of range.
bool parseFault(const std::string &text, Fault &fault, std::string *error);

}  // namespace vmx::emu
