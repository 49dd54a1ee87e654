// vmx-host-emu: the network's host as a program. Prints the port it listens
// on as its first line and serves until SIGINT or SIGTERM.
#include "host_faults.h"
#include "host_server.h"
#include "host_service.h"
#include "host_store.h"
#include "host_transcript.h"
#include "program_args.h"
#include "startup_profile.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vmx::hostemu;

// The stream is a parameter because --help prints to standard output, while a bad command line
// prints to standard error and exits with 2.
static void usage(FILE *to) {
    std::fputs("usage: vmx-host-emu --db FILE [--port N] [--bind ADDRESS] [--seed] [--terminal CODE]...\n"
               "                    [--profile FILE] [--clock local|'YYYY-MM-DD HH:MM:SS']\n"
               "                    [--card-selection N] [--reference N] [--benefits N]\n"
               "                    [--schedule 'CODE HH:MM:SS']... [--menu 'NODE PARENT CODE NAME']...\n"
               "                    [--fault 'LINE']... [--control FIFO] [--transcript FILE|stderr]\n"
               "                    [--idle-timeout SECONDS] [--benefit-credit CARD:CENTAVOS]...\n"
               "                    [--print-profile]\n"
               "\n"
               "  --db FILE           the host's SQLite database (made when missing)\n"
               "  --port N            the TCP port (default 50081; 0: any free port)\n"
               "  --bind ADDRESS      the address to listen on (default 127.0.0.1)\n"
               "  --seed              add the sample where missing: terminal 1, operator 000001\n"
               "                      with password 123456, master password 999999 (printed\n"
               "                      when made; --seed-password P and --seed-master P change them)\n"
               "                      and benefit card 0x00012345 with R$ 15,00 to load\n"
               "  --terminal CODE     know this terminal code (repeatable)\n"
               "  --profile FILE      the start-up data: clock, card selection, schedule, menu\n"
               "                      (without one, the sample; --print-profile shows it)\n"
               "  --clock, --card-selection, --reference, --benefits, --schedule, --menu\n"
               "                      a line of the profile, given as an option; the first\n"
               "                      --schedule or --menu replaces the profile's\n"
               "  --fault 'LINE'      a control line taken at start, e.g. 'delay 3000 on=59',\n"
               "                      'refuse 5000', 'menu-entries 0' (repeatable)\n"
               "  --control FIFO      take control lines from this FIFO while running (made when\n"
               "                      missing): a fault, clear, refuse [MS], listen,\n"
               "                      profile LINE, terminal CODE\n"
               "  --transcript DEST   one line per message (time, direction, hex) to DEST\n"
               "  --idle-timeout S    close a connection quiet this long (default 60)\n"
               "  --benefit-credit CARD:CENTAVOS\n"
               "                      what a benefit card number (decimal or 0x hex) has to load,\n"
               "                      replacing what it had (repeatable); granted at its next load\n"
               "                      request, offered again until the terminal confirms it\n"
               "\n"
               "Faults: silent, close [BYTES], delay MS, split SIZE [GAP_MS], wrong-terminal [V],\n"
               "wrong-type [V], wrong-sequence [V], result CODE [TEXT], overstate BYTES,\n"
               "withhold-confirmation, schedule-items N, schedule-code CODE, benefits N,\n"
               "menu-entries N, long-name LENGTH, control-name; each with [on=TYPE] [times=N]\n"
               "(0: until clear).\n"
               "\n"
               "The first line of output is the port. Stop with SIGINT or SIGTERM.\n",
               to);
}

// The signal handler writes to the second end, and the server's loop gets the first. Both stay -1
// until main makes the pipe.
static int stopPipe[2] = {-1, -1};

// A handler may call only async-signal-safe functions, so it does no more than write one byte; the
// actual stopping happens in the server's loop.
static void onStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = write(stopPipe[1], &byte, 1);
}

// Decides whether main consumes the next argument. An option listed here without a branch of its
// own in main ends up as a profile line, which is how --clock, --benefits and the like work.
static bool takesValue(const std::string &arg) {
    for (const char *option :
         {"--db", "--port", "--bind", "--terminal", "--profile", "--clock", "--card-selection", "--reference",
          "--benefits", "--schedule", "--menu", "--fault", "--control", "--transcript", "--idle-timeout",
          "--seed-password", "--seed-master", "--benefit-credit"})
        if (arg == option) return true;
    return false;
}

