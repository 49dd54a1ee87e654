// What the host sends a terminal at start-up besides the clock and the
// sequence: the card selection, the host reference, the schedule, the
// benefit records and the menu tree. Read from a profile text, one setting a
// line, or from the program's options in the same words:
//
//   # a comment
//   clock local                      the host's local time (the default)
//   clock 2007-03-15 09:05:07        a clock of its own, running from then
//   card-selection 100               the selection a presented card starts
//   reference 305419896              the host reference (32-bit)
//   schedule 2 06:00:00              a timed job: selection code and time of
//                                    day (codes 1, 2, 17, 30; 7 is the
//                                    periodic interval, e.g. 7 00:10:00)
//   benefits 2                       that many benefit records (zeros)
//   menu 1 0 0 RELATORIOS            a menu entry: node id, parent id,
//                                    selection code (0 opens the entries
//                                    whose parent is the node id), name
//   menu-clear / schedule-clear      forget the entries given so far
//
// A profile describes sound start-up data only; the malformed kinds are
// faults (host_faults.h) applied when the data are encoded.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace vmx::hostemu {

struct ScheduleItem {
    uint8_t code = 0;
    uint8_t hour = 0, minute = 0, second = 0;
};

struct MenuItem {
    uint8_t nodeId = 0;
    uint8_t parentId = 0;
    uint8_t selectionCode = 0;
    std::string name;
};

inline constexpr size_t kLargestSchedule = 6;
inline constexpr size_t kLargestBenefitCount = 8;
inline constexpr size_t kLargestMenu = 30;
inline constexpr size_t kLargestMenuName = 19;
inline constexpr size_t kBenefitRecordSize = 12;

struct StartupProfile {
    bool localClock = true;
    std::tm clockStart{};  // when not localClock: the host's clock at start
    uint8_t cardSelection = 100;
    uint32_t reference = 1;
    std::vector<ScheduleItem> schedule;
    uint8_t benefitCount = 0;
    std::vector<MenuItem> menu;
};

// The sample profile: card selection 100 (a card opens the menu) and a menu
// reaching the handlers of initialisation (1), refresh (2), the periodic
// message (3), both statements (14, 15) and 17 (nothing, to go back).
const char *sampleProfileText();

// Applies one line of a profile; false with a reason when it is not one.
bool applyProfileLine(StartupProfile &profile, const std::string &line, std::string *error);
// A whole profile text; a reason naming the line when one fails.
bool applyProfileText(StartupProfile &profile, const std::string &text, std::string *error);
bool loadProfileFile(StartupProfile &profile, const std::string &path, std::string *error);
// The profile holds no menu: a terminal would refuse the start-up data.
bool profileHasMenu(const StartupProfile &profile);

// Distortions of the encoded data, each -1 when not asked for.
struct StartupDistortion {
    int scheduleItems = -1;        // send this many schedule items (filled with sound ones)
    int unknownScheduleCode = -1;  // add an item with this code
    int benefitCount = -1;         // send this many benefit records
    int menuEntries = -1;          // send this many menu entries (cut, or filled up)
    int longNameLength = -1;       // the first menu name has this many bytes
    bool controlName = false;      // the first menu name starts with control sequences
};

// The start-up data (the answer from offset 18) for a clock reading and the
// sequence of the terminal's last transaction.
std::vector<uint8_t> encodeStartupData(const StartupProfile &profile, const std::tm &clock,
                                       uint32_t lastSequence, const StartupDistortion &distortion = {});

}  // namespace vmx::hostemu
