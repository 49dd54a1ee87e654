// Files that hold secrets or card data (the trace, the settings) are created
// for the user the program runs as, alone: a protected access list, nothing
// inherited from the folder, with one entry, full access for that user. The
// POSIX twins get the same with the creation mode 0600.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// Fills attributes with that access list, for CreateFileA to give a file it
// creates (one that is there already keeps its own). False when the
// process's user could not be found; the caller then goes without. The
// descriptor lives in this file's static storage: one file at a time is
// created with it.
bool ownerOnlyAttributes(SECURITY_ATTRIBUTES *attributes);
