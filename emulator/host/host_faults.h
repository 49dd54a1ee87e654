// Scripted faults of the host: armed at start (--fault) or while running
// (a line on the control channel), each fires on the next message it
// matches, `times` times (times=0: until "clear"). One fault a line:
//
//   silent                    read the request, answer nothing, act on
//                             nothing; the connection stays open and silent
//                             until the terminal closes it
//   close [BYTES]             act on the request, send the first BYTES of the
//                             answer (default none) and close
//   delay MS                  answer after MS milliseconds
//   split SIZE [GAP_MS]       send the answer in pieces of SIZE bytes, GAP_MS
//                             (default 50) apart
//   wrong-terminal [VALUE]    the answer's terminal, type or sequence field
//   wrong-type [VALUE]        holds VALUE (default: the request's plus 1)
//   wrong-sequence [VALUE]
//   result CODE [TEXT]        answer with this result code (and this host
//                             text, at byte 14/16) instead of acting on the
//                             request, which is recorded with CODE
//   overstate BYTES           the answer's length field claims BYTES more
//                             than the answer holds
//   withhold-confirmation     a confirmation is taken and recorded, but not
//                             answered
//   start-up data (types 1 and 2 only):
//   schedule-items N          N schedule items (more than 6 is too many)
//   schedule-code CODE        one more schedule item with this code
//   benefits N                N benefit records (more than 8 is too many)
//   menu-entries N            N menu entries (0 and 31 are refused)
//   long-name LENGTH          the first menu name has LENGTH bytes (20 or
//                             more is refused)
//   control-name              the first menu name starts with ESC ] 0 ; X BEL
//                             ESC [ 2 J, which would retitle and clear the
//                             operator's terminal
//
// Options after the fault: on=TYPE fires only on messages of that type
// (default: any request, that is any type but the confirmation 10; with
// on=10 a fault hits the confirmation's answer), times=N. On a
// confirmation, result and silent leave it not taken; close, delay, split,
// wrong-* and overstate take it and then answer as they say.
#pragma once

#include "startup_profile.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vmx::hostemu {

enum class FaultKind {
    Silent,
    Close,
    Delay,
    Split,
    WrongTerminal,
    WrongType,
    WrongSequence,
    Result,
    Overstate,
    WithholdConfirmation,
    ScheduleItems,
    ScheduleCode,
    Benefits,
    MenuEntries,
    LongName,
    ControlName,
};

struct Fault {
    FaultKind kind = FaultKind::Silent;
    int value = 0;                       // bytes, milliseconds, code or count
    std::optional<uint32_t> wrongValue;  // wrong-*: the value asked for
    int gapMs = 50;                      // split
    std::string text;                    // result: the host's text
    int onType = -1;                     // -1: any request (not a confirmation)
    int times = 1;                       // 0: until cleared
    std::string line;                    // as armed, for the transcript
};

bool parseFault(const std::string &line, Fault &fault, std::string *error);

// A header field of the answer to be wrong: with the value asked for, or
// with the request's plus 1.
struct WrongField {
    bool fire = false;
    std::optional<uint32_t> value;
};

// What the faults that fired on one message ask for, gathered.
struct FiredFaults {
    bool silent = false;
    bool withholdConfirmation = false;
    std::optional<int> closeAfterBytes;
    int delayMs = 0;
    int splitSize = 0;
    int splitGapMs = 0;
    WrongField wrongTerminal, wrongType, wrongSequence;
    std::optional<uint8_t> result;
    std::string resultText;
    int overstateBytes = 0;
    StartupDistortion distortion;
    std::vector<std::string> lines;  // the faults that fired, as armed
};

// The armed faults, shared by the control channel and the connections.
class FaultBook {
public:
    void arm(const Fault &fault);
    void clear();
    // The faults that fire on a message of this type, counted down.
    FiredFaults take(uint8_t messageType);

private:
    std::mutex mutex_;
    std::vector<Fault> armed_;
};

// The answer as the faults reshape it: header fields and length field.
void distortAnswer(const FiredFaults &fired, std::vector<uint8_t> &answer);

}  // namespace vmx::hostemu
