// Console and clock primitives on POSIX: an ANSI terminal and the monotonic
// clock.
#include "library/console.h"
#include "library/console_edge.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

void printSequence(const char *format, int rows)
{
    if (rows > 0) {
        std::printf(format, rows);
    }
}

}  // namespace

bool consoleIsTerminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

int consoleColumns()
{
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

// CUU and CUD stop at the screen's edge and keep the column.
void consoleCursorUp(int rows)
{
    printSequence("\x1b[%dA", rows);
}

void consoleCursorDown(int rows)
{
    printSequence("\x1b[%dB", rows);
}

void consoleCursorToColumn(int column)
{
    std::fputs("\r", stdout);
    printSequence("\x1b[%dC", column);
}

void consoleEraseToLineEnd()
{
    std::fputs("\x1b[K", stdout);
}

void consoleEraseLine()
{
    std::fputs("\x1b[2K", stdout);
}

int consoleClear()
{
    // Erase the whole screen, then home the cursor.
    bool written = std::fputs("\x1b[2J\x1b[H", stdout) >= 0;
    bool flushed = std::fflush(stdout) == 0;
    return written && flushed ? 1 : 0;
}

uint32_t getTicks()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t milliseconds =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(milliseconds);  // wraps like the Windows tick
}

uint8_t sleepMs(uint32_t milliseconds)
{
    timespec remaining{};
    remaining.tv_sec = static_cast<time_t>(milliseconds / 1000u);
    remaining.tv_nsec = static_cast<long>(milliseconds % 1000u) * 1000000L;
    // A signal must not cut a protocol wait short.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
    return 0;
}

uint8_t yieldProcessor()
{
    sched_yield();
    return 0;
}

void readLocalTime(LocalTime &now)
{
    std::time_t seconds = std::time(nullptr);
    std::tm local{};
    localtime_r(&seconds, &local);
    now.year = static_cast<uint16_t>(local.tm_year + 1900);
    now.month = static_cast<uint8_t>(local.tm_mon + 1);
    now.day = static_cast<uint8_t>(local.tm_mday);
    now.hour = static_cast<uint8_t>(local.tm_hour);
    now.minute = static_cast<uint8_t>(local.tm_min);
    now.second = static_cast<uint8_t>(local.tm_sec);
}
