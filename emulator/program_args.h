// Small helpers for the emulator programs' command lines.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace vmx::emu {

// A 32-bit unsigned number, decimal or 0xHEX, with nothing after it; no sign.
inline bool parseNumber(const char *text, uint32_t &value) {
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char *digits = hex ? text + 2 : text;
    if (*digits == '\0' || *digits == '-' || *digits == '+') return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(digits, &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
    value = uint32_t(v);
    return true;
}

}  // namespace vmx::emu
