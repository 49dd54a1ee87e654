// The keypad thread on Windows: console characters read without echo with
// _getch, on a thread of its own. _getch leaves the console's mode as it
// found it, so there is nothing to restore at exit.
#include "terminal/keypad.h"

#define WIN32_LEAN_AND_MEAN
#include <conio.h>
#include <windows.h>

namespace {

// The key arrival event: auto-reset, so a wait takes the signal it wakes on.
HANDLE arrivalEvent()
{
    static HANDLE event = nullptr;
    if (event == nullptr) {
        HANDLE made = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        // The keypad thread and the main thread may both ask first.
        if (InterlockedCompareExchangePointer(&event, made, nullptr) != nullptr) {
            CloseHandle(made);
        }
    }
    return event;
}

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

}  // namespace

void keyArrivalSignal()
{
    SetEvent(arrivalEvent());
}

void keyArrivalWait(uint32_t limitMs)
{
    HANDLE event = arrivalEvent();
    if (event == nullptr) {
        Sleep(limitMs < 10 ? limitMs : 10);  // no event to be had: look again soon
        return;
    }
    WaitForSingleObject(event, limitMs);
}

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
