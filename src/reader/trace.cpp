#include "reader/trace.h"

#include "library/console.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool configured = false;
bool targetOpen = false;

// Timestamp, direction, 3 characters per byte of the largest frame, a note.
char line[1024];

void closeTarget()
{
    if (targetOpen) {
        traceTargetClose();
    }
    targetOpen = false;
}

bool ready()
{
    if (!configured) {
        traceReconfigure();
    }
    return targetOpen;
}

// One line: bytes in hex, those of the mask as "**", then a note.
void emit(const char *direction, std::span<const uint8_t> frame, TraceMask mask,
          const char *note)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    int used = std::snprintf(line, sizeof line, "%lu %s",
                             static_cast<unsigned long>(getTicks()), direction);
    size_t length = used > 0 ? static_cast<size_t>(used) : 0;
    for (size_t index = 0; index < frame.size() && length + 4 < sizeof line; ++index) {
        bool masked = index >= mask.from && index < mask.to;
        line[length++] = ' ';
        line[length++] = masked ? '*' : kHex[frame[index] >> 4];
        line[length++] = masked ? '*' : kHex[frame[index] & 0x0F];
    }
    if (note != nullptr && length < sizeof line) {
        used = std::snprintf(line + length, sizeof line - length, " [%s]", note);
        if (used > 0) {
            length += static_cast<size_t>(used);
        }
    }
    if (length >= sizeof line) {
        length = sizeof line - 1;
    }
    line[length++] = '\n';
    traceTargetWrite(line, length);
}

} // namespace

void traceReconfigure()
{
    closeTarget();
    configured = true;

    const char *target = std::getenv("VELMORANDIX_TRACE");
    if (target == nullptr || target[0] == '\0') {
        return;
    }
    targetOpen = std::strcmp(target, "stderr") == 0 ? traceTargetOpenStandardError()
                                                   : traceTargetOpenFile(target);
}

void traceClose()
{
    closeTarget();
    configured = true;  // until the next port open reads the setting again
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

void traceReceive(std::span<const uint8_t> frame, uint8_t linkStatus, TraceMask secret,
                  const char *note)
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
    // The text may be longer than a frame's line (a host message): it is
    // written as it stands, behind its timestamp.
    const int used = std::snprintf(line, sizeof line, "%lu ", static_cast<unsigned long>(getTicks()));
    if (used > 0) {
        traceTargetWrite(line, static_cast<size_t>(used));
    }
    traceTargetWrite(text, std::strlen(text));
    traceTargetWrite("\n", 1);
}
