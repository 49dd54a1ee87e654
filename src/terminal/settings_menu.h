// The settings menu and its guarded entry on a working terminal.
#pragma once

#include <cstdint>

#include "state/settings.h"

// The settings menu on settings, starting from what they hold (the first
// start gives it the defaults); 0 when the operator confirms saving with
// Enter, 1 otherwise (also when the console input has ended). It does not
// write the file.
uint8_t editSettings(TerminalSettings &settings);

// The guarded entry to the settings menu on a working terminal: the four
// keys of the entry code, then the daily service password, then the menu on
// a copy of the settings in force (the file, else the live record, else the
// defaults), so that the items not edited keep their values. The copy is
// saved and only then becomes the live record: 0. Anything else leaves the
// running terminal on its old settings: 1 (said on the display when the
// operator declined or the save failed).
uint8_t settingsAccess();

// The daily service password of a terminal: six digits derived from the
// build's secret, the terminal code and the day and month (binary).
uint32_t dailyServicePassword(uint32_t terminalCode, uint8_t day, uint8_t month);
