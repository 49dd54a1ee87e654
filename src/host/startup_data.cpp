// The start-up data: what the host's answer to the start-up exchange tells
// the terminal (clock, selection, schedule, menu), read into its state.
//
// The answer to the start-up exchange, from response offset 18, read in
// this order (binary values, multi-byte ones little-endian unless said):
//
//   offset  width   field
//    0      1       day                   the clock: each of these six is
//    1      1       month                 stored as BCD
//    2      1       year + 100
//    3      1       hour
//    4      1       minute
//    5      1       second
//    6      4       next sequence number  (taken by hostStartupExchange)
//   10      4       host reference, most significant byte first
//   14      1       card selection; 0 stands for the open menu (100)
//   15      1       schedule count n, at most 6
//   16      4 x n   schedule items: job code, hour, minute, second
//   ..      1       benefit record count m, at most 8
//   ..      12 x m  benefit records, skipped
//   ..      1       menu entry count k, 1 to 30
//   ..      per entry: node id (1), name length L (1, under 20), name (L),
//                   selection code (1), parent id (1)
//
// The schedule's six slots by job code: 2 (refresh) slot 0, 30 slot 2,
// 1 (initialise) slot 3, 17 slot 4; code 7 is the periodic interval, kept
// beside the table. No code fills slots 1 and 5: they are spare, emptied
// (key 0, never due) with the rest whenever a schedule is taken.

#include <cstring>

#include "host/host_message.h"
#include "host/host_results.h"
#include "host/host_text.h"
#include "library/bytes.h"
#include "library/console.h"
#include "state/terminal_state.h"

namespace {

// Reads the start-up data front to back; a read past their end sets the
// overrun flag and gives zeros, never a byte from beyond them.
struct ByteCursor {
    const uint8_t *data;
    uint16_t length;
    uint16_t at;
    bool overrun;

    bool has(uint16_t count) const
    {
        return !overrun && length - at >= count;
    }

    uint8_t take()
    {
        if (!has(1)) {
            overrun = true;
            return 0;
        }
        return data[at++];
    }

