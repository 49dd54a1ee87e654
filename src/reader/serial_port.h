// The one serial port of the program, where the card reader hangs.
//
// The common part (serial_port.cpp) owns the port's state and the read
// time-out table; the platform part (serial_port_posix.cpp or
// serial_port_win32.cpp) provides the serialPlatform* functions below.
#pragma once

#include <cstdint>

// Five 32-bit fields, as the export's parameter string and the terminal's
// settings record carry them. Parity and stop bits use the Windows DCB codes
// (parity 0 none, 1 odd, 2 even, 3 mark, 4 space; stop bits 0 one, 1 one and
// a half, 2 two). Only the low byte of the port number and of the last three
// fields is used.
struct SerialSettings {
    int32_t portNumber;
    uint32_t baudRate;
    int32_t byteSize;
    int32_t parity;
    int32_t stopBits;
};

// Opens "COM<n>" with the settings, closing an open port first. 1 on
// success, 0 on failure (the port is then closed). It also fails, opening
// nothing, while the system refuses to close the handle it had before: a new
// handle in its place would leak the old one, and the device most likely
// cannot be opened twice anyway. The field trace gets a line for each open.
uint8_t openSerialPort(const SerialSettings &settings);

// Bytes written, 0 when the port is closed or the write failed.
uint16_t serialWrite(const uint8_t *data, uint16_t count);

// Bytes read: returns once count bytes have arrived, or after
// count * readTimeoutMultiplier(baud) + 15 ms with what has arrived by then.
// 0 when the port is closed or nothing arrived in time.
uint16_t serialRead(uint8_t *buffer, uint16_t count);

// Discards bytes received and not yet read; 0 when the port is closed.
uint8_t purgeSerialInput();

// Closes the port: 1 when the system closed it, 0 when it was already
// closed or the system reported a failure. Nothing is read or written after
// a close, whatever it reported. A handle the system refused to close and
// that is still open is kept, neither leaked nor overwritten: the next
// closeSerialPort or openSerialPort tries again.
uint8_t closeSerialPort();

// Counts the opens and closes of the port, so that the link above can tell
// the line it knew from a new one.
uint32_t serialPortChanges();

// Per-byte read time-out in ms for a baud rate.
uint32_t readTimeoutMultiplier(uint32_t baudRate);

// The largest count a serialRead on the open port may ask for so that its
// total time-out stays within milliseconds; 0 when not even one byte's does.
uint16_t serialReadCountWithin(uint32_t milliseconds);

// The constant part of every read's total time-out, in ms.
inline constexpr uint32_t kSerialReadTimeoutConstantMs = 15;

// A write of n bytes may take 1000 ms + n x readTimeoutMultiplier(baud): the
// time the slowest line needs for it, with room to spare, so that a line
// that stalls (a port left in hardware flow control with nothing asserting
// CTS, a stuck adapter) cannot hang the caller.
inline constexpr uint32_t kSerialWriteTimeoutConstantMs = 1000;

// What came of asking the driver, at open, for its low-latency mode: a USB
// serial adapter in that mode hands each answer over at once instead of
// holding its last bytes until its latency timer (16 ms by default) runs out.
enum class LowLatency : uint8_t {
    NotOffered,     // the driver has no such mode (a pseudo-terminal)
    Refused,        // the driver has it and would not turn it on
    On,             // the mode is on
    DriverSetting,  // the platform keeps it among the driver's own settings
};

// For the trace's line about an open: the device the port is, and the
// outcome of the low-latency request.
struct SerialOpenReport {
    char device[128] = {};
    LowLatency lowLatency = LowLatency::NotOffered;
};

// How the platform's close went.
enum class SerialClose : uint8_t {
    Closed,          // the handle is closed
    FailedReleased,  // the system reported a failure and let the handle go all the same
    FailedHeld,      // the system refused and the handle is still open: the platform
                     // part keeps it, for its next close to try again
};

// Platform part. Each works on the platform's own handle, kept in its file.
// serialPlatformOpen: 1 when the device opened and every setting was applied;
// on failure it leaves nothing open. It fills report either way (the device
// as far as it got).
uint8_t serialPlatformOpen(uint8_t portNumber, const SerialSettings &settings, uint32_t readMultiplierMs,
                           SerialOpenReport *report);
uint16_t serialPlatformWrite(const uint8_t *data, uint16_t count);
uint16_t serialPlatformRead(uint8_t *buffer, uint16_t count);
uint8_t serialPlatformPurgeInput();
SerialClose serialPlatformClose();
