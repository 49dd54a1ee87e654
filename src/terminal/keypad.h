// The keypad: the PC keyboard, read by a second thread (keypad_posix.cpp /
// keypad_win32.cpp) that hands keys to the main thread through a small
// lock-free queue, so a burst typed faster than the terminal polls arrives
// whole and in order.
#pragma once

#include <cstdint>

inline constexpr uint8_t kNoKey = 0xFF;
inline constexpr uint8_t kKeyBackspace = 8;
inline constexpr uint8_t kKeyEnter = 13;
inline constexpr uint8_t kKeyEscape = 27;

// The next key, or kNoKey when none came within 500 ms. Starts the keypad
// thread on its first call.
uint8_t readKey();
// The next key, waiting without limit.
uint8_t waitKey();

// Where keys come from. Tests install a source of their own; nullptr puts
// back the keypad thread. A source returns the next key or kNoKey.
using KeySource = uint8_t (*)();
void setKeySource(KeySource source);

// Platform part: starts the thread that reads the console and calls
// keypadDeliver for each key (already mapped: Enter 13, Backspace 8, Esc 27,
// arrow and function keys dropped). Restores the console at exit.
void keypadPlatformStart();
void keypadDeliver(uint8_t key);
