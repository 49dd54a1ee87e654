// A field trace played back as the reader: the trace's lines read, each
// request held against the one recorded, the recorded answers sent.
#include "trace_replay.h"

#include "program_args.h"
#include "reader_board.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace vmx::emu {

namespace {

// What stands in for a byte the trace kept out: any value passes, since the
// check bytes over it are computed anew.
constexpr uint8_t kMadeUpByte = 0x00;
// The library's status for a frame whose CRC did not match (its link codes).
constexpr uint8_t kBadCrcStatus = 6;
constexpr size_t kResponseHeaderBytes = 5;  // STX, length, header byte, status
constexpr uint8_t kModuleExchangeCommand = 5;
constexpr uint8_t kModuleSlot = 0;
// A request the library writes at once; one that stalls this long is taken
// as it stands.
constexpr int kInterByteTimeoutMs = 500;
constexpr int kWriteTimeoutMs = 1000;
// A late answer is held no longer than this after its request, whatever the
// timestamps say (a trace edited by hand, a clock that jumped).
constexpr uint32_t kLongestLateDelayMs = 10000;

bool hexDigit(char c, uint8_t &value) {
    if (c >= '0' && c <= '9')
        value = uint8_t(c - '0');
    else if (c >= 'A' && c <= 'F')
        value = uint8_t(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
        value = uint8_t(c - 'a' + 10);
    else
        return false;
    return true;
}

bool tracedByte(const std::string &word, TracedByte &byte) {
    if (word == "**") {
        byte = {0, true};
        return true;
    }
    uint8_t high = 0, low = 0;
    if (word.size() != 2 || !hexDigit(word[0], high) || !hexDigit(word[1], low)) return false;
    byte = {uint8_t(high << 4 | low), false};
    return true;
}

bool failLine(std::string *error, int lineNumber, const std::string &why) {
    if (error) *error = "line " + std::to_string(lineNumber) + ": " + why;
    return false;
}

// A frame's line after its direction: bytes, then an optional "[note]".
bool frameWords(std::istringstream &words, int lineNumber, std::vector<TracedByte> &bytes, std::string &note,
                std::string *error) {
    std::string word;
    while (words >> word) {
        if (word[0] == '[') {
            std::string rest;
            std::getline(words, rest);
            note = word + rest;
            if (note.back() != ']') return failLine(error, lineNumber, "a note not closed: " + note);
            note = note.substr(1, note.size() - 2);
            return true;
        }
        TracedByte byte;
        if (!tracedByte(word, byte)) return failLine(error, lineNumber, "not a byte: '" + word + "'");
        bytes.push_back(byte);
    }
    return true;
}

// "status N" or "written N": N, or false.
bool noteNumber(const std::string &note, const char *name, uint32_t &number) {
    const std::string prefix = std::string(name) + " ";
    return note.rfind(prefix, 0) == 0 && parseNumber(note.c_str() + prefix.size(), number);
}

bool takeTx(std::istringstream &words, int lineNumber, uint32_t atMs, std::vector<RecordedExchange> &trace,
            std::string *error) {
    RecordedExchange exchange;
    exchange.line = lineNumber;
    exchange.atMs = atMs;
    std::string note;
    if (!frameWords(words, lineNumber, exchange.request, note, error)) return false;
    if (exchange.request.empty()) return failLine(error, lineNumber, "a request without bytes");
    uint32_t written = 0;
    if (noteNumber(note, "written", written)) {
        // Only so much went out: that is what the line carried.
        if (written < exchange.request.size()) exchange.request.resize(written);
    } else if (!note.empty()) {
        return failLine(error, lineNumber, "an unknown note on a request: [" + note + "]");
    }
    trace.push_back(std::move(exchange));
    return true;
}

bool takeRx(std::istringstream &words, int lineNumber, uint32_t atMs, std::vector<RecordedExchange> &trace,
            std::string *error) {
    if (trace.empty()) return failLine(error, lineNumber, "an answer before any request");
    RecordedAnswer answer;
    answer.line = lineNumber;
    std::string note;
    if (!frameWords(words, lineNumber, answer.bytes, note, error)) return false;
    uint32_t status = 0;
    if (noteNumber(note, "status", status) && status > 0 && status <= 0xFF) {
        answer.linkStatus = uint8_t(status);
    } else if (note == "late") {
        answer.late = true;
        answer.delayMs = std::min(atMs - trace.back().atMs, kLongestLateDelayMs);
    } else if (!note.empty() && note != "stale" && note != "none") {
        return failLine(error, lineNumber, "an unknown note on an answer: [" + note + "]");
    }
    trace.back().answers.push_back(std::move(answer));
    return true;
}

// A request to the security module (command 5 to slot 0): its answer's
// data are one of the module's letter messages.
bool isModuleRequest(const std::vector<TracedByte> &request) {
    return request.size() > 4 && !request[3].masked && request[3].value == kModuleExchangeCommand &&
           !request[4].masked && request[4].value == kModuleSlot;
}

// The module's letter message in a response's data: L, letter, data, the
// XOR of the bytes before it.
void recomputeModuleChecksum(std::vector<uint8_t> &frame) {
    const size_t dataEnd = frame.size() - 1;  // the CRC
    if (dataEnd < kResponseHeaderBytes + 2) return;
    uint8_t *message = &frame[kResponseHeaderBytes];
    const size_t count = dataEnd - kResponseHeaderBytes;
    if (size_t(message[0]) + 1 != count) return;  // no letter message
    uint8_t checksum = 0;
    for (size_t i = 0; i < message[0]; ++i) checksum ^= message[i];
    message[message[0]] = checksum;
}

// Takes the request at the front of pending (which starts at an STX) into
// received once it is whole, or once it cannot be: a length out of range,
// or a request that stalled (the trace says "written N"), is everything
// there is.
bool takeRequest(std::vector<uint8_t> &pending, bool stalled, std::vector<uint8_t> &received) {
    if (pending.empty()) return false;
    RequestFrame frame;
    size_t frameSize = 0;
    const FrameCheck check = parseRequestFrame(pending, frame, frameSize);
    if (check == FrameCheck::Incomplete && !stalled) return false;
    if (check == FrameCheck::BadLength || check == FrameCheck::Incomplete) frameSize = pending.size();
    received.assign(pending.begin(), pending.begin() + long(frameSize));
    pending.erase(pending.begin(), pending.begin() + long(frameSize));
    return true;
}

// The bytes received, those where the recorded ones are masked masked too:
// what the trace keeps out (a password typed, a key) stays out of the
// report.
std::vector<TracedByte> maskedLike(const std::vector<TracedByte> &recorded,
                                   const std::vector<uint8_t> &received) {
    std::vector<TracedByte> shown;
    for (size_t i = 0; i < received.size(); ++i)
        shown.push_back({received[i], i < recorded.size() && recorded[i].masked});
    return shown;
}

}  // namespace

bool parseTrace(const std::string &text, FieldTrace &trace, std::string *error) {
    trace = FieldTrace{};
    std::istringstream lines(text);
    std::string lineText;
    for (int lineNumber = 1; std::getline(lines, lineText); ++lineNumber) {
        if (!lineText.empty() && lineText.back() == '\r') lineText.pop_back();  // a trace mailed as text
        std::istringstream words(lineText);
        std::string stamp, direction;
        if (!(words >> stamp >> direction)) continue;
        const bool host = direction == "HTX" || direction == "HRX";
        const bool sent = direction == "TX" || direction == "HTX";
        if (!host && !sent && direction != "RX") continue;  // the port's lines
        uint32_t atMs = 0;
        if (!parseNumber(stamp.c_str(), atMs)) return failLine(error, lineNumber, "no timestamp");
        std::vector<RecordedExchange> &exchanges = host ? trace.host : trace.reader;
        if (!(sent ? takeTx : takeRx)(words, lineNumber, atMs, exchanges, error)) return false;
    }
    return true;
}

bool loadTrace(const std::string &path, FieldTrace &trace, std::string *error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (error) *error = "cannot read the trace " + path;
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (!parseTrace(text.str(), trace, error)) {
        if (error) *error = path + ": " + *error;
        return false;
    }
    return true;
}

bool shownBytesMatch(const std::vector<TracedByte> &recorded, const std::vector<uint8_t> &received) {
    if (recorded.size() != received.size()) return false;
    for (size_t i = 0; i < recorded.size(); ++i)
        if (!recorded[i].masked && recorded[i].value != received[i]) return false;
    return true;
}

std::vector<uint8_t> madeUpBytes(const std::vector<TracedByte> &recorded) {
    std::vector<uint8_t> bytes;
    for (const TracedByte &byte : recorded) bytes.push_back(byte.masked ? kMadeUpByte : byte.value);
    return bytes;
}

bool requestMatches(const std::vector<TracedByte> &recorded, const std::vector<uint8_t> &received) {
    if (!shownBytesMatch(recorded, received)) return false;
    const bool masked =
        std::any_of(recorded.begin(), recorded.end(), [](const TracedByte &byte) { return byte.masked; });
    if (!masked) return true;
    RequestFrame frame;
    size_t frameSize = 0;
    return parseRequestFrame(received, frame, frameSize) == FrameCheck::Complete &&
           frameSize == received.size();
}

std::vector<uint8_t> answerBytes(const RecordedAnswer &answer, const std::vector<TracedByte> &request) {
    std::vector<uint8_t> bytes = madeUpBytes(answer.bytes);
    const bool madeUp = std::any_of(answer.bytes.begin(), answer.bytes.end(),
                                    [](const TracedByte &byte) { return byte.masked; });
    // Only a whole frame has check bytes to compute; a reception that broke
    // off is sent as far as it came.
    const bool whole = answer.linkStatus == 0 || answer.linkStatus == kBadCrcStatus;
    if (!madeUp || !whole || bytes.size() <= kResponseHeaderBytes) return bytes;
    if (isModuleRequest(request)) recomputeModuleChecksum(bytes);
    const uint8_t crc = crc8Update(std::span<const uint8_t>(bytes.data() + 1, bytes.size() - 2), 0xFF);
    bytes.back() = answer.linkStatus == kBadCrcStatus ? uint8_t(~crc) : crc;
    return bytes;
}

std::string tracedText(const std::vector<TracedByte> &bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (const TracedByte &byte : bytes) {
        if (!text.empty()) text += ' ';
        text += byte.masked ? '*' : kHex[byte.value >> 4];
        text += byte.masked ? '*' : kHex[byte.value & 0x0F];
    }
    return text;
}

std::string hexText(const std::vector<uint8_t> &bytes) {
    std::vector<TracedByte> shown;
    for (uint8_t byte : bytes) shown.push_back({byte, false});
    return tracedText(shown);
}

void reportDiffering(FILE *report, const char *program, const char *what, const RecordedExchange &expected,
                     const std::vector<uint8_t> &received) {
    std::fprintf(report,
                 "%s: replay: the %s differs from the trace's at line %d\n"
                 "  trace:    %s\n"
                 "  received: %s\n",
                 program, what, expected.line, tracedText(expected.request).c_str(),
                 tracedText(maskedLike(expected.request, received)).c_str());
}

void reportRanOut(FILE *report, const char *program, const std::vector<RecordedExchange> &trace,
                  const std::vector<uint8_t> &received) {
    if (trace.empty())
        std::fprintf(report, "%s: replay: the trace holds no request; received: %s\n", program,
                     hexText(received).c_str());
    else
        std::fprintf(report,
                     "%s: replay: the trace ran out (%zu requests, the last at line %d); received: %s\n",
                     program, trace.size(), trace.back().line, hexText(received).c_str());
}

ReplayEnd serveReplay(PseudoTerminal &line, const std::vector<RecordedExchange> &trace, FILE *report,
                      size_t &exchangesDone) {
    exchangesDone = 0;
    std::vector<uint8_t> pending;
    uint8_t chunk[512];
    bool stalled = false;
    for (;;) {
        pending.erase(pending.begin(), std::find(pending.begin(), pending.end(), kStx));  // noise
        std::vector<uint8_t> received;
        if (takeRequest(pending, stalled, received)) {
            const uint64_t arrivalNs = monotonicNs();
            if (exchangesDone == trace.size()) {
                reportRanOut(report, "vmx-reader-emu", trace, received);
                return ReplayEnd::RanOut;
            }
            const RecordedExchange &expected = trace[exchangesDone];
            if (!requestMatches(expected.request, received)) {
                reportDiffering(report, "vmx-reader-emu", "request", expected, received);
                return ReplayEnd::Differed;
            }
            for (const RecordedAnswer &answer : expected.answers) {
                if (answer.late) {
                    const uint64_t dueNs = arrivalNs + uint64_t(answer.delayMs) * 1000000u;
                    const uint64_t now = monotonicNs();
                    if (now < dueNs && !waitMs(line, int((dueNs - now) / 1000000u)))
                        return ReplayEnd::Stopped;
                }
                const std::vector<uint8_t> bytes = answerBytes(answer, expected.request);
                if (!bytes.empty()) writeLine(line, bytes.data(), bytes.size(), kWriteTimeoutMs);
            }
            ++exchangesDone;
            continue;
        }

        const int timeout = pending.empty() ? -1 : kInterByteTimeoutMs;
        size_t got = 0;
        const LineRead r = readLine(line, chunk, sizeof chunk, timeout, got);
        if (r == LineRead::Woken) return ReplayEnd::Stopped;
        stalled = r == LineRead::Timeout && !pending.empty();
        if (r == LineRead::Data) pending.insert(pending.end(), chunk, chunk + got);
    }
}

}  // namespace vmx::emu
