// Console and clock services on Windows: the console screen buffer of the
// standard output, the system tick count and Sleep.
#include "library/console.h"
#include "library/console_edge.h"

#include <cstdio>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// The console of standard output with what the C runtime still holds for it
// written out first, so that a cursor move acts after the text before it.
bool consoleAtHand(HANDLE &output, CONSOLE_SCREEN_BUFFER_INFO &info)
{
    std::fflush(stdout);
    output = GetStdHandle(STD_OUTPUT_HANDLE);
    return output != INVALID_HANDLE_VALUE && output != nullptr && GetConsoleScreenBufferInfo(output, &info);
}

void moveCursorBy(int rows)
{
    HANDLE output;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!consoleAtHand(output, info)) {
        return;
    }
    int row = info.dwCursorPosition.Y + rows;
    if (row < 0) {
        row = 0;
    }
    if (row >= info.dwSize.Y) {
        row = info.dwSize.Y - 1;
    }
    COORD position = info.dwCursorPosition;
    position.Y = static_cast<SHORT>(row);
    SetConsoleCursorPosition(output, position);
}

// Blanks the cursor's line, from the cursor or the whole of it, in the
// colours in force; the cursor does not move.
void blankLineFrom(bool wholeLine)
{
    HANDLE output;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!consoleAtHand(output, info)) {
        return;
    }
    COORD start = info.dwCursorPosition;
    if (wholeLine) {
        start.X = 0;
    }
    const DWORD cells = static_cast<DWORD>(info.dwSize.X - start.X);
    DWORD filled = 0;
    FillConsoleOutputCharacterA(output, ' ', cells, start, &filled);
    FillConsoleOutputAttribute(output, info.wAttributes, cells, start, &filled);
}

}  // namespace

bool consoleIsTerminal()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

int consoleColumns()
{
    HANDLE output;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!consoleAtHand(output, info)) {
        return 0;
    }
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void consoleCursorUp(int rows)
{
    moveCursorBy(-rows);
}

void consoleCursorDown(int rows)
{
    moveCursorBy(rows);
}

void consoleCursorToColumn(int column)
{
    HANDLE output;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!consoleAtHand(output, info)) {
        return;
    }
    COORD position = info.dwCursorPosition;
    position.X = static_cast<SHORT>(column < info.dwSize.X ? column : info.dwSize.X - 1);
    SetConsoleCursorPosition(output, position);
}

void consoleEraseToLineEnd()
{
    blankLineFrom(false);
}

void consoleEraseLine()
{
    blankLineFrom(true);
}

int consoleClear()
{
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == INVALID_HANDLE_VALUE || output == nullptr) {
        return 0;
    }
    // Fails when standard output is a file or a pipe: nothing to clear.
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(output, &info)) {
        return 0;
    }
    const COORD home{0, 0};
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    DWORD filled = 0;
    if (!FillConsoleOutputCharacterA(output, ' ', cells, home, &filled)) {
        return 0;
    }
    // The attributes are read again so that the cells take the colours in
    // force now, not those from before the fill.
    if (!GetConsoleScreenBufferInfo(output, &info)) {
        return 0;
    }
    if (!FillConsoleOutputAttribute(output, info.wAttributes, cells, home, &filled)) {
        return 0;
    }
    return SetConsoleCursorPosition(output, home) ? 1 : 0;
}

uint32_t getTicks()
{
    return GetTickCount();
}

uint8_t sleepMs(uint32_t milliseconds)
{
    Sleep(milliseconds);
    return 0;
}

uint8_t yieldProcessor()
{
    Sleep(0);
    return 0;
}

void readLocalTime(LocalTime &now)
{
    SYSTEMTIME local;
    GetLocalTime(&local);
    now.year = local.wYear;
    now.month = static_cast<uint8_t>(local.wMonth);
    now.day = static_cast<uint8_t>(local.wDay);
    now.hour = static_cast<uint8_t>(local.wHour);
    now.minute = static_cast<uint8_t>(local.wMinute);
    now.second = static_cast<uint8_t>(local.wSecond);
}
