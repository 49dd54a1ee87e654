// The terminal's display and clock as this edition has them: the display is
// the process console (standard output, flushed as written) and the clock a
// 32-bit millisecond tick.
#pragma once

#include <cstdint>

// Prints "\n%s %s", then pauses for the low 16 bits of pauseMs (skipped when
// VELMORANDIX_NO_PAUSE=1; the pause asked for is still recorded). Returns 0.
uint8_t showMessage(const char *first, const char *second, uint32_t pauseMs);

// A fixed pause that only gives the operator time to read what is shown
// (a receipt, a host text): skipped like showMessage's when
// VELMORANDIX_NO_PAUSE=1. Protocol waits and pacing use sleepMs.
void operatorPause(uint32_t milliseconds);

// Prints "\n%s"; row and column are accepted and ignored. Returns the number
// of characters printed.
int showLine(int row, int column, const char *text);

// Prints text as it stands (a low-level trace such as "nao conseguiu ler").
void consolePrint(const char *text);

// Clears the console and homes the cursor; non-zero on success.
int clearScreen();

// Milliseconds since an arbitrary start, 32-bit, wrapping.
uint32_t getTicks();
uint8_t sleepMs(uint32_t milliseconds);
uint8_t yieldProcessor();

// The local wall-clock time (GetLocalTime on Windows, localtime_r on POSIX).
struct LocalTime {
    uint16_t year;    // four digits
    uint8_t month;    // 1..12
    uint8_t day;      // 1..31
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
};
void readLocalTime(LocalTime &now);

// The pause that the last showMessage asked for, in ms (after the 16-bit
// cut), whether or not it was skipped.
uint16_t lastMessagePauseMs();

// Operations of the terminal's own display that do nothing on a PC console.
void beginDisplayTask();
void endDisplayTask();
void setDisplayMode(int flag);
int pollDisplayEvent();
uint8_t connectModem(const char *accessPointName);
void refreshDisplay();
