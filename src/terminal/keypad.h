// The keypad: the PC keyboard, read by a second thread (keypad_posix.cpp /
// keypad_win32.cpp) that hands keys to the main thread through a small
// lock-free queue, so a burst typed faster than the terminal polls arrives
// whole and in order.
#pragma once

#include <atomic>
#include <cstdint>

inline constexpr uint8_t kNoKey = 0xFF;
inline constexpr uint8_t kKeyBackspace = 8;
inline constexpr uint8_t kKeyEnter = 13;
inline constexpr uint8_t kKeyEscape = 27;
// Leaves a menu, or cancels a text entry.
inline constexpr uint8_t kKeyCancel = 't';

// How long readKey waits for a key.
inline constexpr uint32_t kKeyWaitMs = 500;

// The exit code of a terminal whose console input has ended (a closed pipe
// or file) while a screen waited for the operator.
inline constexpr int kExitConsoleInputEnded = 66;

// The next key, or kNoKey when none came within 500 ms (at once once the
// console input has ended). Starts the keypad thread on its first call.
uint8_t readKey();
// readKey for a screen that waits for the operator: once the console input
// has ended and no key is left, nobody can answer, so the terminal ends
// with kExitConsoleInputEnded rather than wait for ever.
uint8_t readOperatorKey();
// The next key, waiting without limit (ending the terminal as
// readOperatorKey does).
uint8_t waitKey();

// Where keys come from. Tests install a source of their own, which then
// stands for readKey whole: it returns the next key, or kNoKey for a wait in
// which no key came. nullptr puts back the keypad thread.
using KeySource = uint8_t (*)();
void setKeySource(KeySource source);

// True once the console input has ended (a closed pipe or file), so that no
// key will ever come again; never true while a test source is installed.
bool keypadInputEnded();

// Keys on their way from the keypad thread to the main thread: one producer,
// one consumer, no lock. The producer waits while the queue is full, so a key
// is never dropped (the console holds the rest meanwhile).
class KeyQueue {
public:
    static constexpr uint32_t kCapacity = 64;  // a power of two

    bool push(uint8_t key);  // false when full
    bool pop(uint8_t &key);  // false when empty

private:
    uint8_t keys_[kCapacity] = {};
    std::atomic<uint32_t> head_{0};  // next to read, written by the consumer
    std::atomic<uint32_t> tail_{0};  // next to write, written by the producer
};

// Takes the next key from the queue, waiting at most limitMs for one to be
// pushed (asleep: a push wakes it); kNoKey when none came or the input has
// ended.
uint8_t takeKeyWithin(KeyQueue &queue, uint32_t limitMs);

// The console's bytes turned into keys. The platform part reads the console
// through a ConsoleByteReader: it returns the next byte, kConsoleNoByte when
// none came within waitMs (waitMs < 0 waits without limit), or kConsoleEnd
// when the input has ended.
inline constexpr int kConsoleNoByte = -1;
inline constexpr int kConsoleEnd = -2;
using ConsoleByteReader = int (*)(int waitMs);

// A lone Esc is told from an escape sequence by this wait for the next byte:
// a terminal sends a sequence in one write, a person cannot type that fast.
inline constexpr int kEscapeSequenceWaitMs = 40;

struct KeyDecoder {
    bool afterCarriageReturn = false;  // an LF right behind a CR is the same Enter
    int pending = kConsoleNoByte;      // a byte read ahead, to be decoded next
};

// A terminal's byte stream (POSIX): CR or LF is Enter (CRLF once), DEL and
// BS are Backspace, a lone Esc is Esc, the escape sequences of arrow and
// function keys are dropped. Returns the next key, kNoKey when the bytes read
// made none, or kConsoleEnd.
int decodeTerminalKey(ConsoleByteReader read, KeyDecoder &decoder);
// The Windows console's stream as _getch gives it: the same mapping, and the
// extended-key pairs (0 or 224 followed by a code) are dropped.
int decodeConsoleKey(ConsoleByteReader read, KeyDecoder &decoder);

// Platform part: starts the thread that reads the console and hands each key
// to keypadDeliver; puts the console in a mode fit for it and restores it at
// exit (and on SIGINT/SIGTERM on POSIX).
void keypadPlatformStart();
// Called by the keypad thread only: queues one key (waiting while the queue
// is full), or marks the input as ended.
void keypadDeliver(uint8_t key);
void keypadDeliverEnd();

// Platform part: the wake-up between a push and a waiting takeKeyWithin, an
// event that stays set until a wait takes it, so that a push between the
// taker's look and its wait is not missed.
void keyArrivalSignal();
// Sleeps until keyArrivalSignal or for at most limitMs.
void keyArrivalWait(uint32_t limitMs);
