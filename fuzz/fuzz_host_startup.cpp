// The start-up data (a start-up response from offset 18) out of arbitrary
// bytes, given in a buffer of exactly their size so that any read past them
// is a finding. Whatever the bytes hold:
//
// - the result is 0 or a protocol code: 3 (cut short), 5, 6, 7 or 8;
// - a menu is taken (count 1 to 30, every name terminated inside its
//   field and free of control bytes, C0, DEL and C1) exactly when the
//   result is 0 or 8; otherwise the menu in force before (here: none) stays;
// - only the four schedule slots that job codes name are ever filled;
// - parsing the same bytes again gives the same result and the same state.
#include "fuzz_check.h"

#include "host/host_message.h"
#include "state/terminal_state.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool sameState(const TerminalState &a, const TerminalState &b)
{
    if (std::memcmp(&a.clock, &b.clock, sizeof a.clock) != 0 || a.menuCount != b.menuCount ||
        std::memcmp(a.menuTable.data(), b.menuTable.data(), sizeof a.menuTable) != 0 ||
        a.periodicIntervalSeconds != b.periodicIntervalSeconds ||
        a.periodicLastRunSecond != b.periodicLastRunSecond || a.cardSelection != b.cardSelection ||
        a.hostReference != b.hostReference) {
        return false;
    }
    for (size_t slot = 0; slot < kScheduleSlots; ++slot) {
        const ScheduleEntry &x = a.scheduleTable[slot];
        const ScheduleEntry &y = b.scheduleTable[slot];
        if (x.selectionCode != y.selectionCode || x.dueSecond != y.dueSecond ||
            x.lastRunDay != y.lastRunDay) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The operator messages of a fault are of no use here.
    return std::freopen("/dev/null", "w", stdout) == nullptr ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size > 0xFFFF) return 0;
    const std::vector<uint8_t> bytes(data, data + size);
    resetTerminalState();
    const uint8_t result = parseStartupData(bytes.data(), static_cast<uint16_t>(bytes.size()));
    const TerminalState first = terminalState();

    FUZZ_CHECK(result == 0 || result == kProtocolMessageInvalid || result == kProtocolScheduleInvalid ||
               result == kProtocolTooManyBenefits || result == kProtocolMenuCountInvalid ||
               result == kProtocolMenuNameTooLong);
    const bool menuTaken = result == 0 || result == kProtocolMenuNameTooLong;
    FUZZ_CHECK((first.menuCount != 0) == menuTaken);
    FUZZ_CHECK(first.menuCount <= kMaxMenuEntriesFromHost);
    for (const MenuEntry &entry : first.menuTable) {
        FUZZ_CHECK(memchr(entry.name, 0, sizeof entry.name) != nullptr);
        for (size_t at = 0; at < sizeof entry.name && entry.name[at] != 0; ++at) {
            const unsigned char byte = static_cast<unsigned char>(entry.name[at]);
            FUZZ_CHECK(byte >= 0x20 && (byte < 0x7F || byte > 0x9F));
        }
    }
    for (size_t index = first.menuCount; index < first.menuTable.size(); ++index) {
        const MenuEntry &entry = first.menuTable[index];
        FUZZ_CHECK(entry.nodeId == 0 && entry.selectionCode == 0 && entry.parentId == 0 &&
                   entry.name[0] == 0);
    }
    FUZZ_CHECK(first.scheduleTable[1].dueSecond == 0 && first.scheduleTable[1].selectionCode == 0);
    FUZZ_CHECK(first.scheduleTable[5].dueSecond == 0 && first.scheduleTable[5].selectionCode == 0);
    if (first.cardSelection != 0) {
        FUZZ_CHECK(size >= 15);  // the clock and the card selection were all there
    }

    FUZZ_CHECK(parseStartupData(bytes.data(), static_cast<uint16_t>(bytes.size())) == result);
    FUZZ_CHECK(sameState(first, terminalState()));
    return 0;
}
