// The console's clock for the fuzz targets: virtual milliseconds that move
// only when the library sleeps or a read waits out its time-out, so the
// one-second pauses of start-up and every response deadline cost nothing and
// a run gives the same result each time. The display itself is the real one
// (console.cpp), on a console that is no terminal.
#include "fuzz_line.h"

#include "library/console.h"
#include "library/console_edge.h"

namespace {

uint32_t virtualNowMs = 0;

}  // namespace

namespace fuzz_line {

uint32_t nowMs()
{
    return virtualNowMs;
}

void advanceClockMs(uint32_t milliseconds)
{
    virtualNowMs += milliseconds;  // wraps like the real tick
}

}  // namespace fuzz_line

bool consoleIsTerminal()
{
    return false;
}

int consoleColumns()
{
    return 0;
}

void consoleCursorUp(int) {}
void consoleCursorDown(int) {}
void consoleCursorToColumn(int) {}
void consoleEraseToLineEnd() {}
void consoleEraseLine() {}

int consoleClear()
{
    return 1;
}

uint32_t getTicks()
{
    return virtualNowMs;
}

uint8_t sleepMs(uint32_t milliseconds)
{
    fuzz_line::advanceClockMs(milliseconds);
    return 0;
}

uint8_t yieldProcessor()
{
    return 0;
}

// The wall clock stands still at one moment, so a run does not depend on
// when it is made.
void readLocalTime(LocalTime &now)
{
    now = LocalTime{2007, 3, 15, 9, 5, 7};
}
