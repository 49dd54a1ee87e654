// The terminal's state that outlives one screen: clock, menu tree, jobs, card selection, login.

#include "state/terminal_state.h"

#include "library/console.h"

namespace {

TerminalState state{};

}  // namespace

TerminalState &terminalState()
{
    return state;
}

void resetTerminalState()
{
    // Assigned in place, so references from terminalState() stay valid; the clock is zeroed too,
    // until the next readLocalClock().
    state = TerminalState{};
}

uint8_t toBcd(uint8_t value)
{
    // Each full ten adds 6, which carries it into the high nibble: 19 + 1 * 6 = 25 = 0x19.
    return static_cast<uint8_t>(value + (value / 10) * 6);
}

uint8_t fromBcd(uint8_t bcd)
{
    return static_cast<uint8_t>((bcd >> 4) * 10 + (bcd & 0x0F));
}

uint32_t clockSecondOfDay(const ClockRecord &clock)
{
    // 0x19, 0x30 and 0x05 give 68400 + 1800 + 5 = 70205.
    return fromBcd(static_cast<uint8_t>(clock.hour)) * 3600u +
           fromBcd(static_cast<uint8_t>(clock.minute)) * 60u + fromBcd(static_cast<uint8_t>(clock.second));
}

void readLocalClock()
{
    LocalTime now{};
    readLocalTime(now);
    ClockRecord &clock = state.clock;
    clock.second = toBcd(static_cast<uint8_t>(now.second % 60));
    clock.minute = toBcd(static_cast<uint8_t>(now.minute));
    clock.hour = toBcd(static_cast<uint8_t>(now.hour));
    clock.day = toBcd(static_cast<uint8_t>(now.day));
    clock.month = toBcd(static_cast<uint8_t>(now.month));
    // Reduced before the cast, since a whole year does not fit a byte: 2031 gives 31, held as
    // 0x31.
    clock.year = toBcd(static_cast<uint8_t>(now.year % 100));
}
