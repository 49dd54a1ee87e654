// The console half that both platforms share: operator messages, lines and
// traces go to standard output and are flushed at once, so an operator sees a
// message during its pause and a host program's log holds it even if the
// process dies next.
#include "library/console.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

uint16_t lastPauseMs = 0;

// Automated runs (tests, integrations) skip the operator's reading time; the
// protocol's own waits are not affected.
bool pausesSkipped()
{
    const char *value = std::getenv("VELMORANDIX_NO_PAUSE");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

} // namespace

uint8_t showMessage(const char *first, const char *second, uint32_t pauseMs)
{
    std::printf("\n%s %s", first, second);
    std::fflush(stdout);
    // The terminal's display routine takes a 16-bit pause.
    lastPauseMs = static_cast<uint16_t>(pauseMs);
    if (!pausesSkipped()) {
        sleepMs(lastPauseMs);
    }
    return 0;
}

void operatorPause(uint32_t milliseconds)
{
    if (!pausesSkipped()) {
        sleepMs(milliseconds);
    }
}

int showLine(int /*row*/, int /*column*/, const char *text)
{
    int printed = std::printf("\n%s", text);
    std::fflush(stdout);
    return printed;
}

void consolePrint(const char *text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

uint16_t lastMessagePauseMs()
{
    return lastPauseMs;
}

void beginDisplayTask() {}
void endDisplayTask() {}
void setDisplayMode(int /*flag*/) {}
int pollDisplayEvent() { return 0; }

// There is no modem on a PC: a start-up that asks for the modem link stops.
uint8_t connectModem(const char * /*accessPointName*/) { return 98; }

void refreshDisplay() {}
