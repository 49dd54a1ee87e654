// The entry routines that every screen of the terminal uses, on top of
// readKey/waitKey.
#pragma once

#include <cstdint>

// A right-aligned amount in centavos, typed like a calculator: at most five
// digits (R$ 999,99), or as many as largest needs when it is larger, within
// 32 bits.
uint32_t amountEntry(uint32_t largest = 99999);

// How a masked entry shows and takes its digits; name the ones that are on,
// e.g. MaskedEntryOptions{.plain = true, .zeroFill = true}.
struct MaskedEntryOptions {
    bool plain = false;        // the digits are shown, not "*"
    bool mustFill = false;     // Enter counts only when every position is filled
    bool zeroFill = false;     // the positions left empty become "0" on Enter
    bool leftToRight = false;  // digits fill from the left, not enter at the right
};

// A masked numeric entry of count positions (at most 15); 0 confirmed with
// Enter (count characters in out, no terminator), 1 cancelled with Esc
// (out untouched).
uint8_t maskedEntry(const char *mask, const char *prompt, char *out, uint8_t count,
                    MaskedEntryOptions options);

// The mask display of maskedEntry.
void showMasked(uint8_t count, const char *mask, const char *entered, uint8_t plain);

// A line editor for a text of at most maxLen printable characters; buffer
// holds maxLen + 1 bytes and starts empty. Returns true.
bool editField(const char *prompt, char *buffer, uint8_t maxLen);
// The same for a secret (a password, a PIN): each character echoes as "*".
bool editSecretField(const char *prompt, char *buffer, uint8_t maxLen);

// Multi-tap text from the digit keys (vehicle plates); 0 confirmed (len
// characters in out), 1 cancelled.
uint8_t multiTapEntry(const char *prompt, char *out, uint8_t len);

// A numbered menu: 0 for Esc, else the item chosen, 1 to count. The title
// brings its own line break.
uint8_t showMenu(const char *title, const char *const *items, uint8_t count);
