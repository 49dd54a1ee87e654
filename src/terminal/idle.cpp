// The idle loop: one pass shows the time line, takes a key, gives an owed
// confirmation to the host (on a back-off), runs a timed job, looks for a
// card, enforces the operator's login and dispatches one handler by its
// selection code.
#include <cstdio>
#include <cstring>

#include "host/host_message.h"
#include "library/console.h"
#include "state/settings.h"
#include "terminal/benefit_screen.h"
#include "terminal/keypad.h"
#include "terminal/operators.h"
#include "terminal/parking_screen.h"
#include "terminal/reports.h"
#include "terminal/terminal_app.h"
#include "terminal/topup_screen.h"
#include "terminal/transit_screen.h"
#include "transit/card_read.h"

namespace {

constexpr uint32_t kSecondsPerDay = 86400;
constexpr uint32_t kAfterKeyPauseMs = 100;
constexpr uint8_t kKeyOperatorMenu = '@';
constexpr uint8_t kKeyScrollUp = 'B';
constexpr uint8_t kKeyScrollDown = 'X';
constexpr uint16_t kMenuIdleLimit = 300;
constexpr size_t kMenuNameShown = 18;
constexpr size_t kTimeLineLength = 20;

// The owed confirmations' back-off at the idle passes (offerOwedConfirmations):
// a host that is down makes each try wait for the connect time-out, which
// would otherwise hold every key typed meanwhile.
constexpr uint32_t kResendFirstDelayMs = 4000;
constexpr uint32_t kResendLongestDelayMs = 64000;

// ---- Handlers -------------------------------------------------------------

uint8_t startupExchangeWithMessages(bool full)
{
    showMessage("Conectando", "Servidor", 2000);
    if (hostStartupExchange(full) != 0) {
        showMessage("Servidor", "indisponivel!", 5000);
        return kStartupHostUnavailable;
    }
    return 0;
}

uint8_t initialiseWithHost()
{
    TerminalState &state = terminalState();
    state.cardSelection = 0;
    state.hostReference = 0;
    return startupExchangeWithMessages(true);
}

uint8_t refreshFromHost()
{
    return startupExchangeWithMessages(false);
}

uint8_t periodicMessage()
{
    return sendPeriodicPing();
}

uint8_t nothingToDo()
{
    return 0;
}

using Handler = uint8_t (*)();
constexpr uint8_t kHandlerSlots = 26;

// Indexed by the selection code itself; slot 0 is never used, nor are 23
// and 25.
constexpr Handler kHandlerTable[kHandlerSlots] = {
    nullptr,                 // 0
    initialiseWithHost,      // 1
    refreshFromHost,         // 2
    periodicMessage,         // 3
    transitPassRecharge,     // 4
    commonPassRecharge,      // 5
    studentPassRecharge,     // 6
    claroTopUpMenu,          // 7
    timTopUpMenu,            // 8
    embratelTopUpMenu,       // 9
    telefonicaTopUpMenu,     // 10
    sellParkingCampos,       // 11
    sellParkingSaoPaulo,     // 12
    sellParkingPacaembu,     // 13
    terminalStatement,       // 14
    operatorStatement,       // 15
    onlineTopUpMenu,         // 16
    nothingToDo,             // 17
    masterCardUnload,        // 18
    benefitCardScreen,       // 19
    sellParkingFerraz,       // 20
    sellParkingBertioga60,   // 21
    sellParkingBertioga180,  // 22
    nullptr,                 // 23
    cardPresented,           // 24
    nullptr,                 // 25
};

// ---- Menu view ------------------------------------------------------------

struct MenuViewLine {
    char name[kMenuNameShown + 1];
    uint8_t index;  // into the menu table
};

uint8_t buildMenuView(const MenuEntry *menu, uint8_t count, uint8_t parent, MenuViewLine *view)
{
    uint8_t size = 0;
    for (uint8_t i = 0; i < count; ++i) {
        if (menu[i].parentId != parent) {
            continue;
        }
        std::memcpy(view[size].name, menu[i].name, kMenuNameShown);
        view[size].name[kMenuNameShown] = 0;
        view[size].index = i;
        ++size;
    }
    return size;
}

// The view line a key chooses: its digit, as the number shown before the
// line's name. In a view of ten lines or more a digit that starts the number
// of a line further down waits one key wait for a second digit, so "1" then
// "2" chooses line 12 and "1" alone line 1. The characters after "9" choose
// lines 10 and on by themselves, as they always did. 0 for no line.
int menuLineTyped(uint8_t key, uint8_t size)
{
    int line = key - '0';
    if (line < 1 || line > 9 || line * 10 > size) {
        return line;
    }
    uint8_t next = readOperatorKey();
    if (next >= '0' && next <= '9' && line * 10 + (next - '0') <= size) {
        return line * 10 + (next - '0');
    }
    return line;
}

void showMenuViewLine(int row, int number, const MenuViewLine &line)
{
    char text[32];
    std::snprintf(text, sizeof text, "%01d-%s", number, line.name);
    showLine(row, 0, text);
}

}  // namespace

