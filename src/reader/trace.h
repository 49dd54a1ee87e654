// Field trace of the reader link: with VELMORANDIX_TRACE set to "stderr" or a
// file path (appended to), every frame sent and received becomes one line
//
//   <milliseconds> TX 02 03 00 09 03 5B
//   <milliseconds> RX 02 03 00 00 00 1C
//   <milliseconds> RX 02 03 00 [status 5]        (a reception that failed)
//
// Card keys never reach the trace: the data of a key load (command 14) and
// the key in the security module's answer to a 'G' request are written as
// "**". The setting is read again at every port open.
#pragma once

#include <cstdint>
#include <span>

// Reads VELMORANDIX_TRACE anew and opens (or closes) the trace's target.
void traceReconfigure();

// A request frame as handed to the port, and how many of its bytes were
// written.
void traceTransmit(std::span<const uint8_t> frame, uint16_t written);

// The bytes of a response as received from its STX on; linkStatus is 0 for a
// valid frame, else the link's failure code.
void traceReceive(std::span<const uint8_t> frame, uint8_t linkStatus);

// One line of another link's trace, already formatted (its secrets masked):
// "<milliseconds> <text>".
void traceLine(const char *text);
