// The terminal application's state that outlives one screen: the clock as last
// read, the host-loaded menu tree, the scheduler's jobs, the selection used
// when a card is presented, and whether an operator is logged in.
//
// The idle loop reads it; the host link's start-up exchange fills it. All of
// it is zero until the first successful exchange with the host.
#pragma once

#include <array>
#include <cstdint>

// The terminal clock. Each field holds one byte value in BCD (19 hours is
// 0x19); year holds the last two digits of the year.
struct ClockRecord {
    uint32_t second;
    uint32_t minute;
    uint32_t hour;
    uint32_t day;
    uint32_t month;
    uint32_t year;
};

// One entry of the host-loaded menu tree.
struct MenuEntry {
    uint8_t nodeId;         // the parent id that this entry's children carry
    char name[20];          // zero-padded; the menu shows the first 18
    uint8_t selectionCode;  // 0 opens a submenu, else the code returned when chosen
    uint8_t parentId;       // 0 = top level
};

inline constexpr uint8_t kMenuCapacity = 43;
inline constexpr uint8_t kMaxMenuEntriesFromHost = 30;

// One timed job.
struct ScheduleEntry {
    uint8_t selectionCode;
    uint32_t dueSecond;  // time of day in seconds since midnight; 0 = slot empty
    uint8_t lastRunDay;  // BCD day of the clock on which it last ran
};

inline constexpr uint8_t kScheduleSlots = 6;

// Selection codes with a meaning of their own in the idle loop.
inline constexpr uint8_t kSelectionInitialise = 1;
inline constexpr uint8_t kSelectionRefresh = 2;
inline constexpr uint8_t kSelectionPeriodic = 3;
inline constexpr uint8_t kSelectionCardPresented = 24;
inline constexpr uint8_t kSelectionOpenMenu = 100;

struct TerminalState {
    ClockRecord clock;
    std::array<MenuEntry, kMenuCapacity> menuTable;
    uint8_t menuCount;  // 0 = no menu loaded
    std::array<ScheduleEntry, kScheduleSlots> scheduleTable;
    uint32_t periodicIntervalSeconds;  // 0 = off
    uint32_t periodicLastRunSecond;    // time of day of the last periodic run
    uint8_t cardSelection;             // selection used when a card is presented
    uint32_t hostReference;            // kept from the start-up data, not used
    uint8_t loggedIn;                  // non-zero while an operator is logged in
    // The idle passes' back-off for the owed confirmations: the wait before
    // the next try (0: none made since one was left owed) and its tick.
    uint32_t resendDelayMs;
    uint32_t resendDueTick;
};

// The one instance, alive for the process.
TerminalState &terminalState();

// Back to the state of a terminal that has not yet talked to its host.
void resetTerminalState();

// Seconds since midnight from the BCD-held hour, minute and second.
uint32_t clockSecondOfDay(const ClockRecord &clock);

// A byte value 0..99 to BCD and back (0x19 <-> 19).
uint8_t toBcd(uint8_t value);
uint8_t fromBcd(uint8_t bcd);

// Reads the local clock into terminalState().clock (BCD fields).
void readLocalClock();
