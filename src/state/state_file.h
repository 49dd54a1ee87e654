// The files that hold the terminal's own state (its settings, its journal):
// replaced whole, kept readable by their owner only, and set aside rather
// than overwritten when one cannot be used.
//
// Platform part: state_file_posix.cpp / state_file_win32.cpp.
#pragma once

#include <cstdint>

// Writes length bytes to a temporary file beside path, created for its
// owner alone, flushes it to the disk and renames it over path, so that a
// crash leaves either the old file or the new one, never a short one.
// 0 done; 1 failed, with path untouched.
uint8_t replaceFileWhole(const char *path, const uint8_t *data, uint16_t length);

// Renames from to to, never over a file that is there already. 0 done; 1
// when to exists or the rename failed (from is then untouched).
uint8_t moveFileAside(const char *from, const char *to);

// Ends this process at once, as a power cut or a kill would: no clean-up,
// nothing flushed. Tests stop the terminal with it at a step of its
// journal.
[[noreturn]] void endProcessAbruptly();
