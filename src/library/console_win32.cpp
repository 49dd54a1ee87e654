// Console and clock services on Windows: the console screen buffer of the
// standard output, the system tick count and Sleep.
#include "library/console.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int clearScreen()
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
