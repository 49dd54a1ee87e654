// The terminal's display and clock as this edition has them: the display is
// the process console (standard output, flushed as written) and the clock a
// 32-bit millisecond tick.
//
// The console shows the display in one of two ways. As lines (the library's
// own way, for the host programs that load it): every message and line is
// printed as it comes, "\n" first. As a panel (the terminal's way, see
// useDisplayPanel): the display's rows stay put.
#pragma once

#include <cstdint>

// Prints "\n%s %s" (on the panel: the first row, the second row blanked),
// then pauses for the low 16 bits of pauseMs (skipped when
// VELMORANDIX_NO_PAUSE=1; the pause asked for is still recorded). Returns 0.
uint8_t showMessage(const char *first, const char *second, uint32_t pauseMs);

// A fixed pause that only gives the operator time to read what is shown
// (a receipt, a host text): skipped like showMessage's when
// VELMORANDIX_NO_PAUSE=1. Protocol waits and pacing use sleepMs.
void operatorPause(uint32_t milliseconds);

// Prints "\n%s"; row and column are accepted and ignored (on the panel, the
// row says which of the two display rows the text takes: 2, or else 1).
// Returns the number of characters printed.
int showLine(int row, int column, const char *text);

// The idle screen's time line: on the panel, the row above the two display
// rows. Out of a terminal the clock alone is no change, so a file is not
// filled with the same screen every second. Printed as showLine prints.
void showClockLine(const char *text);
// Blanks the time line, for a screen that takes over the display without
// clearing it (the host's menu): a clock that no longer runs is not left
// standing.
void hideClockLine();

// Prints text as it stands (a receipt, the link's own lines, a low-level
// trace such as "nao conseguiu ler"). On the panel such text goes below the
// display rows and stays; the rows are drawn afresh below it.
void consolePrint(const char *text);

// Clears the console and homes the cursor; non-zero on success. On the
// panel out of a terminal nothing is written: the next rows start a screen.
int clearScreen();

// The terminal's display: from now on the console is a panel of three rows
// (the time line and the two display rows). On a terminal the rows are
// redrawn in place, so an idle screen does not scroll and an entry echoes
// where it stands; to a file or a pipe a row is written only when its text
// changes.
void useDisplayPanel();

// Milliseconds since an arbitrary start, 32-bit, wrapping.
uint32_t getTicks();
uint8_t sleepMs(uint32_t milliseconds);
uint8_t yieldProcessor();

// The local wall-clock time (GetLocalTime on Windows, localtime_r on POSIX).
struct LocalTime {
    uint16_t year;  // four digits
    uint8_t month;  // 1..12
    uint8_t day;    // 1..31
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
