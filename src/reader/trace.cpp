#include "reader/trace.h"

#include "library/console.h"
#include "reader/commands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kStandardError = 2;
// Where a module request's letter sits in a command 5 request frame:
// STX, length (2), command, slot, time-out (2), message length, letter.
constexpr uint16_t kModuleLetterOffset = 8;
// Where the key sits in the module's answer to 'G', as a response frame:
// STX, length (2), header, status, then the answer, key at its offset 2.
constexpr uint16_t kAnswerKeyOffset = 5 + kModuleAnswerDataOffset;
// Data of a request frame start after STX, length and command; its last
// byte is the CRC.
constexpr uint16_t kRequestDataOffset = 4;

bool configured = false;
int traceFd = -1;
bool traceFdOwned = false;
// The response to a 'G' request carries a key; set by each request.
bool answerCarriesKey = false;

// Timestamp, direction, 3 characters per byte of the largest frame, a note.
char line[1024];

void writeAll(const char *text, size_t length)
{
    while (length > 0) {
        ssize_t result = write(traceFd, text, length);
        if (result <= 0) {
            return;  // a trace must never disturb the exchange
        }
        text += result;
        length -= static_cast<size_t>(result);
    }
}

bool ready()
{
    if (!configured) {
        traceReconfigure();
    }
    return traceFd >= 0;
}

// One line: bytes in hex, those in [maskFrom, maskTo) as "**", then a note.
void emit(const char *direction, std::span<const uint8_t> frame, size_t maskFrom, size_t maskTo,
          const char *note, unsigned noteValue)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    int used = std::snprintf(line, sizeof line, "%lu %s",
                             static_cast<unsigned long>(getTicks()), direction);
    size_t length = used > 0 ? static_cast<size_t>(used) : 0;
    for (size_t index = 0; index < frame.size() && length + 4 < sizeof line; ++index) {
        bool masked = index >= maskFrom && index < maskTo;
        line[length++] = ' ';
        line[length++] = masked ? '*' : kHex[frame[index] >> 4];
        line[length++] = masked ? '*' : kHex[frame[index] & 0x0F];
    }
    if (note != nullptr && length < sizeof line) {
        used = std::snprintf(line + length, sizeof line - length, " [%s %u]", note, noteValue);
        if (used > 0) {
            length += static_cast<size_t>(used);
        }
    }
    if (length >= sizeof line) {
        length = sizeof line - 1;
    }
    line[length++] = '\n';
    writeAll(line, length);
}

} // namespace

void traceReconfigure()
{
    if (traceFdOwned) {
        close(traceFd);
    }
    traceFd = -1;
    traceFdOwned = false;
    configured = true;

    const char *target = std::getenv("VELMORANDIX_TRACE");
    if (target == nullptr || target[0] == '\0') {
        return;
    }
    if (std::strcmp(target, "stderr") == 0) {
        traceFd = kStandardError;
        return;
    }
    traceFd = open(target, O_WRONLY | O_CREAT | O_APPEND, 0644);
    traceFdOwned = traceFd >= 0;
}

void traceTransmit(std::span<const uint8_t> frame, uint16_t written)
{
    uint8_t command = frame.size() > 3 ? frame[3] : 0;
    answerCarriesKey = command == kCommandModuleExchange && frame.size() > kModuleLetterOffset &&
                       frame[kModuleLetterOffset] == 'G';
    if (!ready()) {
        return;
    }
    size_t maskFrom = 0;
    size_t maskTo = 0;
    if (command == kCommandLoadKey && frame.size() > kRequestDataOffset) {
        maskFrom = kRequestDataOffset;
        maskTo = frame.size() - 1;  // everything but the CRC
    }
    bool complete = written == frame.size();
    emit("TX", frame, maskFrom, maskTo, complete ? nullptr : "written", written);
}

void traceReceive(std::span<const uint8_t> frame, uint8_t linkStatus)
{
    if (!ready()) {
        return;
    }
    size_t maskFrom = 0;
    size_t maskTo = 0;
    if (answerCarriesKey) {
        maskFrom = kAnswerKeyOffset;
        maskTo = kAnswerKeyOffset + kCardKeyLength;
    }
    emit("RX", frame, maskFrom, maskTo, linkStatus != 0 ? "status" : nullptr, linkStatus);
}

void traceLine(const char *text)
{
    if (!ready()) {
        return;
    }
    // The text may be longer than a frame's line (a host message): it is
    // written as it stands, behind its timestamp.
    const int used = std::snprintf(line, sizeof line, "%lu ", static_cast<unsigned long>(getTicks()));
    if (used > 0) {
        writeAll(line, static_cast<size_t>(used));
    }
    writeAll(text, std::strlen(text));
    writeAll("\n", 1);
}
