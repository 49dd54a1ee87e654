// Texts that come from the host (menu names, carrier names, receipts, result
// texts) are shown as text: a control byte among them would drive the
// operator's terminal (clear it, retitle it, move its cursor), so none
// reaches the console.
#pragma once

#include <cstddef>
#include <cstdint>

// C0 controls, DEL and the C1 controls (0x80 to 0x9F, which some terminals
// take as escape sequences).
bool isControlByte(uint8_t byte);

// The character shown for one of a host text's: itself, or '?' for a
// control byte.
char shownCharacter(char character);

// A name that the host sends (a menu entry's, a carrier's) stored as it is
// shown: count bytes of name into field, ended early by a zero byte, each
// control byte as '?', the rest of field zero. count is at most the field's
// size.
void storeHostName(char *field, size_t fieldSize, const uint8_t *name, size_t count);
