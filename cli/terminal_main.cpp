// velmorandix-terminal: the recharge terminal on this PC's console, in the
// folder that holds its terminal.conf.
//
//   velmorandix-terminal            start the terminal
//   velmorandix-terminal --service  the guarded settings entry first, then
//                                   start the terminal
//
// When start-up fails, the screen offers the guarded settings entry on Enter
// for a while; new settings saved there start the terminal again. Otherwise
// the program exits with the start-up code: 1 first-time settings not
// confirmed, 2 serial port not opened, 3 reader absent, 4 mobile-data
// network not started, 5 ./terminal.conf is no settings record (a short
// file, a field out of range), 6 host unavailable, 7 the journal
// (terminal.journal) cannot be kept in this folder. It exits with 66 when its
// console input ends (a closed pipe or file) and a screen waits for a key.
//
// On a terminal the display's rows are redrawn in place; with standard
// output to a file or a pipe a row is written only when its text changes.
#include <cstdio>
#include <cstring>

#include "benefit/des_library.h"
#include "library/console.h"
#include "state/settings.h"
#include "terminal/settings_menu.h"
#include "terminal/terminal_app.h"

namespace {

constexpr int kExitUsage = 64;

void printUsage(std::FILE *to)
{
    std::fputs("The recharge terminal: sales of transit, top-up, parking and benefit loads.\n"
               "usage: velmorandix-terminal [--service]\n"
               "  Runs the recharge terminal in this folder, with ./terminal.conf.\n"
               "  --service  opens the guarded settings entry first (entry code,\n"
               "             then the day's service password).\n",
               to);
}

}  // namespace

int main(int argc, char **argv)
{
    bool service = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--service") == 0) {
            service = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printUsage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "velmorandix-terminal: unknown argument %s\n", argv[i]);
            printUsage(stderr);
            return kExitUsage;
        }
    }
    // The benefit cards' DES library is loaded before the keypad thread
    // starts: loaded later, while that thread waits in _getch, the library's
    // start-up waits for a C runtime lock that thread holds (seen under Wine)
    // and the benefit screen hangs at its first cipher. A library missing
    // here is looked for again at the first cipher, which then fails with
    // its status.
    loadDesLibrary();
    useDisplayPanel();
    if (service) {
        settingsAccess();
    }
    for (;;) {
        uint8_t code = terminalMain();  // returns only when start-up fails
        if (!offerSettingsAfterFailedStartup()) {
            std::fputs("\n", stdout);
            return code;
        }
    }
}
