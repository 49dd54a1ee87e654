// initApplication's parameter string, "a;b;c;port:baud,bytesize,parity,
// stopbits" (e.g. "0;0;0;1:9600,8,0,0"): eight decimal numbers, the first
// three read and not used.
//
// Each number may follow white space and, but for the baud rate, carry a
// sign; the separators stand right after the number before them. The seven
// signed fields must fit 32 bits, the baud rate 32 bits unsigned. Whatever
// follows the eighth number is not read.
#pragma once

#include "reader/serial_port.h"

// Fills settings from text. false, with settings untouched, for a null text,
// a field missing or malformed, a separator out of place, or a number out of
// range.
bool parseParameterString(const char *text, SerialSettings *settings);
