// The scheduler's timed jobs and the host-loaded menu browser.
#include "terminal_fixture.h"

#include "terminal/terminal_app.h"

#include <cstring>

namespace {

using shelltest::ConsoleCapture;
using shelltest::entry;
using shelltest::keys;
using shelltest::KeyScript;

// ---- Scheduler -----------------------------------------------------------

class Schedule : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetTerminalState();
    }
    void TearDown() override
    {
        resetTerminalState();
    }

    static void at(uint8_t day, uint8_t hour, uint8_t minute, uint8_t second)
    {
        ClockRecord &clock = terminalState().clock;
        clock.day = toBcd(day);
        clock.month = 0x03;
        clock.hour = toBcd(hour);
        clock.minute = toBcd(minute);
        clock.second = toBcd(second);
    }

    static uint32_t secondOf(uint8_t hour, uint8_t minute, uint8_t second)
    {
        return hour * 3600u + minute * 60u + second;
    }

    // The code of the job due now, or 0.
    static uint8_t due()
    {
        uint8_t code = 0xEE;
        bool isDue = checkSchedule(code);
        EXPECT_EQ(isDue, code != 0);
        return code;
    }
};

TEST_F(Schedule, APastSlotRunsOnceADay)
{
    terminalState().scheduleTable[0] = ScheduleEntry{2, secondOf(8, 0, 0), 0xFF};
    at(5, 7, 59, 59);
    EXPECT_EQ(due(), 0);
    at(5, 9, 30, 0);
    EXPECT_EQ(due(), 2);
    EXPECT_EQ(due(), 0);
    at(5, 23, 59, 59);
    EXPECT_EQ(due(), 0);
    at(6, 0, 0, 1);
    EXPECT_EQ(due(), 0);  // the next day, not before its time
    at(6, 8, 0, 0);
    EXPECT_EQ(due(), 2);
}

TEST_F(Schedule, AJobFiresAtItsTimeNotEarlierInTheHourBefore)
{
    // 02:00 must not be taken for a time that 01:40 has passed.
    terminalState().scheduleTable[3] = ScheduleEntry{1, secondOf(2, 0, 0), 0xFF};
    for (uint8_t minute : {0, 20, 40, 59}) {
        at(5, 1, minute, 59);
        EXPECT_EQ(due(), 0) << "at 01:" << int(minute);
    }
    at(5, 2, 0, 0);
    EXPECT_EQ(due(), 1);
}

TEST_F(Schedule, TheFirstDueSlotOnlyPerPass)
{
    terminalState().scheduleTable[0] = ScheduleEntry{2, secondOf(6, 0, 0), 0xFF};
    terminalState().scheduleTable[4] = ScheduleEntry{17, secondOf(6, 30, 0), 0xFF};
    at(5, 7, 0, 0);
    EXPECT_EQ(due(), 2);
    EXPECT_EQ(due(), 17);
    EXPECT_EQ(due(), 0);
}

TEST_F(Schedule, ThePeriodicJobRunsEveryIntervalAlsoAcrossMidnight)
{
    TerminalState &state = terminalState();
    state.periodicIntervalSeconds = 600;
    state.periodicLastRunSecond = secondOf(23, 55, 0);
    at(5, 23, 59, 59);
    EXPECT_EQ(due(), 0);
    at(6, 0, 4, 59);
    EXPECT_EQ(due(), 0);
    at(6, 0, 5, 0);
    EXPECT_EQ(due(), 3);
    EXPECT_EQ(state.periodicLastRunSecond, secondOf(0, 5, 0));
    at(6, 0, 14, 59);
    EXPECT_EQ(due(), 0);
    at(6, 0, 15, 0);
    EXPECT_EQ(due(), 3);
}

TEST_F(Schedule, ThePeriodicJobComesBeforeTheSlots)
{
    TerminalState &state = terminalState();
    state.periodicIntervalSeconds = 60;
    state.periodicLastRunSecond = secondOf(9, 0, 0);
    state.scheduleTable[0] = ScheduleEntry{2, secondOf(8, 0, 0), 0xFF};
    at(5, 9, 1, 0);
    EXPECT_EQ(due(), 3);
    EXPECT_EQ(due(), 2);
}

TEST_F(Schedule, NothingIsDueWithoutJobs)
{
    at(5, 12, 0, 0);
    EXPECT_EQ(due(), 0);
}

// ---- Menu browser --------------------------------------------------------

class Menu : public shelltest::ScreenTest {};

