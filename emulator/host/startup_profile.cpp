// The emulated host's start-up profile: read from text or options, encoded as the start-up data.

#include "startup_profile.h"

#include "program_args.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace vmx::hostemu {

// This is parsed like any profile file. Its two schedule lines start with '#', so the sample
// leaves the schedule empty. In the menu lines the second number links an entry to its parent: 11
// and 12 hang under node 1, while 21, 22 and 23 hang under node 2.
const char *sampleProfileText() {
    return "# vmx-host-emu start-up profile (the sample)\n"
           "clock local\n"
           "card-selection 100\n"
           "reference 1\n"
           "# schedule 2 06:00:00      refresh from the host every day at 6:00\n"
           "# schedule 7 00:10:00      the periodic message every ten minutes\n"
           "menu 1 0 0 RELATORIOS\n"
           "menu 11 1 14 EXTRATO TERMINAL\n"
           "menu 12 1 15 EXTRATO OPERADOR\n"
           "menu 2 0 0 SERVIDOR\n"
           "menu 21 2 1 INICIALIZAR\n"
           "menu 22 2 2 ATUALIZAR\n"
           "menu 23 2 3 TESTE DE CONEXAO\n"
           "menu 3 0 17 VOLTAR\n";
}

// Returning false lets a parser refuse and explain in one statement. Callers that want no reason
// may pass a null error.
static bool fail(std::string *error, const std::string &why) {
    if (error) *error = why;
    return false;
}

static bool byteValue(const std::string &word, uint8_t &value) {
    uint32_t v = 0;
    // The range is tested before narrowing, since 256 would otherwise become 0. The target is
    // written only on success.
    if (!emu::parseNumber(word.c_str(), v) || v > 255) return false;
    value = uint8_t(v);
    return true;
}

// "HH:MM:SS", each part in range.
static bool timeOfDay(const std::string &word, uint8_t &h, uint8_t &m, uint8_t &s) {
    unsigned hh = 0, mm = 0, ss = 0;
    char tail = 0;
    // Exactly three conversions are wanted. A trailing character fills tail and makes it four, so
    // "06:00:00x" is refused, as is an empty word.
    if (std::sscanf(word.c_str(), "%2u:%2u:%2u%c", &hh, &mm, &ss, &tail) != 3) return false;
    if (hh > 23 || mm > 59 || ss > 59) return false;
    h = uint8_t(hh), m = uint8_t(mm), s = uint8_t(ss);
    return true;
}

// Code 7 shares the list although its time is an interval and not a time of day; it is stored and
// encoded like the others.
static bool knownScheduleCode(uint8_t code) {
    return code == 1 || code == 2 || code == 7 || code == 17 || code == 30;
}

