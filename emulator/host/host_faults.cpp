// Parsing and firing the host's scripted faults (--fault, control lines).

#include "host_faults.h"

#include "host_wire.h"
#include "program_args.h"

#include <algorithm>
#include <sstream>

namespace vmx::hostemu {

namespace {

// Turns one line of text into a Fault and decides which armed faults reshape a message. parseFault
// checks the line against the kKinds table, whose rows give a fault's name, its number range and
// whether it takes a number. FaultBook keeps the armed faults under one mutex, because the control
// channel arms them while connection threads take them. For each message, take gathers the
// matching faults into a FiredFaults and drops those whose count has run out. distortAnswer then
// applies just the header and length faults to the finished answer; the rest are left to the
// caller.
struct KindName {
    const char *name;
    FaultKind kind;
    int minimum, maximum;  // range of its number
    bool numberRequired, numberAllowed;
};

// The bounds keep a distorted answer within what a terminal can receive,
// so each fault shows the one thing it is about.
constexpr KindName kKinds[] = {
    {"silent", FaultKind::Silent, 0, 0, false, false},
    {"close", FaultKind::Close, 0, int(kLargestAnswer), false, true},
    {"delay", FaultKind::Delay, 0, 600000, true, true},
    {"split", FaultKind::Split, 1, int(kLargestAnswer), true, true},
    {"wrong-terminal", FaultKind::WrongTerminal, 0, 0, false, true},
    {"wrong-type", FaultKind::WrongType, 0, 255, false, true},
    {"wrong-sequence", FaultKind::WrongSequence, 0, 0, false, true},
    {"result", FaultKind::Result, 0, 255, true, true},
    {"overstate", FaultKind::Overstate, 1, 100000, true, true},
    {"withhold-confirmation", FaultKind::WithholdConfirmation, 0, 0, false, false},
    {"schedule-items", FaultKind::ScheduleItems, 0, 50, true, true},
    {"schedule-code", FaultKind::ScheduleCode, 0, 255, true, true},
    {"benefits", FaultKind::Benefits, 0, 40, true, true},
    {"menu-entries", FaultKind::MenuEntries, 0, 40, true, true},
    {"long-name", FaultKind::LongName, 1, 100, true, true},
    {"control-name", FaultKind::ControlName, 0, 0, false, false},
};

// A new start-up kind must be listed here as well, or matches would let it fire on other requests,
// where its distortion means nothing.
bool isStartupKind(FaultKind k) {
    return k == FaultKind::ScheduleItems || k == FaultKind::ScheduleCode || k == FaultKind::Benefits ||
           k == FaultKind::MenuEntries || k == FaultKind::LongName || k == FaultKind::ControlName;
}

// Returns false so that parseFault can report and leave in one statement; error may be null.
bool fail(std::string *error, const std::string &why) {
    if (error) *error = why;
    return false;
}

bool matches(const Fault &f, uint8_t type) {
    // The kind itself fixes the message type here, so an on= option has no effect on this fault.
    if (f.kind == FaultKind::WithholdConfirmation) return type == kConfirmation;
    if (isStartupKind(f.kind))
        return (type == kStartupFull || type == kStartupRefresh) && (f.onType < 0 || f.onType == type);
    // Without on=, confirmations are passed over, so a fault armed for the next request is not
    // used up by a confirmation arriving first.
    return f.onType < 0 ? type != kConfirmation : f.onType == type;
}

// Several faults can fire on one message. Delays and overstated bytes add up, so delay 200 and
// delay 300 give 500 ms; for other values the fault armed last wins.
void apply(const Fault &f, FiredFaults &out) {
    switch (f.kind) {
    case FaultKind::Silent:
        out.silent = true;
        break;
    case FaultKind::Close:
        // A plain "close" has value 0, which still sets the optional: close with nothing sent. An
        // unset optional means no close at all.
        out.closeAfterBytes = f.value;
        break;
    case FaultKind::Delay:
        out.delayMs += f.value;
        break;
    case FaultKind::Split:
        out.splitSize = f.value;
        out.splitGapMs = f.gapMs;
        break;
    case FaultKind::WrongTerminal:
        out.wrongTerminal = {true, f.wrongValue};
        break;
    case FaultKind::WrongType:
        out.wrongType = {true, f.wrongValue};
        break;
    case FaultKind::WrongSequence:
        out.wrongSequence = {true, f.wrongValue};
        break;
    case FaultKind::Result:
        out.result = uint8_t(f.value);
        out.resultText = f.text;
        break;
    case FaultKind::Overstate:
        out.overstateBytes += f.value;
        break;
    case FaultKind::WithholdConfirmation:
        out.withholdConfirmation = true;
        break;
    case FaultKind::ScheduleItems:
        out.distortion.scheduleItems = f.value;
        break;
    case FaultKind::ScheduleCode:
        out.distortion.unknownScheduleCode = f.value;
        break;
    case FaultKind::Benefits:
        out.distortion.benefitCount = f.value;
        break;
    case FaultKind::MenuEntries:
        out.distortion.menuEntries = f.value;
        break;
    case FaultKind::LongName:
        out.distortion.longNameLength = f.value;
        break;
    case FaultKind::ControlName:
        out.distortion.controlName = true;
        break;
    }
}

}  // namespace

// Works on a local Fault and copies it out at the end, so the caller's fault is unchanged when the
// line is refused.
bool parseFault(const std::string &line, Fault &fault, std::string *error) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    Fault f;
    while (in >> word) {
        uint32_t n = 0;
        // Options are picked out wherever they stand in the line, so a word beginning with on= or
        // times= never becomes part of a result text.
        if (word.rfind("on=", 0) == 0) {
            if (!emu::parseNumber(word.c_str() + 3, n) || n > 255)
                return fail(error, "on= takes a message type 0 to 255, not '" + word.substr(3) + "'");
            f.onType = int(n);
        } else if (word.rfind("times=", 0) == 0) {
            if (!emu::parseNumber(word.c_str() + 6, n) || n > 1000000)
                return fail(error, "times= takes a count (0: until cleared), not '" + word.substr(6) + "'");
            f.times = int(n);
        } else {
            words.push_back(word);
        }
    }
    if (words.empty()) return fail(error, "no fault named");
    const KindName *kind = nullptr;
    for (const KindName &k : kKinds)
        if (words[0] == k.name) kind = &k;
    if (!kind) return fail(error, "unknown fault '" + words[0] + "'");
    f.kind = kind->kind;

