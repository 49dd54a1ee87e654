// The system calls of the state files (state_file.h) that a test may make
// fail, as a full disk, a folder without rights or a failing disk would:
// each platform twin asks here before each call and, when told to, fails it
// with the error it names instead of making it.
//
// For tests of the whole terminal, VELMORANDIX_STATE_FAULT=CALL:ERROR[@WHEN]:
//   CALL   open (a state file opened to be read, or its temporary created),
//          write, flush (the file to the disk), rename (the temporary over
//          the file), folder (the folder flushed after the rename)
//   ERROR  ENOSPC, EACCES or EIO (on Windows the matching disk-full,
//          access-denied and device errors)
//   WHEN   N: the N-th such call since the process started; or
//          STEP[@TYPE][:N], as VELMORANDIX_JOURNAL_KILL names a journal
//          write (journal.h), and also open (the journal read and written
//          back at start-up): every such call of that write. Not given:
//          every such call.
#pragma once

#include <cstdint>

enum class StateCall : uint8_t { Open, Write, Flush, Rename, Folder };
enum class StateError : uint8_t { None, NoSpace, Denied, Device };

// The error this call is to fail with, or None; counts the call.
StateError stateCallFault(StateCall call);

// The journal's write that the next calls make: its step, its sale's or
// confirmation's message type, and what number of write of that step and
// of that type it is (from 1). nullptr for step: no journal write.
void stateFaultDuring(const char *step, uint8_t type, unsigned ofStep, unsigned ofType);

// True when spec (STEP[@TYPE][:N], N 1 when not given) names this write of
// a journal step. Shared by the journal's stop for tests.
bool journalStepNamed(const char *spec, const char *step, uint8_t type, unsigned ofStep, unsigned ofType);
