// A card dump written as a whole: beside its path first, then renamed over
// it, so a crash in the middle of a save never leaves half a card.
#pragma once

#include <string>
#include <sys/types.h>

namespace vmx::emu {

// Replaces path with bytes; a new file gets mode (before the umask). False,
// with path untouched, when the bytes could not be written whole.
bool replaceDumpFile(const std::string &path, const std::string &bytes, mode_t mode);

}  // namespace vmx::emu
