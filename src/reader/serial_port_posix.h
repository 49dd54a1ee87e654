// The POSIX port's mapping of the five settings onto termios, apart from the
// device so that it can be checked on its own (a pseudo-terminal does not
// keep the byte size or the parity it is given).
#pragma once

#include <termios.h>

#include "reader/serial_port.h"

// Puts line into raw mode without flow control, with the receiver on and
// modem lines ignored, and applies the baud rate, byte size (5 to 8), parity
// (none, odd, even, mark, space) and stop bits (one; one and a half is taken
// as two; two). false, for a setting termios cannot express.
bool lineSettingsFor(const SerialSettings &settings, termios *line);

// The system calls of the POSIX port that a test may replace, to make the
// device behave as one the test machine does not have: a close that fails,
// a driver that offers low-latency mode or refuses it. Null entries, or a
// call with a null pointer, put the system's own back.
struct SerialSystemCalls {
    int (*close)(int fd) = nullptr;
    // TIOCGSERIAL and TIOCSSERIAL; argument is a struct serial_struct.
    int (*serialInfo)(int fd, unsigned long request, void *argument) = nullptr;
};
void replaceSerialSystemCalls(const SerialSystemCalls *calls);
