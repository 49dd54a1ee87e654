// Windows only: the security of a file that belongs to the user the program
// runs as, alone. A protected access list (nothing inherited from the
// folder) with one entry, full access for that user. Used where a file is
// created that others must not read: the trace, the terminal's state files.
#pragma once

struct _SECURITY_ATTRIBUTES;

// The attributes to create such a file with; nullptr when the process's
// user could not be read (the file then takes the folder's access, as any
// other would). One static descriptor, rebuilt at each call.
_SECURITY_ATTRIBUTES *ownerOnlySecurity();
