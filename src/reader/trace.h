// Field trace of the reader link: with VELMORANDIX_TRACE set to "stderr" or a
// file path (appended to), every frame sent and received becomes one line
//
//   <milliseconds> TX 02 03 00 09 03 5B
//   <milliseconds> RX 02 03 00 09 00 1C
//   <milliseconds> RX 02 03 00 [status 5]        (a reception that failed)
//   <milliseconds> RX 02 04 00 0C 00 ** ** [late]  (an earlier request's answer, dropped)
//
// Card keys never reach the trace: the command layer names the bytes of an
// exchange that carry one (frame.h, hideNextExchangeFromTrace), and they are
// written as "**"; so are the data of a dropped answer. The setting is read
// again at every port open; closeApplication closes the trace.
//
// The common part (trace.cpp) makes the lines; the platform part
// (trace_posix.cpp or trace_win32.cpp) provides the traceTarget* functions
// below, which own the target's handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// A run of a frame's bytes, [from, to), written as "**".
struct TraceMask {
    size_t from = 0;
    size_t to = 0;
};

// Reads VELMORANDIX_TRACE anew and opens (or closes) the trace's target.
void traceReconfigure();

// Closes the trace's target; nothing is traced until the next port open
// reads the setting again.
void traceClose();

// A request frame as handed to the port, and how many of its bytes were
// written.
void traceTransmit(std::span<const uint8_t> frame, uint16_t written, TraceMask secret);

// The bytes of a response as received from its STX on; linkStatus is 0 for a
// valid frame, else the link's failure code. note, when not null, says why a
// valid frame was dropped.
void traceReceive(std::span<const uint8_t> frame, uint8_t linkStatus, TraceMask secret,
                  const char *note);

// Platform part. Each returns false when the target could not be opened;
// nothing is open then. A write that fails is given up: a trace must never
// disturb the exchange.
bool traceTargetOpenStandardError();
bool traceTargetOpenFile(const char *path);
void traceTargetWrite(const char *text, size_t length);
void traceTargetClose();

// One line of another link's trace, already formatted (its secrets masked):
// "<milliseconds> <text>".
void traceLine(const char *text);
