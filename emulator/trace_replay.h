// A field trace played back as the reader: the board's side of a session
// that VELMORANDIX_TRACE recorded, so that support can run the library
// against what a terminal in the field saw.
//
// The trace holds a line per frame (see the library's reader trace):
//
//   <ms> PORT ...                    an open of the port (passed over)
//   <ms> TX 02 08 00 0E ** ** ** ** ** ** **
//                                    a request; "**" a byte kept out of the
//                                    trace (a key), the check byte with it
//   <ms> RX 02 03 00 0E 00 D1        what the library received after it
//   <ms> RX 02 03 00 [status 5]      a reception that failed (bytes, if any)
//   <ms> RX 02 04 00 05 00 ** ** [late]   an earlier request's answer, dropped
//   <ms> RX ... [stale]              likewise, dropped while waiting
//   <ms> HTX 2E 00 00 00 01 ...      a host message sent ("**" a password)
//   <ms> HRX 20 00 00 00 01 ...      its answer ("**" a key; "[none]" none)
//
// Every RX line belongs to the TX line before it, every HRX line to the HTX
// line before it. The replay takes each
// request off the line, holds it against the next TX line and, when they
// agree, sends what that request's RX lines received, in order: at once, or
// for a late answer after the time it took in the field.
#pragma once

#include "pseudo_terminal.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vmx::emu {

// A byte as the trace shows it: its value, or "**".
struct TracedByte {
    uint8_t value = 0;
    bool masked = false;
};

// One RX line.
struct RecordedAnswer {
    int line = 0;                   // in the trace file, counted from 1
    std::vector<TracedByte> bytes;  // as received, from the STX on
    uint8_t linkStatus = 0;         // the library's "[status N]", 0 for a whole frame
    bool late = false;              // "[late]": came after the request's deadline
    uint32_t delayMs = 0;           // for a late answer: after its request, as in the field
};

// One TX line and what was received after it.
struct RecordedExchange {
    int line = 0;
    uint32_t atMs = 0;
    std::vector<TracedByte> request;
    std::vector<RecordedAnswer> answers;
};

// A trace's exchanges in order: the reader's and the host's.
struct FieldTrace {
    std::vector<RecordedExchange> reader;
    std::vector<RecordedExchange> host;
};

// The exchanges of a trace file; false with the line and the reason when a
// frame's or a host message's line cannot be read. The port's lines are
// passed over.
bool loadTrace(const std::string &path, FieldTrace &trace, std::string *error);
// The same from the trace's text.
bool parseTrace(const std::string &text, FieldTrace &trace, std::string *error);

// True when the bytes received match the recorded ones: the same length and
// every byte the trace shows.
bool shownBytesMatch(const std::vector<TracedByte> &recorded, const std::vector<uint8_t> &received);
// The recorded bytes with those masked made up.
std::vector<uint8_t> madeUpBytes(const std::vector<TracedByte> &recorded);

// True when the request received matches the recorded one (shownBytesMatch).
// A recorded request with masked bytes had
// its check byte computed over them, so the received frame's own check
// byte is checked in its place.
bool requestMatches(const std::vector<TracedByte> &recorded, const std::vector<uint8_t> &received);

// The bytes to send for an answer: masked bytes made up, and, where bytes
// were made up, the check bytes over them computed anew (the frame's CRC,
// and for an answer of the security module its XOR checksum), so that the
// answer passes the library's checks as the field's did; a frame received
// with a bad CRC keeps a bad one. request is the recorded request it
// answers.
std::vector<uint8_t> answerBytes(const RecordedAnswer &answer, const std::vector<TracedByte> &request);

// The bytes as the trace writes them: "02 0A ** ...".
std::string tracedText(const std::vector<TracedByte> &bytes);
std::string hexText(const std::vector<uint8_t> &bytes);

// What a replay says when a request differs from the trace's (the bytes
// received masked where the trace's are), or comes after its last: program
// names the replaying program, what the request's kind.
void reportDiffering(FILE *report, const char *program, const char *what, const RecordedExchange &expected,
                     const std::vector<uint8_t> &received);
void reportRanOut(FILE *report, const char *program, const std::vector<RecordedExchange> &trace,
                  const std::vector<uint8_t> &received);

enum class ReplayEnd {
    Stopped,   // woken (the program stops)
    Differed,  // a request differed from the trace's
    RanOut,    // a request came after the trace's last
};

// Serves the line from the trace until woken or until a request differs or
// comes after the last; says which on report, with the trace's line number
// and both byte strings. exchangesDone counts the requests answered.
ReplayEnd serveReplay(PseudoTerminal &line, const std::vector<RecordedExchange> &trace, FILE *report,
                      size_t &exchangesDone);

}  // namespace vmx::emu
