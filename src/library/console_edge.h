// What the console's panel needs of the platform (console_posix.cpp /
// console_win32.cpp): whether standard output is a terminal, its width, and
// cursor moves and erases that keep the column. Output written with printf
// before a call is on the screen before the call acts.
#pragma once

// True when standard output is a terminal (a console on Windows), not a
// file or a pipe.
bool consoleIsTerminal();
// The terminal's width in columns; 0 when it cannot be told.
int consoleColumns();
// The cursor up or down by rows, in its column; never past the screen's
// edge, and never scrolling.
void consoleCursorUp(int rows);
void consoleCursorDown(int rows);
// The cursor to a column of its line (0 the first).
void consoleCursorToColumn(int column);
// Erases from the cursor to the end of its line, or the whole line; the
// cursor stays where it is.
void consoleEraseToLineEnd();
void consoleEraseLine();
// Clears the whole screen and homes the cursor; non-zero on success.
int consoleClear();