void showTimeLine()
{
    // The file, not the live record: a terminal code typed in the menu
    // shows here once it is saved.
    TerminalSettings fromFile{};
    loadSettings(fromFile);
    readLocalClock();
    const ClockRecord &clock = terminalState().clock;
    char line[48];
    std::snprintf(line, sizeof line, "%04lu %02x/%02x %02x:%02x:%02x",
                  static_cast<unsigned long>(fromFile.terminalCode), static_cast<unsigned>(clock.day),
                  static_cast<unsigned>(clock.month), static_cast<unsigned>(clock.hour),
                  static_cast<unsigned>(clock.minute), static_cast<unsigned>(clock.second));
    line[kTimeLineLength] = 0;
    showClockLine(line);
}

void showIdlePrompt()
{
    const char *first = "PRESSIONE ENTER";
    const char *second = " ";
    switch (terminalState().cardSelection) {
    case 1:
        first = "SALDO - FAVOR";
        second = "INSERIR CARTAO";
        break;
    case 14:
        first = "RECARGA - FAVOR";
        second = "INSERIR CARTAO";
        break;
    case kSelectionCardPresented:
        first = "POR FAVOR";
        second = "INSERIR CARTAO";
        break;
    case kSelectionOpenMenu:
        second = "OU INSIRA O CARTAO";
        break;
    default:
        break;
    }
    showLine(1, 0, first);
    showLine(2, 0, second);
}

bool checkSchedule(uint8_t &code)
{
    TerminalState &state = terminalState();
    const uint32_t now = clockSecondOfDay(state.clock);
    code = 0;
    if (state.periodicIntervalSeconds != 0) {
        // Seconds since the last run, on past midnight.
        uint32_t elapsed =
            (now + kSecondsPerDay - state.periodicLastRunSecond % kSecondsPerDay) % kSecondsPerDay;
        if (elapsed >= state.periodicIntervalSeconds) {
            code = kSelectionPeriodic;
            state.periodicLastRunSecond = now;
            return true;
        }
    }
    const uint8_t today = static_cast<uint8_t>(state.clock.day);
    for (ScheduleEntry &slot : state.scheduleTable) {
        if (slot.dueSecond != 0 && now >= slot.dueSecond && slot.lastRunDay != today) {
            code = slot.selectionCode;
            slot.lastRunDay = today;
            return true;
        }
    }
    return false;
}

void offerOwedConfirmations(uint32_t now)
{
    TerminalState &state = terminalState();
    if (isConfirmationPending() == 0) {
        state.resendDelayMs = 0;  // delivered, here or before a transaction
        return;
    }
    if (state.resendDelayMs == 0) {
        // The exchange that left it owed has just tried the host.
        state.resendDelayMs = kResendFirstDelayMs;
        state.resendDueTick = now + kResendFirstDelayMs;
        return;
    }
    if (static_cast<int32_t>(now - state.resendDueTick) < 0) {
        return;
    }
    if (resendConfirmation() == 0) {
        state.resendDelayMs = 0;
        return;
    }
    state.resendDelayMs =
        state.resendDelayMs < kResendLongestDelayMs / 2 ? state.resendDelayMs * 2 : kResendLongestDelayMs;
    state.resendDueTick = getTicks() + state.resendDelayMs;
}

