// Small helpers for the emulator programs' command lines.
#pragma once

#include "library/number_text.h"

#include <cstdint>

namespace vmx::emu {

// A 32-bit unsigned number, decimal or 0xHEX, with nothing after it; no sign.
inline bool parseNumber(const char *text, uint32_t &value) {
    return parseNumberText(text, value);
}

}  // namespace vmx::emu
