// The world outside the library as the fuzz targets give it: the platform
// half of the serial port (serial_port_fuzz.cpp) and a clock that only moves
// when the library waits (clock_fuzz.cpp), so a deadline passes in no time.
//
// The line is served in one of two ways:
//
// - a script: the bytes "arrive" as a fuzz input lays them out, in bursts.
//   A burst is made of chunks: a length byte n and then n bytes (fewer at
//   the end of the input); a chunk of 255 goes on with the next chunk, any
//   shorter one ends the burst. Between two bursts the line goes quiet for
//   as long as the read that was waiting lasts, so a read that reaches the
//   end of a burst comes back short, as a real read does when the reader
//   pauses; a chunk of 0 is a read's worth of silence. A burst that has
//   begun to arrive is on the line: clearing the input drops the rest of it.
//
//     +-----+-------------+-----+-------------+--
//     | n1  | n1 bytes    | n2  | n2 bytes    | ...
//     +-----+-------------+-----+-------------+--
//
// - a board: every request frame the library writes is run at once on the
//   emulated reader board (its card, security module and command table), and
//   its answer is what the library then reads.
#pragma once

#include "reader/serial_port.h"
#include "reader_board.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fuzz_line {

// Serves the script from now on; the bytes are copied. Nothing written by
// the library is answered.
void serveScript(std::span<const uint8_t> script);

// The bytes the library has read off a script since the last mark, and
// their split at the first request written after the mark: what it read
// before sending (waiting out a late answer) and what it read after.
void markRead();
std::span<const uint8_t> readSinceMark();
std::span<const uint8_t> readBeforeRequest();
std::span<const uint8_t> readAfterRequest();
// Bytes of the burst on the line that were still unread when that request
// was written: a request must go out on a cleared line.
size_t unreadAtRequest();
// True once every byte of the script has been read.
bool scriptExhausted();

// Serves the board from now on, with an empty line both ways, and returns
// its state for the caller to set up (card, module).
vmx::emu::BoardState &serveBoard();

// Block numbers of the write requests (command 17) the board was sent, in
// order, whether or not the card took them.
const std::vector<int> &attemptedWrites();
void clearAttemptedWrites();

// Every request frame's command number, in order, since the board was set
// up (the script keeps no record).
const std::vector<uint8_t> &commandsSent();

// The port as the library last opened it.
bool portOpen();
uint8_t openedPortNumber();

// The virtual clock: its milliseconds, and the time a wait lets pass.
uint32_t nowMs();
void advanceClockMs(uint32_t milliseconds);

}  // namespace fuzz_line
