// velmorandix-terminal-conf: writes ./terminal.conf without the settings
// menu, for a terminal prepared by a script (the demo, a deployment). The
// record starts from the defaults the settings menu starts from; the options
// change single fields. It is written as the terminal writes it: whole, in
// one replacement, readable by its owner only.
#include <cstdio>
#include <cstring>

#include "host/tcp_link.h"
#include "library/number_text.h"
#include "state/settings.h"

namespace {

// Fills a TerminalSettings with the defaults, lets each option overwrite its own fields, and saves
// the record once at the end. An argument that is refused ends the program with exit code 2 before
// saveSettings is reached, so a bad command line writes nothing. A failed save gives exit code 1.
// When an option is repeated, the last one counts.
constexpr int kExitUsage = 2;

void printUsage(std::FILE *to)
{
    std::fputs("Writes the recharge terminal's settings file, ./terminal.conf.\n"
               "usage: velmorandix-terminal-conf [--terminal CODE] [--host ADDRESS] [--port N]\n"
               "                                 [--timeout SECONDS] [--com N] [--baud N] [--no-reader]\n"
               "  The settings menu's defaults, with these changed:\n"
               "  --terminal CODE    the terminal code, 0 to 9999 (default 0)\n"
               "  --host ADDRESS     both host addresses, dotted IPv4 (default the build's server)\n"
               "  --port N           both host ports, 1 to 65535 (default 50081)\n"
               "  --timeout SECONDS  the host time-out, 1 to 255 (default 30)\n"
               "  --com N            the reader's COM port, 1 to 255 (default 1)\n"
               "  --baud N           the reader's baud rate (default 9600)\n"
               "  --no-reader        no reader: no serial port is opened, no card looked for\n",
               to);
}

// The option's number, or false (with the reason printed) when it is not
// a number from min to max.
bool numberOption(const char *option, const char *text, uint32_t min, uint32_t max, uint32_t &value)
{
    if (parseNumberText(text, value) && value >= min && value <= max) {
        return true;
    }
    std::fprintf(stderr, "velmorandix-terminal-conf: %s takes %lu to %lu, not '%s'\n", option,
                 static_cast<unsigned long>(min), static_cast<unsigned long>(max), text);
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    TerminalSettings settings{};
    // Has to come before the option loop, or the defaults would overwrite what the options set.
    setDefaultSettings(settings);
    for (int i = 1; i < argc; ++i) {
        const char *option = argv[i];
        // Leaves at once without saving, even when earlier options were accepted.
        if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0) {
            printUsage(stdout);
            return 0;
        }
        // Handled before the check for a following value because this option takes none; further
        // down it would swallow the next argument.
        if (std::strcmp(option, "--no-reader") == 0) {
            settings.readerFlag = 0;
            continue;
        }
        // At the last argument an unknown option and a known one without its value look the same,
        // so they share one message.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "velmorandix-terminal-conf: unknown argument or missing value: %s\n",
                         option);
            printUsage(stderr);
            return kExitUsage;
        }
        // The next argument is taken as the value whatever it looks like: in "--host --port" the
        // text "--port" is tried as an address and refused.
        const char *value = argv[++i];
        uint32_t number = 0;
        if (std::strcmp(option, "--terminal") == 0) {
            if (!numberOption(option, value, 0, kMaxTerminalCode, number)) {
                return kExitUsage;
            }
            settings.terminalCode = number;
        } else if (std::strcmp(option, "--host") == 0) {
            // Needed only for the check; the record keeps the address as text, not these four
            // bytes.
            uint8_t address[4];
            if (!parseDottedAddress(value, address)) {
                std::fprintf(stderr,
                             "velmorandix-terminal-conf: --host takes a dotted IPv4 address, not '%s'\n",
                             value);
                return kExitUsage;
            }
            // Both fit: the address was at most 15 characters.
            std::snprintf(settings.hostAddress1, sizeof settings.hostAddress1, "%s", value);
            std::snprintf(settings.hostAddress2, sizeof settings.hostAddress2, "%s", value);
        } else if (std::strcmp(option, "--port") == 0) {
            if (!numberOption(option, value, 1, 65535, number)) {
                return kExitUsage;
            }
            // One option sets both ports, just as --host sets both addresses, so the two host
            // entries end up the same.
            settings.port1 = settings.port2 = static_cast<uint16_t>(number);
        } else if (std::strcmp(option, "--timeout") == 0) {
            if (!numberOption(option, value, 1, 255, number)) {
                return kExitUsage;
            }
            settings.hostTimeoutSeconds = static_cast<uint8_t>(number);
        } else if (std::strcmp(option, "--com") == 0) {
            if (!numberOption(option, value, 1, 255, number)) {
                return kExitUsage;
            }
            settings.serial.portNumber = static_cast<int32_t>(number);
        } else if (std::strcmp(option, "--baud") == 0) {
            if (!numberOption(option, value, 1, kMaxBaudRate, number)) {
                return kExitUsage;
            }
            settings.serial.baudRate = number;
        } else {
            std::fprintf(stderr, "velmorandix-terminal-conf: unknown argument %s\n", option);
            printUsage(stderr);
            return kExitUsage;
        }
    }
    // Reached only when every argument was accepted.
    if (saveSettings(settings) != 0) {
        std::fprintf(stderr, "velmorandix-terminal-conf: cannot write ./%s\n", kSettingsFileName);
        return 1;
    }
    return 0;
}
