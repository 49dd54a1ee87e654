// The line the board serves: a pseudo-terminal whose slave side the PC opens
// as its serial port. The board keeps a slave descriptor of its own open, so
// the line survives the PC opening and closing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vmx::emu {

struct PseudoTerminal {
    int master = -1;
    int slaveHold = -1;
    int wakeRead = -1;  // a byte here ends any wait of the serving thread
    int wakeWrite = -1;
    std::string slavePath;
};

// Opens the pair in raw mode (no echo, no flow control, 8 data bits).
bool openPseudoTerminal(PseudoTerminal &line, std::string *error);
// Closes the board's end of the line; the PC sees a hang-up.
void closeLine(PseudoTerminal &line);
// Closes everything, the wake pipe included.
void closePseudoTerminal(PseudoTerminal &line);

// Wakes the serving thread out of readLine or waitMs.
void wakeServingThread(PseudoTerminal &line);

enum class LineRead { Data, Timeout, Woken, Closed };
// Reads what has arrived, waiting at most timeoutMs (-1: without limit).
LineRead readLine(PseudoTerminal &line, uint8_t *buffer, size_t capacity, int timeoutMs, size_t &got);
// Writes all bytes, or gives up when the PC has not taken them within
// timeoutMs (nobody reading a full line).
bool writeLine(PseudoTerminal &line, const uint8_t *bytes, size_t count, int timeoutMs);
// Waits ms, false when woken first.
bool waitMs(PseudoTerminal &line, int ms);
// Sleeps until an absolute monotonic time in nanoseconds.
void sleepUntilNs(uint64_t monotonicNs);
// Makes the calling thread's sleeps end on time: by default the kernel may
// let a sleep run up to 50 us long to batch wake-ups, a fair part of a byte
// time at high rates.
void requestPreciseSleeps();
uint64_t monotonicNs();

}  // namespace vmx::emu
