// The files that hold the terminal's own state (its settings, its journal):
// read without ever waiting on something that is not a file, replaced
// whole, kept readable by their owner only, set aside rather than
// overwritten when one cannot be used, and the folder held by one terminal
// at a time.
//
// Platform part: state_file_posix.cpp / state_file_win32.cpp (the shape of
// their temporary names in state_file.cpp). Each system call they make to
// read or replace a file can be failed by a test (state_fault.h).
#pragma once

#include <cstddef>
#include <cstdint>

enum class StateFileRead : uint8_t {
    Read,        // the whole file, up to capacity, is in data
    Missing,     // there is no such file (nor folder on its way)
    Unreadable,  // anything else: no rights, a link loop, not a plain file, a read error
};

// Reads the file at path, up to capacity bytes, into data (length: how many
// came). Only a file that is not there is Missing; any other failure is
// Unreadable, with why it failed in reason (a short text). Something that
// is not a plain file (a FIFO, a device, a folder) is never read from, so
// it cannot hold the caller up.
StateFileRead readStateFile(const char *path, uint8_t *data, size_t capacity, size_t &length, char *reason,
                            size_t reasonSize);

// Writes length bytes to a temporary file beside path (its name unique to
// this process and this write), created for its owner alone, flushes it to
// the disk, renames it over path and flushes the folder, so that a crash
// leaves either the old file or the new one, never a short one. 0 done; 1
// failed, with path untouched when the failure came before the rename.
uint8_t replaceFileWhole(const char *path, const uint8_t *data, uint16_t length);

// Removes the temporary files that replaceFileWhole left beside path when a
// process ended in the middle of a write (unique names are never used
// again, so nothing else would): the plain files named path.PID-N.tmp
// whose process no longer runs. A name of any other shape, a link, a
// folder, and the file of a process that runs (the settings tool writes
// without the folder's lock) stay. For the holder of the folder's lock.
void removeLeftoverTemporaries(const char *path);

// True when name is one of replaceFileWhole's temporary names for the file
// named base: base, '.', the process number, '-', the write's number,
// ".tmp", each number as it prints (1 to 4294967295, no leading zero);
// *process receives the process number. Shared by the platform twins.
bool isTemporaryNameOf(const char *name, const char *base, uint32_t *process);

// Renames from to to, never over a file that is there already, and leaves
// it readable by its owner alone. 0 done; 1 when to exists or the rename
// failed (from is then untouched).
uint8_t moveFileAside(const char *from, const char *to);

// The folder's state held by this process alone for as long as it runs: an
// exclusive lock on path's lock file (path.lock, created for its owner),
// released only when the process ends or releaseFolderLock is called.
// Taking it again for the same path keeps the one held.
enum class FolderLock : uint8_t { Held, HeldElsewhere, Failed };
FolderLock holdFolderLock(const char *path);
void releaseFolderLock();

// Ends this process at once, as a power cut or a kill would: no clean-up,
// nothing flushed. Tests stop the terminal with it at a step of its
// journal.
[[noreturn]] void endProcessAbruptly();
