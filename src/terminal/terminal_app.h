// The terminal application: start-up, then the idle pass for ever, which
// dispatches every screen of the terminal through the handler table.
#pragma once

#include <cstdint>

#include "state/terminal_state.h"

// Start-up codes.
inline constexpr uint8_t kStartupDone = 0;
inline constexpr uint8_t kStartupSettingsNotConfirmed = 1;
inline constexpr uint8_t kStartupSerialPortFailed = 2;
inline constexpr uint8_t kStartupReaderAbsent = 3;
inline constexpr uint8_t kStartupMobileDataFailed = 4;
inline constexpr uint8_t kStartupSettingsDamaged = 5;  // ./terminal.conf is no settings record
inline constexpr uint8_t kStartupHostUnavailable = 6;
// ./terminal.conf or ./terminal.journal cannot be read, the journal cannot be
// written, or another terminal keeps this folder's journal.
inline constexpr uint8_t kStartupStateUnusable = 7;

// The banner, the start-up, then the idle pass for ever. Returns only when
// start-up fails, with its code (never 0).
uint8_t terminalMain();

// Settings, the journal, serial port and reader, mobile data, the host's
// start-up exchange (which first delivers what the journal owes); a start-up
// code.
uint8_t terminalStartup();

// After a failed start-up: offers the guarded settings entry on a key
// (Enter) for a while. True when new settings were saved, so that start-up
// is worth another try.
bool offerSettingsAfterFailedStartup();

// One pass of the idle loop: time line, key, owed confirmation, timed job,
// card detection, idle prompt, login rule, menu, dispatch.
void idlePass();

// The idle screen's two writers: "CCCC DD/MM hh:mm:ss" (terminal code from
// the settings file, the local clock) and the prompt for the card selection.
void showTimeLine();
void showIdlePrompt();

// A timed job that is due now: true with its selection code. Times of day
// are seconds since midnight, so a job fires at its time whatever the hour,
// and the periodic job's interval runs on across midnight.
bool checkSchedule(uint8_t &code);

// The idle pass's offer of the owed confirmations at tick now, on a
// back-off: the first try 4 s after one was left owed, then 8, 16, 32 and
// 64 s after each try the host did not take, again from 4 s once none is
// owed. Every transaction offers them before its own, whatever the wait.
void offerOwedConfirmations(uint32_t now);

// The host-loaded menu from the level of parent: the chosen selection code,
// or 0 on cancel ("t"), time-out (300 key waits) or an empty level.
uint8_t runMenu(const MenuEntry *menu, uint8_t parent, uint8_t count);

// Runs the handler of a selection code (1..25, when its slot holds one):
// clears the screen first. False when the code dispatches nothing.
bool dispatchSelection(uint8_t code);