static bool parseClock(StartupProfile &p, const std::string &rest, std::string *error) {
    if (rest == "local") {
        p.localClock = true;
        return true;
    }
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char tail = 0;
    // As in timeOfDay, one conversion too many means trailing text. The years end at 2155 because
    // the start-up data carry year - 1900 in one byte, and 2155 gives 255.
    if (std::sscanf(rest.c_str(), "%4u-%2u-%2u %2u:%2u:%2u%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6 ||
        y < 1900 || y > 2155 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59)
        return fail(error,
                    "clock takes 'local' or 'YYYY-MM-DD HH:MM:SS' (years 1900 to 2155), not '" + rest + "'");
    std::tm t{};
    t.tm_year = int(y) - 1900;
    t.tm_mon = int(mo) - 1;
    t.tm_mday = int(d);
    t.tm_hour = int(h);
    t.tm_min = int(mi);
    t.tm_sec = int(s);
    // A negative value leaves it to mktime to work out whether daylight saving applies.
    t.tm_isdst = -1;
    // The profile changes only here, after the checks, so a refused line leaves the earlier clock
    // setting as it was.
    p.localClock = false;
    p.clockStart = t;
    return true;
}

static bool parseMenu(StartupProfile &p, std::istringstream &in, std::string *error) {
    std::string node, parent, code;
    in >> node >> parent >> code;
    std::string name;
    // The rest of the line is the name, so "menu 11 1 14 EXTRATO TERMINAL" keeps its inner space.
    std::getline(in >> std::ws, name);
    MenuItem item;
    if (!byteValue(node, item.nodeId) || !byteValue(parent, item.parentId) ||
        !byteValue(code, item.selectionCode) || name.empty())
        return fail(error, "menu takes a node id, a parent id, a selection code (0 to 255) and a name");
    if (name.size() > kLargestMenuName)
        return fail(error, "a menu name has at most 19 characters: '" + name + "'");
    // Bytes from 0x80 up are refused whether char is signed or not: as negative values they fall
    // below 0x20, as positive ones they exceed 0x7E.
    for (char c : name)
        if (c < 0x20 || c > 0x7E) return fail(error, "a menu name is plain printable text: '" + name + "'");
    if (p.menu.size() >= kLargestMenu) return fail(error, "a menu has at most 30 entries");
    item.name = name;
    p.menu.push_back(item);
    return true;
}

bool applyProfileLine(StartupProfile &p, const std::string &line, std::string *error) {
    std::istringstream in(line);
    std::string key;
    // Blank lines and comments succeed without touching the profile. A successful read gives at
    // least one character, so key[0] exists.
    if (!(in >> key) || key[0] == '#') return true;
    std::string rest;
    std::getline(in >> std::ws, rest);
    // Trailing blanks (an edited file, a CR) are no part of a value.
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r'))
        rest.pop_back();
    // Settings made of several words read from this stream, which no longer holds the trailing
    // blanks; single values use rest as a whole.
    std::istringstream words(rest);

    if (key == "clock") return parseClock(p, rest, error);
    if (key == "card-selection") {
        if (!byteValue(rest, p.cardSelection))
            return fail(error, "card-selection takes a selection code 0 to 255, not '" + rest + "'");
        return true;
    }
    if (key == "reference") {
        if (!emu::parseNumber(rest.c_str(), p.reference))
            return fail(error, "reference takes a 32-bit number, not '" + rest + "'");
        return true;
    }
    if (key == "schedule") {
        std::string code, time, tail;
        // A third word lands in tail and is refused below, so "schedule 2 06:00:00 x" does not
        // pass as a valid item.
        words >> code >> time >> tail;
        ScheduleItem item;
        if (!byteValue(code, item.code) || !timeOfDay(time, item.hour, item.minute, item.second) ||
            !tail.empty())
            return fail(error, "schedule takes a code and a time of day HH:MM:SS, not '" + rest + "'");
        if (!knownScheduleCode(item.code))
            return fail(error, "schedule codes are 1, 2, 17, 30 and 7 (the periodic interval), not " + code);
        // A code may stand only once. To change its time, the list has to be emptied with
        // schedule-clear first.
        for (const ScheduleItem &other : p.schedule)
            if (other.code == item.code) return fail(error, "schedule code " + code + " is given twice");
        if (p.schedule.size() >= kLargestSchedule) return fail(error, "a schedule has at most 6 items");
        p.schedule.push_back(item);
        return true;
    }
    if (key == "benefits") {
        if (!byteValue(rest, p.benefitCount) || p.benefitCount > kLargestBenefitCount)
            return fail(error, "benefits takes a count 0 to 8, not '" + rest + "'");
        return true;
    }
    if (key == "menu") return parseMenu(p, words, error);
    // With anything after the word, this and schedule-clear fall through to the unknown setting
    // message.
    if (key == "menu-clear" && rest.empty()) {
        p.menu.clear();
        return true;
    }
    if (key == "schedule-clear" && rest.empty()) {
        p.schedule.clear();
        return true;
    }
    return fail(error, "unknown setting '" + key + "'");
}

bool applyProfileText(StartupProfile &p, const std::string &text, std::string *error) {
    std::istringstream in(text);
    std::string line;
    // Blank and comment lines count too, so the number matches what an editor shows. Reading stops
    // at the first bad line, and the settings before it stay applied.
    for (int number = 1; std::getline(in, line); ++number) {
        std::string why;
        if (!applyProfileLine(p, line, &why))
            return fail(error, "line " + std::to_string(number) + ": " + why);
    }
    return true;
}

bool loadProfileFile(StartupProfile &p, const std::string &path, std::string *error) {
    std::ifstream file(path);
    if (!file) return fail(error, "cannot read the profile " + path);
    std::ostringstream text;
    text << file.rdbuf();
    std::string why;
    // The reasons nest: the path is put before "line N:" and the reason given for that line.
    if (!applyProfileText(p, text.str(), &why)) return fail(error, path + ", " + why);
    return true;
}

bool profileHasMenu(const StartupProfile &p) {
    return !p.menu.empty();
}

static void putScheduleItem(std::vector<uint8_t> &out, const ScheduleItem &item) {
    out.insert(out.end(), {item.code, item.hour, item.minute, item.second});
}

// The name comes separately because the caller may have distorted it; the ids are taken from the
// item.
static void putMenuItem(std::vector<uint8_t> &out, const MenuItem &item, const std::string &name) {
    out.push_back(item.nodeId);
    // The length byte and the copy below share the same cut at 255. Were they to differ, the
    // reader would look for the next entry at the wrong place.
    out.push_back(uint8_t(std::min<size_t>(name.size(), 255)));
    out.insert(out.end(), name.begin(), name.begin() + std::min<size_t>(name.size(), 255));
    // On the wire the selection code stands before the parent id, the reverse of their order in
    // MenuItem and in a profile line.
    out.push_back(item.selectionCode);
    out.push_back(item.parentId);
}

std::vector<uint8_t> encodeStartupData(const StartupProfile &p, const std::tm &clock, uint32_t lastSequence,
                                       const StartupDistortion &d) {
    // tm_mon counts from 0 and needs the 1 added; tm_year already counts from 1900, so 2007 goes
    // out as 107.
    std::vector<uint8_t> out = {uint8_t(clock.tm_mday), uint8_t(clock.tm_mon + 1), uint8_t(clock.tm_year),
                                uint8_t(clock.tm_hour), uint8_t(clock.tm_min),     uint8_t(clock.tm_sec)};
    // The two numbers differ in byte order. A sequence of 0x12345678 goes out as 78 56 34 12,
    // whereas the same value as reference below goes out as 12 34 56 78.
    out.insert(out.end(), {uint8_t(lastSequence), uint8_t(lastSequence >> 8), uint8_t(lastSequence >> 16),
                           uint8_t(lastSequence >> 24)});
    out.insert(out.end(), {uint8_t(p.reference >> 24), uint8_t(p.reference >> 16), uint8_t(p.reference >> 8),
                           uint8_t(p.reference)});
    out.push_back(p.cardSelection);

    // Distortions work on copies of the schedule and the menu, so the profile itself stays sound
    // for the next answer.
    std::vector<ScheduleItem> schedule = p.schedule;
    if (d.scheduleItems >= 0) {
        // Filled with sound items, so only their number is at fault.
        schedule.resize(std::min<size_t>(size_t(d.scheduleItems), 255), ScheduleItem{1, 5, 0, 0});
    }
    // This runs after the resize, so asking for 0 items plus an unknown code sends one item. The
    // limit of 255 keeps the count byte from wrapping to 0.
    if (d.unknownScheduleCode >= 0 && schedule.size() < 255)
        schedule.push_back(ScheduleItem{uint8_t(d.unknownScheduleCode), 12, 0, 0});
    out.push_back(uint8_t(schedule.size()));
    for (const ScheduleItem &item : schedule) putScheduleItem(out, item);

    // A negative distortion means the profile's own count. The count byte and the zero bytes below
    // come from the same value: 2 records give 24 bytes.
    const size_t benefits = d.benefitCount >= 0 ? std::min(d.benefitCount, 255) : p.benefitCount;
    out.push_back(uint8_t(benefits));
    out.insert(out.end(), benefits * kBenefitRecordSize, 0);

    std::vector<MenuItem> menu = p.menu;
    if (d.menuEntries >= 0) {
        const size_t wanted = std::min<size_t>(size_t(d.menuEntries), 255);
        // Fillers stand at the top level (parent 0) with code 17. An empty menu asked for 2
        // entries gets nodes 100 and 101, named "ITEM 1" and "ITEM 2".
        for (size_t i = menu.size(); i < wanted; ++i)
            menu.push_back(MenuItem{uint8_t(100 + i), 0, 17, "ITEM " + std::to_string(i + 1)});
        // This matters when fewer entries are wanted than the profile has: the surplus at the end
        // is dropped.
        menu.resize(wanted);
    }
    out.push_back(uint8_t(menu.size()));
    for (size_t i = 0; i < menu.size(); ++i) {
        std::string name = menu[i].name;
        // resize cuts as well as pads: "RELATORIOS" at length 4 becomes "RELA", at 12
        // "RELATORIOSXX".
        if (i == 0 && d.longNameLength >= 0) name.resize(size_t(d.longNameLength), 'X');
        // The prefix sets a window title and clears the screen on an ANSI terminal. It takes 10
        // bytes, so 9 of the name remain within 19. Coming after the length distortion, it also
        // cuts a long name back to 19.
        if (i == 0 && d.controlName) {
            name = std::string("\x1b]0;X\x07\x1b[2J") + name;
            name.resize(std::min<size_t>(name.size(), 19));
        }
        putMenuItem(out, menu[i], name);
    }
    return out;
}

}  // namespace vmx::hostemu
