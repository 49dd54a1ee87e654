// Small helpers for the emulator programs' command lines.
#pragma once

#include "library/number_text.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vmx::emu {

// A 32-bit unsigned number, decimal or 0xHEX, with nothing after it; no sign.
inline bool parseNumber(const char *text, uint32_t &value) {
    return parseNumberText(text, value);
}

// An option of a program's command line, read into its Args: a switch, a
// value kept as given, or a value checked (take prints why it refuses one).
template <typename Args> struct Option {
    const char *name;
    bool Args::*flag = nullptr;
    std::string Args::*text = nullptr;
    bool (*take)(Args &args, const char *option, const char *value) = nullptr;
};

enum class OptionTaken { Taken, Refused, MissingValue, Unknown };

// The option at argv[i] into args by its entry in the table; i is left on
// the option's value when it has one.
template <typename Args, size_t N>
OptionTaken takeOption(const Option<Args> (&table)[N], Args &args, int argc, char **argv, int &i) {
    const std::string arg = argv[i];
    for (const Option<Args> &option : table) {
        if (arg != option.name) continue;
        if (option.flag) {
            args.*(option.flag) = true;
            return OptionTaken::Taken;
        }
        if (i + 1 >= argc) return OptionTaken::MissingValue;
        const char *value = argv[++i];
        if (option.text) {
            args.*(option.text) = value;
            return OptionTaken::Taken;
        }
        return option.take(args, option.name, value) ? OptionTaken::Taken : OptionTaken::Refused;
    }
    return OptionTaken::Unknown;
}

}  // namespace vmx::emu