// The host protocol carries passwords in fields of exactly six digits, so a sample password of
// another form could not be entered at a terminal.
static bool sixDigits(const std::string &text) {
    if (text.size() != 6) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

int main(int argc, char **argv) {
    std::string dbPath, profilePath, transcriptTo;
    std::vector<std::string> profileLines, faultLines;
    std::vector<uint32_t> terminals;
    std::vector<std::pair<uint32_t, uint32_t>> credits;
    ServerOptions options;
    SampleData sample;
    bool seed = false, menuGiven = false, scheduleGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        // Prints the built-in sample and leaves at once, whatever --profile says and without
        // needing --db.
        if (arg == "--print-profile") {
            std::fputs(sampleProfileText(), stdout);
            return 0;
        }
        if (arg == "--seed") {
            seed = true;
            continue;
        }
        // One test covers both mistakes, and the message tells them apart by asking takesValue
        // again. Past this point the next argument is known to exist.
        if (!takesValue(arg) || i + 1 >= argc) {
            std::fprintf(stderr, "vmx-host-emu: %s '%s'\n",
                         takesValue(arg) ? "missing value for" : "unknown argument", arg.c_str());
            usage(stderr);
            return 2;
        }
        // The next argument is taken as it stands, even when it starts with dashes: "--db --seed"
        // names a database "--seed".
        const std::string value = argv[++i];
        uint32_t number = 0;
        if (arg == "--db") {
            dbPath = value;
        } else if (arg == "--port") {
            // The range is tested before narrowing to 16 bits, where 65536 would turn into port 0.
            if (!vmx::emu::parseNumber(value.c_str(), number) || number > 65535) {
                std::fprintf(stderr, "vmx-host-emu: --port takes 0 to 65535, not '%s'\n", value.c_str());
                return 2;
            }
            options.port = uint16_t(number);
        } else if (arg == "--bind") {
            options.bindAddress = value;
        } else if (arg == "--terminal") {
            if (!vmx::emu::parseNumber(value.c_str(), number)) {
                std::fprintf(stderr, "vmx-host-emu: --terminal takes a terminal code, not '%s'\n",
                             value.c_str());
                return 2;
            }
            terminals.push_back(number);
        } else if (arg == "--benefit-credit") {
            // Splits at the first colon: "0x00012345:1500" gives card 0x12345 and 1500 centavos,
            // that is R$ 15,00. Without a colon the value is refused before either half is parsed.
            const size_t colon = value.find(':');
            uint32_t centavos = 0;
            if (colon == std::string::npos ||
                !vmx::emu::parseNumber(value.substr(0, colon).c_str(), number) ||
                !vmx::emu::parseNumber(value.substr(colon + 1).c_str(), centavos)) {
                std::fprintf(stderr, "vmx-host-emu: --benefit-credit takes CARD:CENTAVOS, not '%s'\n",
                             value.c_str());
                return 2;
            }
            credits.emplace_back(number, centavos);
        } else if (arg == "--profile") {
            profilePath = value;
        } else if (arg == "--fault") {
            faultLines.push_back(value);
        } else if (arg == "--control") {
            options.controlPath = value;
        } else if (arg == "--transcript") {
            transcriptTo = value;
        } else if (arg == "--idle-timeout") {
            if (!vmx::emu::parseNumber(value.c_str(), number) || number == 0 || number > 86400) {
                std::fprintf(stderr, "vmx-host-emu: --idle-timeout takes 1 to 86400 seconds, not '%s'\n",
                             value.c_str());
                return 2;
            }
            // The limit of 86400 seconds above makes this at most 86,400,000 ms, which fits an
            // int.
            options.idleTimeoutMs = int(number * 1000);
        } else if (arg == "--seed-password" || arg == "--seed-master") {
            if (!sixDigits(value)) {
                std::fprintf(stderr, "vmx-host-emu: %s takes six digits\n", arg.c_str());
                return 2;
            }
            (arg == "--seed-password" ? sample.operatorPassword : sample.masterPassword) = value;
        } else {
            // A profile line given as an option.
            const std::string key = arg.substr(2);
            // Only the first --menu puts a clear in front, so two of them give menu-clear, menu A,
            // menu B: the profile's entries go and both given ones stay. --schedule works the same
            // way.
            if (key == "menu" && !menuGiven) profileLines.push_back("menu-clear"), menuGiven = true;
            if (key == "schedule" && !scheduleGiven)
                profileLines.push_back("schedule-clear"), scheduleGiven = true;
            // Lines are only collected here and applied after the profile is loaded, so an option
            // wins over the file even when it stands before --profile.
            profileLines.push_back(key + " " + value);
        }
    }
    if (dbPath.empty()) {
        std::fputs("vmx-host-emu: --db FILE is required\n", stderr);
        usage(stderr);
        return 2;
    }

    StartupProfile profile;
    std::string error;
    // The sample goes in only when no --profile was given, so a file does not inherit the sample's
    // menu; what it leaves out keeps the defaults of StartupProfile.
    if (!applyProfileText(profile, profilePath.empty() ? sampleProfileText() : "", &error) ||
        (!profilePath.empty() && !loadProfileFile(profile, profilePath, &error))) {
        std::fprintf(stderr, "vmx-host-emu: %s\n", error.c_str());
        return 2;
    }
    // Applied in command-line order, so of two --reference options the later one holds. A refused
    // line ends the program before the database is opened.
    for (const std::string &line : profileLines)
        if (!applyProfileLine(profile, line, &error)) {
            std::fprintf(stderr, "vmx-host-emu: --%s: %s\n", line.c_str(), error.c_str());
            return 2;
        }
    // Tested after the options, because a --menu can supply the entries a file lacks. Faults act
    // later, at encoding, so 'menu-entries 0' gets past this test.
    if (!profileHasMenu(profile)) {
        std::fputs("vmx-host-emu: the profile has no menu entry, which a terminal refuses "
                   "(--fault 'menu-entries 0' sends such data on purpose)\n",
                   stderr);
        return 2;
    }

    // From here on failures of the surroundings exit with 1, while a bad command line gives 2.
    // Locals are destroyed in reverse order, so the server goes before the transcript, faults,
    // service and store it works with.
    HostStore store;
    if (!store.open(dbPath, &error)) {
        std::fprintf(stderr, "vmx-host-emu: cannot open the database %s: %s\n", dbPath.c_str(),
                     error.c_str());
        return 1;
    }
    // Built only now, with the profile complete: file, options and the menu test are all done.
    HostService service(store, profile);
    std::string created;
    // Seeding comes before the terminals and credits given as options, so theirs are the last
    // values set. What it reports in created is kept until after the port line.
    if (seed && !service.seed(sample, created, &error)) {
        std::fprintf(stderr, "vmx-host-emu: cannot add the sample: %s\n", error.c_str());
        return 1;
    }
    for (uint32_t code : terminals)
        if (!service.addTerminal(code, &error)) {
            std::fprintf(stderr, "vmx-host-emu: cannot add terminal %u: %s\n", unsigned(code), error.c_str());
            return 1;
        }

    // A --benefit-credit for the sample card has to follow the seeding for its amount to be the
    // one that stands.
    for (const auto &[card, centavos] : credits)
        if (!service.setBenefitCredit(card, centavos, &error)) {
            std::fprintf(stderr, "vmx-host-emu: cannot set the credit of card %u: %s\n", unsigned(card),
                         error.c_str());
            return 1;
        }

    Transcript transcript;
    if (!transcript.open(transcriptTo, &error)) {
        std::fprintf(stderr, "vmx-host-emu: %s\n", error.c_str());
        return 1;
    }
    FaultBook faults;
    HostServer server(service, faults, transcript, options);
    // The pipe must exist before the handlers are installed, since they write to it.
    if (pipe(stopPipe) != 0 || !server.start(&error)) {
        std::fprintf(stderr, "vmx-host-emu: %s\n", error.c_str());
        return 1;
    }
    // Start-up faults take the same path as control lines given while running, and they are in
    // place before run begins. A bad line counts as a usage error, hence 2.
    for (const std::string &line : faultLines)
        if (!server.control(line, &error)) {
            std::fprintf(stderr, "vmx-host-emu: --fault '%s': %s\n", line.c_str(), error.c_str());
            return 2;
        }

    // The braces zero the structure, so no flags are set: without SA_RESTART, a wait such as poll
    // returns when a signal arrives.
    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    // Otherwise, writing to a connection the terminal has already closed would end the whole
    // program; now the write fails with EPIPE instead.
    signal(SIGPIPE, SIG_IGN);

    // Asked of the server after start, not taken from the options, because with --port 0 the
    // number is chosen only when the socket is bound.
    std::printf("%u\n", unsigned(server.port()));
    // This has to stay below the port, which callers read as the first line.
    if (!created.empty()) std::printf("sample: %s\n", created.c_str());
    // Into a pipe or file, stdout is fully buffered. Without the flush, a script waiting for the
    // port would see nothing while run is serving.
    std::fflush(stdout);

    // Blocks here while serving; the byte from onStopSignal arrives on this end of the pipe, and a
    // normal stop then exits with 0.
    server.run(stopPipe[0]);
    return 0;
}