    const uint8_t *takeRun(uint16_t count)
    {
        if (!has(count)) {
            overrun = true;
            return nullptr;
        }
        const uint8_t *run = data + at;
        at = static_cast<uint16_t>(at + count);
        return run;
    }
};

constexpr uint8_t kMaxScheduleItems = 6;
constexpr uint8_t kMaxBenefitRecords = 8;
constexpr uint16_t kBenefitRecordSize = 12;
constexpr uint8_t kPeriodicCode = 7;
constexpr uint8_t kMenuNameField = sizeof(MenuEntry::name);
constexpr uint8_t kNotRunYet = 255;

// The schedule slot of a job code, or -1 for the periodic job and for an
// unknown code (told apart by the caller).
int scheduleSlotFor(uint8_t code)
{
    switch (code) {
    case 2:
        return 0;
    case 30:
        return 2;
    case 1:
        return 3;
    case 17:
        return 4;
    default:
        return -1;
    }
}

uint32_t secondOfDay(uint8_t hour, uint8_t minute, uint8_t second)
{
    return hour * 3600u + minute * 60u + second;
}

// Clock, sequence (skipped), host reference and card selection.
void readClockAndSelection(ByteCursor &cursor)
{
    TerminalState &state = terminalState();
    const uint8_t day = cursor.take();
    const uint8_t month = cursor.take();
    const uint8_t year = cursor.take();  // year + 100
    const uint8_t hour = cursor.take();
    const uint8_t minute = cursor.take();
    const uint8_t second = cursor.take();
    cursor.takeRun(4);  // the next sequence number, taken by the exchange
    const uint8_t *reference = cursor.takeRun(4);
    const uint8_t selection = cursor.take();
    if (cursor.overrun) {
        return;
    }
    ClockRecord &clock = state.clock;
    clock.day = toBcd(day);
    clock.month = toBcd(month);
    clock.year = toBcd(static_cast<uint8_t>(year - 100));
    clock.hour = toBcd(hour);
    clock.minute = toBcd(minute);
    clock.second = toBcd(second);
    refreshDisplay();
    state.periodicLastRunSecond = clockSecondOfDay(clock);

    uint8_t bigEndian[4];
    std::memcpy(bigEndian, reference, 4);
    reverseBytes(bigEndian, 4);
    state.hostReference = getU32(bigEndian);
    state.cardSelection = selection == 0 ? kSelectionOpenMenu : selection;
}

uint8_t readSchedule(ByteCursor &cursor)
{
    TerminalState &state = terminalState();
    const uint8_t count = cursor.take();
    if (cursor.overrun) {
        return kProtocolMessageInvalid;
    }
    if (count > kMaxScheduleItems) {
        return kProtocolScheduleInvalid;
    }
    std::array<ScheduleEntry, kScheduleSlots> schedule = state.scheduleTable;
    for (ScheduleEntry &entry : schedule) {
        entry.selectionCode = 0;
        entry.dueSecond = 0;
    }
    uint32_t periodic = state.periodicIntervalSeconds;
    const uint8_t today = static_cast<uint8_t>(state.clock.day);
    for (uint8_t item = 0; item < count; ++item) {
        const uint8_t *fields = cursor.takeRun(4);
        if (fields == nullptr) {
            return kProtocolMessageInvalid;
        }
        const uint8_t code = fields[0];
        const uint32_t due = secondOfDay(fields[1], fields[2], fields[3]);
        if (code == kPeriodicCode) {
            periodic = due;
            continue;
        }
        const int slot = scheduleSlotFor(code);
        if (slot < 0) {
            return kProtocolScheduleInvalid;
        }
        ScheduleEntry &entry = schedule[static_cast<size_t>(slot)];
        entry.selectionCode = code;
        entry.dueSecond = due;
        if (due != state.scheduleTable[static_cast<size_t>(slot)].dueSecond) {
            // A moved job runs at its new time; initialise, refresh and 30
            // wait for the next day.
            entry.lastRunDay = (code == 1 || code == 2 || code == 30) ? today : kNotRunYet;
        }
    }
    state.scheduleTable = schedule;
    state.periodicIntervalSeconds = periodic;
    return 0;
}

uint8_t skipBenefitRecords(ByteCursor &cursor)
{
    const uint8_t count = cursor.take();
    if (cursor.overrun) {
        return kProtocolMessageInvalid;
    }
    if (count > kMaxBenefitRecords) {
        return kProtocolTooManyBenefits;
    }
    return cursor.takeRun(static_cast<uint16_t>(count * kBenefitRecordSize)) != nullptr
               ? 0
               : kProtocolMessageInvalid;
}

uint8_t readMenu(ByteCursor &cursor)
{
    const uint8_t count = cursor.take();
    if (cursor.overrun) {
        return kProtocolMessageInvalid;
    }
    if (count == 0 || count > kMaxMenuEntriesFromHost) {
        return kProtocolMenuCountInvalid;
    }
    std::array<MenuEntry, kMenuCapacity> menu{};
    uint8_t fault = 0;
    for (uint8_t index = 0; index < count; ++index) {
        MenuEntry &entry = menu[index];
        entry.nodeId = cursor.take();
        const uint8_t nameLength = cursor.take();
        const uint8_t *name = cursor.takeRun(nameLength);
        entry.selectionCode = cursor.take();
        entry.parentId = cursor.take();
        if (cursor.overrun) {
            return kProtocolMessageInvalid;
        }
        uint8_t kept = nameLength;
        if (nameLength >= kMenuNameField) {
            fault = kProtocolMenuNameTooLong;
            kept = kMenuNameField - 1;
        }
        storeHostName(entry.name, sizeof entry.name, name, kept);
    }
    TerminalState &state = terminalState();
    state.menuTable = menu;  // the whole table, by its own size
    state.menuCount = count;
    return fault;
}

}  // namespace

uint8_t readStartupData(const uint8_t *data, uint16_t length)
{
    ByteCursor cursor{data, length, 0, false};
    readClockAndSelection(cursor);
    if (cursor.overrun) {
        return kProtocolMessageInvalid;
    }
    uint8_t fault = readSchedule(cursor);
    if (fault == 0) {
        fault = skipBenefitRecords(cursor);
    }
    if (fault == 0) {
        fault = readMenu(cursor);
    }
    return fault;
}

uint8_t parseStartupData(const uint8_t *data, uint16_t length)
{
    const uint8_t fault = readStartupData(data, length);
    if (fault != 0) {
        showProtocolError(fault);
    }
    return fault;
}