TEST_F(Menu, AOneEntryViewLeavesLineTwoBlankAndDoesNotScroll)
{
    const MenuEntry menu[] = {entry(0, "RELATORIO", 14, 0), entry(0, "OCULTO", 15, 9)};
    ConsoleCapture console;
    KeyScript::type(keys({"X", "2", "1"}));
    EXPECT_EQ(runMenu(menu, 0, 2), 14);
    // Drawn once: nothing the keys did moved the view.
    EXPECT_EQ(console.text(), "\n\n1-RELATORIO");
    EXPECT_EQ(KeyScript::left(), 0u);
}

TEST_F(Menu, ASubmenuShowsTheChildrenOfItsNodeNumberedFromOne)
{
    const MenuEntry menu[] = {
        entry(0, "RELATORIO", 14, 0),     entry(5, "RECARGA", 0, 0),     entry(0, "VALE COMUM", 5, 5),
        entry(0, "VALE ESTUDANTE", 6, 5), entry(0, "OUTRO NIVEL", 4, 7),
    };
    ConsoleCapture console;
    KeyScript::type(keys({"2", "2"}));
    EXPECT_EQ(runMenu(menu, 0, 5), 6);
    EXPECT_TRUE(console.shows("\n1-VALE COMUM\n2-VALE ESTUDANTE"));
    EXPECT_FALSE(console.shows("OUTRO NIVEL"));
}

TEST_F(Menu, ScrollingShowsTheNextLinesAndDigitsPickByPosition)
{
    const MenuEntry menu[] = {entry(0, "UM", 11, 0), entry(0, "DOIS", 12, 0), entry(0, "TRES", 13, 0)};
    ConsoleCapture console;
    KeyScript::type(keys({"X", "X", "B", "B", "3"}));
    EXPECT_EQ(runMenu(menu, 0, 3), 13);
    // Drawn again only when the view moved: X and B at the ends draw nothing.
    EXPECT_EQ(console.text(),
              "\n\n1-UM\n2-DOIS"  // first view
              "\n2-DOIS\n3-TRES"  // X
              "\n1-UM\n2-DOIS");  // B
}

TEST_F(Menu, EveryLineOfALongViewCanBeChosen)
{
    // Twelve lines: a digit that starts a line's number further down waits
    // one key wait for a second digit.
    MenuEntry menu[12];
    const char *names[12] = {"UM",   "DOIS", "TRES", "QUATRO", "CINCO", "SEIS",
                             "SETE", "OITO", "NOVE", "DEZ",    "ONZE",  "DOZE"};
    for (uint8_t i = 0; i < 12; ++i) menu[i] = entry(0, names[i], static_cast<uint8_t>(40 + i), 0);
    struct Case {
        const char *what;
        std::vector<uint8_t> keys;
        uint8_t chosen;
    };
    const Case cases[] = {
        {"1 then 2 is line 12", {'1', '2'}, 51},
        {"1 then 0 is line 10", {'1', '0'}, 49},
        {"1 and no second key is line 1", {'1', kNoKey}, 40},
        {"2 has no line 2x: chosen at once", {'2'}, 41},
        {"9 is line 9", {'9'}, 48},
        {"1 then 5: no line 15, so line 1", {'1', '5'}, 40},
        {"the character after 9 is line 10", {':'}, 49},
        {"scrolled to the end, the numbers shown still choose", {'X', 'X', 'X', '1', '1'}, 50},
    };
    for (const Case &c : cases) {
        ConsoleCapture console;
        KeyScript::type(c.keys);
        EXPECT_EQ(runMenu(menu, 0, 12), c.chosen) << c.what;
        EXPECT_EQ(KeyScript::left(), 0u) << c.what;
    }
}

TEST_F(Menu, OnlyTheDigitsOfItsLinesChooseAndTLeaves)
{
    const MenuEntry menu[] = {entry(0, "UM", 11, 0), entry(0, "DOIS", 12, 0)};
    KeyScript::type(keys({"0", "3", "9", "@", "t"}));
    EXPECT_EQ(runMenu(menu, 0, 2), 0);
    EXPECT_EQ(KeyScript::left(), 0u);
}

TEST_F(Menu, AnEmptyLevelOffersNothing)
{
    const MenuEntry menu[] = {entry(5, "VAZIO", 0, 0)};
    ConsoleCapture console;
    KeyScript::type(keys({"1"}));
    EXPECT_EQ(runMenu(menu, 0, 1), 0);
    EXPECT_EQ(KeyScript::left(), 0u);
}

TEST_F(Menu, ANameShowsItsFirstEighteenCharacters)
{
    MenuEntry menu[] = {entry(0, "", 11, 0)};
    std::memcpy(menu[0].name, "ABCDEFGHIJKLMNOPQRST", 20);  // no terminator
    ConsoleCapture console;
    KeyScript::type(keys({"1"}));
    EXPECT_EQ(runMenu(menu, 0, 1), 11);
    EXPECT_EQ(console.text(), "\n\n1-ABCDEFGHIJKLMNOPQR");
}

}  // namespace