uint8_t runMenu(const MenuEntry *menu, uint8_t parent, uint8_t count)
{
    if (count > kMenuCapacity) {
        count = kMenuCapacity;
    }
    MenuViewLine view[kMenuCapacity];
    hideClockLine();
    for (;;) {
        uint8_t size = buildMenuView(menu, count, parent, view);
        if (size == 0) {
            return 0;  // a level without entries offers nothing to choose
        }
        int top = 0;
        int shownTop = -1;  // the view line at the top of the display, as drawn
        uint16_t idle = 0;
        showLine(2, 0, "");
        bool enteredSubmenu = false;
        while (!enteredSubmenu) {
            // Drawn once, and again only when a scroll moved the view.
            if (top != shownTop) {
                showMenuViewLine(1, top + 1, view[top]);
                if (size > 1) {
                    showMenuViewLine(2, top + 2, view[top + 1]);
                }
                shownTop = top;
            }
            uint8_t key = readOperatorKey();
            sleepMs(kAfterKeyPauseMs);
            int line = menuLineTyped(key, size);
            if (key == kKeyScrollUp) {
                if (top > 0) {
                    --top;
                }
                idle = 0;
            } else if (key == kKeyScrollDown) {
                if (top < size - 2) {
                    ++top;
                }
                idle = 0;
            } else if (line >= 1 && line <= size) {
                const MenuEntry &entry = menu[view[line - 1].index];
                if (entry.selectionCode != 0) {
                    return entry.selectionCode;
                }
                parent = entry.nodeId;
                enteredSubmenu = true;
            } else if (key == kKeyCancel || ++idle >= kMenuIdleLimit) {
                return 0;
            }
        }
    }
}

bool dispatchSelection(uint8_t code)
{
    if (code == 0 || code >= kHandlerSlots || kHandlerTable[code] == nullptr) {
        return false;
    }
    clearScreen();
    kHandlerTable[code]();
    return true;
}

void idlePass()
{
    TerminalState &state = terminalState();
    endDisplayTask();
    bool cardFlag = false;
    uint8_t selection = 0;

    showTimeLine();
    uint8_t key = readOperatorKey();
    sleepMs(kAfterKeyPauseMs);

    // A key typed is served first; the owed confirmations wait for a pass
    // without one, and every transaction offers them before its own.
    if (key == kNoKey) {
        offerOwedConfirmations(getTicks());
    }

    uint8_t due = 0;
    if (checkSchedule(due)) {
        dispatchSelection(due);
        return;
    }

    // Without the reader there is no card to look for.
    uint32_t serial = 0;
    if (liveSettings().readerFlag != 0 && detectCard(&serial) == 0) {
        cardFlag = true;
        selection = state.cardSelection;
    } else {
        showIdlePrompt();
    }

    const bool menuLoaded = state.menuCount != 0;
    if (menuLoaded && (key == kKeyOperatorMenu || (!state.loggedIn && (key == kKeyEnter || cardFlag)))) {
        if (key != kKeyOperatorMenu) {
            showMessage("FAVOR FAZER", "   LOGIN   ", 1500);
        }
        operatorMenu(&state.loggedIn);
        clearScreen();
        key = 0;
        selection = 0;
        cardFlag = false;
    }

    if (selection == kSelectionOpenMenu || key == kKeyEnter) {
        selection = menuLoaded ? runMenu(state.menuTable.data(), 0, state.menuCount) : kSelectionInitialise;
    }

    if (cardFlag || (key == kKeyEnter && selection != kSelectionCardPresented)) {
        dispatchSelection(selection);
    }
}