    const bool hasNumber = words.size() > 1;
    if (kind->numberRequired && !hasNumber) return fail(error, words[0] + " needs a number");
    if (!kind->numberAllowed && hasNumber) return fail(error, words[0] + " takes no number");
    if (hasNumber) {
        uint32_t n = 0;
        if (!emu::parseNumber(words[1].c_str(), n))
            return fail(error, words[0] + ": '" + words[1] + "' is no number");
        // The terminal and sequence fields are 32 bits wide, so any parsed number is accepted and
        // the zero bounds in their table rows are not used.
        const bool anyValue = f.kind == FaultKind::WrongTerminal || f.kind == FaultKind::WrongSequence;
        if (!anyValue && (n < uint32_t(kind->minimum) || n > uint32_t(kind->maximum)))
            return fail(error, words[0] + " takes " + std::to_string(kind->minimum) + " to " +
                                   std::to_string(kind->maximum) + ", not " + words[1]);
        if (f.kind == FaultKind::WrongTerminal || f.kind == FaultKind::WrongType ||
            f.kind == FaultKind::WrongSequence)
            f.wrongValue = n;
        else
            f.value = int(n);
    }
    size_t extra = 2;
    // "split 100 20" sends pieces of 100 bytes, 20 ms apart; without the third word the gap keeps
    // its default from Fault.
    if (f.kind == FaultKind::Split && words.size() > 2) {
        uint32_t gap = 0;
        if (!emu::parseNumber(words[2].c_str(), gap) || gap > 60000)
            return fail(error, "split: the gap is 0 to 60000 ms, not '" + words[2] + "'");
        f.gapMs = int(gap);
        extra = 3;
    }
    if (f.kind == FaultKind::Result) {
        // The words after the code are joined by single spaces, so runs of blanks in the line
        // shrink to one.
        for (size_t i = 2; i < words.size(); ++i) f.text += (i > 2 ? " " : "") + words[i];
        if (f.text.size() > kLargestHostText)
            return fail(error, "result: a host text has at most 40 characters");
        extra = words.size();
    }
    // extra is the number of words this fault can use: "delay 200 300" has three words against two
    // and is refused at '300'.
    if (words.size() > extra) return fail(error, words[0] + ": unexpected '" + words[extra] + "'");
    // With any other type matches could never be true, and the fault would stay armed without
    // firing.
    if (isStartupKind(f.kind) && f.onType >= 0 && f.onType != kStartupFull && f.onType != kStartupRefresh)
        return fail(error, words[0] + " is a fault of the start-up data (on=1 or on=2)");
    f.line = line;
    fault = f;
    return true;
}

void FaultBook::arm(const Fault &fault) {
    std::lock_guard lock(mutex_);
    armed_.push_back(fault);
}

void FaultBook::clear() {
    std::lock_guard lock(mutex_);
    armed_.clear();
}

// Matching, counting down and removal happen under one lock, so two connections cannot both use up
// a fault armed for a single message.
FiredFaults FaultBook::take(uint8_t type) {
    std::lock_guard lock(mutex_);
    FiredFaults fired;
    for (Fault &f : armed_) {
        if (!matches(f, type)) continue;
        apply(f, fired);
        fired.lines.push_back(f.line);
        // times=2 goes to 1 and stays; times=1 reaches 0 and is marked -1, because 0 already means
        // "until cleared".
        if (f.times > 0 && --f.times == 0) f.times = -1;  // spent; 0 stays armed
    }
    // Spent faults are erased after the loop, since erasing inside it would invalidate the
    // iteration.
    armed_.erase(std::remove_if(armed_.begin(), armed_.end(), [](const Fault &f) { return f.times < 0; }),
                 armed_.end());
    return fired;
}

void distortAnswer(const FiredFaults &fired, std::vector<uint8_t> &answer) {
    if (answer.size() < kHeaderSize) return;
    // The header is read before anything is overwritten, so the defaults and the new length build
    // on the answer's true fields.
    const Header h = readHeader(answer);
    // The type is a single byte, so the default for type 255 wraps round to 0.
    if (fired.wrongType.fire) answer[4] = uint8_t(fired.wrongType.value.value_or(h.type + 1u));
    if (fired.wrongSequence.fire) putU32(&answer[5], fired.wrongSequence.value.value_or(h.sequence + 1));
    if (fired.wrongTerminal.fire) putU32(&answer[9], fired.wrongTerminal.value.value_or(h.terminal + 1));
    if (fired.overstateBytes > 0) putU32(&answer[0], h.length + uint32_t(fired.overstateBytes));
}

}  // namespace vmx::hostemu
