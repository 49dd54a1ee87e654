// A number typed on a command line: the terminal's configuration tool and the
// emulator programs read their options' numbers alike.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>

// A 32-bit unsigned number, decimal or 0xHEX, with nothing after it; no sign.
inline bool parseNumberText(const char *text, uint32_t &value)
{
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char *digits = hex ? text + 2 : text;
    if (*digits == '\0' || *digits == '-' || *digits == '+') {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(digits, &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || parsed > 0xFFFFFFFFull) {
        return false;
    }
    value = static_cast<uint32_t>(parsed);
    return true;
}
