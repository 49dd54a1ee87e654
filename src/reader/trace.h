// Field trace of the reader link: with VELMORANDIX_TRACE set to "stderr" or a
// file path (appended to), every frame sent and received becomes one line,
// and every open of the port one more:
//
//   <milliseconds> PORT COM1 /dev/ttyUSB0 opened, 9600 baud, low latency on
//   <milliseconds> TX 02 03 00 09 03 33
//   <milliseconds> RX 02 03 00 09 00 D1
//   <milliseconds> RX 02 03 00 [status 5]          (a reception that failed)
//   <milliseconds> RX 02 04 00 0C 00 ** ** [late]  (an earlier request's answer, dropped;
//                                                  its data byte, 5A, and check byte hidden)
//
// Card keys never reach the trace: the command layer names the bytes of an
// exchange that carry one (frame.h, hideNextExchangeFromTrace), and they are
// written as "**", with the frame's check byte; so are the data and the
// check byte of a dropped answer. The setting is read
// again at every port open; closeApplication closes the trace.
//
// A trace file is created readable and writable by its owner only: it shows
// card serials and balances. Its size is bounded, every line counted, those
// of the host link too: once a line would take it past
// VELMORANDIX_TRACE_MAX_BYTES (8 MiB when unset or not a number; at least
// kTraceMinFileBytes), it is renamed to the same path with ".1" added
// (replacing the one before) and the trace goes on in a new file.
//
// The common part (trace.cpp) makes the lines and rotates the file; the
// platform part (trace_posix.cpp or trace_win32.cpp) provides the
// traceTarget* functions below, which own the target's handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr uint64_t kTraceDefaultFileBytes = 8u * 1024u * 1024u;
inline constexpr uint64_t kTraceMinFileBytes = 4096;
// The longest trace file path taken, ".1" and the terminating NUL included;
// a longer one is not traced to.
inline constexpr size_t kTracePathCapacity = 4096;

// The longest line written, its timestamp and '\n' included: room for a
// host message of 1,500 bytes at 3 characters each. A longer one is cut.
inline constexpr size_t kTraceLineCapacity = 4608;

// A run of a frame's bytes, [from, to), written as "**"; with checkByte, the
// frame's last byte too: the check byte of a frame that carries a secret is
// computed over it, and would give away eight of its bits.
struct TraceMask {
    size_t from = 0;
    size_t to = 0;
    bool checkByte = false;
};

// Reads VELMORANDIX_TRACE and VELMORANDIX_TRACE_MAX_BYTES anew and opens (or
// closes) the trace's target.
void traceReconfigure();

// Closes the trace's target; nothing is traced until the next port open
// reads the setting again.
void traceClose();

// A line about the port (its open), after the timestamp and "PORT".
void tracePort(const char *text);

// A request frame as handed to the port, and how many of its bytes were
// written.
void traceTransmit(std::span<const uint8_t> frame, uint16_t written, TraceMask secret);

// The bytes of a response as received from its STX on; linkStatus is 0 for a
// valid frame, else the link's failure code. note, when not null, says why a
// valid frame was dropped.
void traceReceive(std::span<const uint8_t> frame, uint8_t linkStatus, TraceMask secret, const char *note);

// The size limit that VELMORANDIX_TRACE_MAX_BYTES asks for: a decimal count
// of bytes; the default when text is null, empty or anything else; never
// below kTraceMinFileBytes.
uint64_t traceFileLimit(const char *text);

// Platform part. The opens return false when the target could not be
// opened; nothing is open then. A write that fails is given up: a trace must
// never disturb the exchange.
bool traceTargetOpenStandardError();
// Opens path for appending, creating it readable and writable by its owner
// only; startEmpty truncates it. *size is its length once opened.
bool traceTargetOpenFile(const char *path, bool startEmpty, uint64_t *size);
// Renames the closed file from to to, replacing to; false when it could not.
bool traceTargetRename(const char *from, const char *to);
void traceTargetWrite(const char *text, size_t length);
void traceTargetClose();

// One line of another link's trace, already formatted (its secrets masked):
// "<milliseconds> <text>", counted against the file's limit as the frames'
// lines are.
void traceLine(const char *text);
