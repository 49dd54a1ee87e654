// The reader emulator on a line that is no device: the platform half of the
// serial port carried in-process to a Reader (its board, faults and
// transcript), on the virtual clock of the fuzz targets (fuzz/clock_fuzz.cpp),
// which moves only when the library waits. A silent answer costs a read's
// time-out on that clock and no real time; a slow answer arrives its delay
// later on it, after the deadline or before, as on a real line.
#pragma once

#include "reader_emulator.h"

namespace virtual_line {

// COM1 is reader's line from now on (the reader is set up without a
// pseudo-terminal); the line starts empty both ways.
void attach(vmx::emu::Reader &reader);

}  // namespace virtual_line
