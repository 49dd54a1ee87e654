// The keypad thread on Windows: console characters read without echo with
// _getch, on a thread of its own. _getch leaves the console's mode as it
// found it, so there is nothing to restore at exit.
#include "terminal/keypad.h"

#define WIN32_LEAN_AND_MEAN
#include <conio.h>
#include <windows.h>

namespace {

// _getch blocks until a key comes; it has no wait of its own to honour.
int readConsoleChar(int /*waitMs*/)
{
    int character = _getch();
    return character < 0 ? kConsoleEnd : character;
}

DWORD WINAPI keypadThread(LPVOID)
{
    KeyDecoder decoder;
    for (;;) {
        int key = decodeConsoleKey(readConsoleChar, decoder);
        if (key == kConsoleEnd) {
            keypadDeliverEnd();
            return 0;
        }
        if (key != kNoKey) {
            keypadDeliver(static_cast<uint8_t>(key));
        }
    }
}

} // namespace

void keypadPlatformStart()
{
    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, keypadThread, nullptr, 0, &threadId);
    if (thread == nullptr) {
        keypadDeliverEnd();  // no keys will come: say so rather than wait
        return;
    }
    CloseHandle(thread);  // it runs for the life of the process
}
