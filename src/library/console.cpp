// The console half that both platforms share: operator messages, lines and
// traces go to standard output and are flushed at once, so an operator sees a
// message during its pause and a host program's log holds it even if the
// process dies next.
//
// The terminal's panel, drawn on a terminal: the rows hang below a base line
// (the line the cursor was on when the panel was started), the time line
// first, then the two display rows.
//
//     base line      text printed before (a receipt, a menu), or blank
//     row 1          0001 26/12 09:05:07       showClockLine
//     row 2          PRESSIONE ENTER           showLine(1, ...), showMessage
//     row 3          OU INSIRA O CARTAO        showLine(2, ...)
//
// A row is written by moving the cursor to the line above it and printing
// "\n", the text and an erase to the line's end: every row is printed as
// the line mode prints it, so a log of what was written reads the same, but
// no line feed ever falls below the panel's last row and the screen never
// scrolls. Text printed as it stands goes below the last row; the next row
// written starts a new panel below that text, and the old rows stay above
// it as they were last drawn.
#include "library/console.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "library/console_edge.h"

namespace {

uint16_t lastPauseMs = 0;

// Automated runs (tests, integrations) skip the operator's reading time; the
// protocol's own waits are not affected.
bool pausesSkipped()
{
    const char *value = std::getenv("VELMORANDIX_NO_PAUSE");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

enum class Display {
    Lines,          // every line printed as it comes
    PanelInPlace,   // a terminal: rows redrawn where they stand
    PanelOnChange,  // a file or a pipe: a row printed when its text changes
};

constexpr int kClockRow = 1;
constexpr int kFirstDisplayRow = 2;
constexpr int kSecondDisplayRow = 3;
constexpr int kPanelRows = 3;
constexpr size_t kRowCapacity = 128;  // longer texts are cut

struct Panel {
    Display display = Display::Lines;
    char rows[kPanelRows + 1][kRowCapacity] = {};  // [1..3]: what each row shows
    bool clockShown = false;                       // the time line stands on the clock row
    int rowsOnScreen = 0;                          // rows drawn below the base line so far
    int cursorRow = 0;                             // 0: the base line; else the row the cursor is on
    bool rowLineOpen = false;                      // a row was the last thing written, its line not ended
};

Panel panel;

void printFlushed(const char *format, const char *text)
{
    std::printf(format, text);
    std::fflush(stdout);
}

void forgetRows()
{
    std::memset(panel.rows, 0, sizeof panel.rows);
    panel.clockShown = false;
    panel.rowsOnScreen = 0;
    panel.cursorRow = 0;
}

void moveCursorToRow(int row)
{
    if (row < panel.cursorRow) {
        consoleCursorUp(panel.cursorRow - row);
    } else if (row > panel.cursorRow) {
        consoleCursorDown(row - panel.cursorRow);
    }
    panel.cursorRow = row;
}

// One row of the panel on a terminal, drawn in place. Rows above it that
// the screen does not hold yet are drawn blank first, so that every row has
// its line below the base.
void drawRowInPlace(int row, const char *text)
{
    int columns = consoleColumns();
    // A row wider than the terminal would wrap onto the next row's line.
    size_t room = columns > 1 ? static_cast<size_t>(columns - 1) : kRowCapacity - 1;
    moveCursorToRow(panel.rowsOnScreen < row - 1 ? panel.rowsOnScreen : row - 1);
    while (panel.cursorRow < row - 1) {
        std::fputs("\n", stdout);
        consoleEraseToLineEnd();
        ++panel.cursorRow;
        ++panel.rowsOnScreen;
    }
    std::printf("\n%.*s", static_cast<int>(room), text);
    consoleEraseToLineEnd();
    panel.cursorRow = row;
    if (panel.rowsOnScreen < row) {
        panel.rowsOnScreen = row;
    }
    // The cursor rests at the end of the last row, where an entry echoes and
    // where whatever comes after the terminal (a shell's prompt) starts.
    if (row < panel.rowsOnScreen) {
        moveCursorToRow(panel.rowsOnScreen);
        const size_t shown = std::strlen(panel.rows[panel.rowsOnScreen]);
        consoleCursorToColumn(static_cast<int>(shown < room ? shown : room));
    }
    std::fflush(stdout);
}

void blankRowInPlace(int row)
{
    if (row > panel.rowsOnScreen) {
        return;  // not on the screen: blank already
    }
    const int from = panel.cursorRow;
    moveCursorToRow(row);
    consoleEraseLine();
    moveCursorToRow(from);
    std::fflush(stdout);
}

// A display row takes text: printed as a new line, drawn in place, or, out
// of a terminal, printed only when it changes.
int showRow(int row, const char *text)
{
    if (panel.display == Display::Lines) {
        int printed = std::printf("\n%s", text);
        std::fflush(stdout);
        return printed;
    }
    char *shown = panel.rows[row];
    const bool unchanged = std::strncmp(shown, text, kRowCapacity - 1) == 0;
    std::snprintf(shown, kRowCapacity, "%s", text);
    if (row == kClockRow) {
        panel.clockShown = true;
    }
    if (panel.display == Display::PanelInPlace) {
        drawRowInPlace(row, text);
    } else if (!unchanged) {
        printFlushed("\n%s", text);
    }
    panel.rowLineOpen = true;
    return static_cast<int>(std::strlen(text)) + 1;
}

void blankRow(int row)
{
    if (panel.display == Display::PanelInPlace && panel.rows[row][0] != 0) {
        blankRowInPlace(row);
    }
    panel.rows[row][0] = 0;
}

int displayRow(int row)
{
    return row == 2 ? kSecondDisplayRow : kFirstDisplayRow;
}

}  // namespace

uint8_t showMessage(const char *first, const char *second, uint32_t pauseMs)
{
    char line[2 * kRowCapacity];
    std::snprintf(line, sizeof line, "%s %s", first, second);
    showRow(kFirstDisplayRow, line);
    blankRow(kSecondDisplayRow);
    // The terminal's display routine takes a 16-bit pause.
    lastPauseMs = static_cast<uint16_t>(pauseMs);
    if (!pausesSkipped()) {
        sleepMs(lastPauseMs);
    }
    return 0;
}

void operatorPause(uint32_t milliseconds)
{
    if (!pausesSkipped()) {
        sleepMs(milliseconds);
    }
}

int showLine(int row, int /*column*/, const char *text)
{
    return showRow(displayRow(row), text);
}

void showClockLine(const char *text)
{
    // Out of a terminal a new time on the clock row is no change.
    if (panel.display == Display::PanelOnChange && panel.clockShown) {
        return;
    }
    showRow(kClockRow, text);
}

void hideClockLine()
{
    blankRow(kClockRow);
    panel.clockShown = false;
}

void consolePrint(const char *text)
{
    if (panel.display == Display::Lines) {
        std::fputs(text, stdout);
        std::fflush(stdout);
        return;
    }
    // Below the panel's last row, on a line of its own.
    if (panel.display == Display::PanelInPlace && panel.rowsOnScreen > 0) {
        moveCursorToRow(panel.rowsOnScreen);
    }
    if (panel.rowLineOpen && text[0] != '\n') {
        std::fputs("\n", stdout);
    }
    std::fputs(text, stdout);
    std::fflush(stdout);
    // Text as it stands goes on where the last of it stopped.
    panel.rowLineOpen = false;
    forgetRows();  // the next row starts a panel below this text
}

int clearScreen()
{
    forgetRows();
    if (panel.display == Display::PanelOnChange) {
        return 1;
    }
    panel.rowLineOpen = false;
    return consoleClear();
}

void useDisplayPanel()
{
    std::fflush(stdout);
    forgetRows();
    panel.display = consoleIsTerminal() ? Display::PanelInPlace : Display::PanelOnChange;
}

uint16_t lastMessagePauseMs()
{
    return lastPauseMs;
}

void beginDisplayTask() {}
void endDisplayTask() {}
void setDisplayMode(int /*flag*/) {}
int pollDisplayEvent()
{
    return 0;
}

// There is no modem on a PC: a start-up that asks for the modem link stops.
uint8_t connectModem(const char * /*accessPointName*/)
{
    return 98;
}

void refreshDisplay() {}
