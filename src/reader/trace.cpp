// The field trace of the reader link: one line per frame and per open of the port, secrets masked.

#include "reader/trace.h"

#include "library/bytes.h"
#include "library/console.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool configured = false;
bool targetOpen = false;

// A file target: its path and the path it rotates to, its size so far and
// its limit.
bool toFile = false;
char filePath[kTracePathCapacity];
char rotatedPath[kTracePathCapacity];
uint64_t fileBytes = 0;
uint64_t fileLimit = kTraceDefaultFileBytes;

// One line as it is written: a timestamp, then a frame's bytes (3
// characters each) and a note, or another link's text. It is wiped once
// written.
char line[kTraceLineCapacity];

void closeTarget()
{
    if (targetOpen) {
        traceTargetClose();
    }
    targetOpen = false;
    toFile = false;
}

bool ready()
{
    if (!configured) {
        traceReconfigure();
    }
    return targetOpen;
}

// The file so far becomes the ".1" file and the trace goes on in a new one.
// Should the rename fail, the file is started afresh instead: the bound on
// the disk it takes matters more than the oldest lines.
void rotate()
{
    traceTargetClose();
    bool renamed = traceTargetRename(filePath, rotatedPath);
    targetOpen = traceTargetOpenFile(filePath, !renamed, &fileBytes);
}

// Writes the line of length characters (its '\n' included) and counts it
// against the file's limit, whatever made it. A line that would take the
// file past the limit goes to a new file; one longer than the limit itself
// is cut to it, so the two files never hold more than twice the limit.
void writeLine(size_t length)
{
    const size_t made = length;
    if (toFile && length > fileLimit) {
        length = static_cast<size_t>(fileLimit);
        line[length - 1] = '\n';
    }
    if (toFile && fileBytes > 0 && fileBytes + length > fileLimit) {
        rotate();
    }
    if (targetOpen) {
        traceTargetWrite(line, length);
        fileBytes += length;
    }
    wipeBytes(line, made);
}

// "<ms> <direction>": the length of the text in line.
size_t startLine(const char *direction)
{
    int used = std::snprintf(line, sizeof line, "%lu %s", static_cast<unsigned long>(getTicks()), direction);
    return used > 0 ? static_cast<size_t>(used) : 0;
}

// Adds text, put through format (one %s), to the line after length
// characters; the new length.
size_t appendText(size_t length, const char *format, const char *text)
{
    if (length >= sizeof line) {
        return length;
    }
    int used = std::snprintf(line + length, sizeof line - length, format, text);
    return used > 0 ? length + static_cast<size_t>(used) : length;
}

void endLine(size_t length)
{
    if (length >= sizeof line) {
        length = sizeof line - 1;
    }
    line[length++] = '\n';
    writeLine(length);
}

// One line: bytes in hex, those of the mask as "**", then a note.
void emit(const char *direction, std::span<const uint8_t> frame, TraceMask mask, const char *note)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    size_t length = startLine(direction);
    for (size_t index = 0; index < frame.size() && length + 4 < sizeof line; ++index) {
        bool masked =
            (index >= mask.from && index < mask.to) || (mask.checkByte && index + 1 == frame.size());
        line[length++] = ' ';
        line[length++] = masked ? '*' : kHex[frame[index] >> 4];
        line[length++] = masked ? '*' : kHex[frame[index] & 0x0F];
    }
    if (note != nullptr) {
        length = appendText(length, " [%s]", note);
    }
    endLine(length);
}

bool openFile(const char *path)
{
    size_t pathLength = std::strlen(path);
    if (pathLength + 3 > kTracePathCapacity) {
        return false;  // no room for the ".1" path
    }
    std::memcpy(filePath, path, pathLength + 1);
    std::memcpy(rotatedPath, path, pathLength);
    std::memcpy(rotatedPath + pathLength, ".1", 3);
    fileLimit = traceFileLimit(std::getenv("VELMORANDIX_TRACE_MAX_BYTES"));
    toFile = traceTargetOpenFile(filePath, false, &fileBytes);
    return toFile;
}

}  // namespace

uint64_t traceFileLimit(const char *text)
{
    if (text == nullptr || text[0] == '\0') {
        return kTraceDefaultFileBytes;
    }
    uint64_t value = 0;
    for (const char *digit = text; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9' || value > (UINT64_MAX - 9) / 10) {
            return kTraceDefaultFileBytes;
        }
        value = value * 10 + static_cast<uint64_t>(*digit - '0');
    }
    return value < kTraceMinFileBytes ? kTraceMinFileBytes : value;
}

void traceReconfigure()
{
    closeTarget();
    configured = true;

    const char *target = std::getenv("VELMORANDIX_TRACE");
    if (target == nullptr || target[0] == '\0') {
        return;
    }
    targetOpen = std::strcmp(target, "stderr") == 0 ? traceTargetOpenStandardError() : openFile(target);
}

void traceClose()
{
    closeTarget();
    configured = true;  // until the next port open reads the setting again
}

void tracePort(const char *text)
{
    if (!ready()) {
        return;
    }
    endLine(appendText(startLine("PORT"), " %s", text));
}

void traceTransmit(std::span<const uint8_t> frame, uint16_t written, TraceMask secret)
{
    if (!ready()) {
        return;
    }
    char note[24];
    bool complete = written == frame.size();
    if (!complete) {
        std::snprintf(note, sizeof note, "written %u", static_cast<unsigned>(written));
    }
    emit("TX", frame, secret, complete ? nullptr : note);
}

void traceReceive(std::span<const uint8_t> frame, uint8_t linkStatus, TraceMask secret, const char *note)
{
    if (!ready()) {
        return;
    }
    char statusNote[24];
    if (linkStatus != 0) {
        std::snprintf(statusNote, sizeof statusNote, "status %u", static_cast<unsigned>(linkStatus));
        note = statusNote;
    }
    emit("RX", frame, secret, note);
}

void traceLine(const char *text)
{
    if (!ready()) {
        return;
    }
    endLine(appendText(startLine(""), "%s", text));
}
