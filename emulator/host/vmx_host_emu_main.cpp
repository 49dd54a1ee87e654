// vmx-host-emu: the network's host as a program. Prints the port it listens
// on as its first line and serves until SIGINT or SIGTERM.
#include "host_faults.h"
#include "host_replay.h"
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
using vmx::emu::Option;
using vmx::emu::OptionTaken;
using vmx::emu::takeOption;

static void usage(FILE *to) {
    std::fputs("Emulates the terminal's transaction host over TCP, with faults on demand.\n"
               "usage: vmx-host-emu --db FILE [--port N] [--bind ADDRESS] [--seed] [--terminal CODE]...\n"
               "                    [--profile FILE] [--clock local|'YYYY-MM-DD HH:MM:SS']\n"
               "                    [--card-selection N] [--reference N] [--benefits N]\n"
               "                    [--schedule 'CODE HH:MM:SS']... [--menu 'NODE PARENT CODE NAME']...\n"
               "                    [--fault 'LINE']... [--control FIFO] [--transcript FILE|stderr]\n"
               "                    [--idle-timeout SECONDS] [--benefit-credit CARD:CENTAVOS]...\n"
               "                    [--print-profile]\n"
               "       vmx-host-emu --replay TRACE [--port N] [--bind ADDRESS] [--transcript FILE|stderr]\n"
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
               "  --replay TRACE      answer each message with the answer that the field trace\n"
               "                      TRACE (VELMORANDIX_TRACE, its HTX and HRX lines) recorded\n"
               "                      for it, in order, whatever the connection; masked bytes\n"
               "                      (**) match anything and are made up in answers. A message\n"
               "                      that differs, or one past the trace's last, gets no answer:\n"
               "                      the line and both byte strings go to stderr and the\n"
               "                      program exits with status 1\n"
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

// The host protocol carries passwords in fields of exactly six digits, so a sample password of
// another form could not be entered at a terminal.
static bool sixDigits(const std::string &text) {
    if (text.size() != 6) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// What the command line asks for.
struct HostArgs {
    std::string dbPath, profilePath, transcriptTo, replayPath;
    std::vector<std::string> profileLines, faultLines;
    std::vector<uint32_t> terminals;
    std::vector<std::pair<uint32_t, uint32_t>> credits;
    ServerOptions options;
    SampleData sample;
    bool seed = false, menuGiven = false, scheduleGiven = false;
};

// A profile line given as an option (--clock for "clock ..."): the first
// --menu or --schedule replaces the profile's.
static bool takeProfileLine(HostArgs &a, const char *option, const char *value) {
    const std::string key = std::string(option).substr(2);
    if (key == "menu" && !a.menuGiven) a.profileLines.push_back("menu-clear"), a.menuGiven = true;
    if (key == "schedule" && !a.scheduleGiven)
        a.profileLines.push_back("schedule-clear"), a.scheduleGiven = true;
    a.profileLines.push_back(key + " " + value);
    return true;
}

static bool takeSeedSecret(HostArgs &a, const char *option, const char *value) {
    if (!sixDigits(value)) {
        std::fprintf(stderr, "vmx-host-emu: %s takes six digits\n", option);
        return false;
    }
    (std::string(option) == "--seed-password" ? a.sample.operatorPassword : a.sample.masterPassword) = value;
    return true;
}

static bool takeBind(HostArgs &a, const char *, const char *value) {
    a.options.bindAddress = value;
    return true;
}

static bool takeControl(HostArgs &a, const char *, const char *value) {
    a.options.controlPath = value;
    return true;
}

static bool takeFault(HostArgs &a, const char *, const char *value) {
    a.faultLines.push_back(value);
    return true;
}

static bool takePort(HostArgs &a, const char *, const char *value) {
    uint32_t number = 0;
    if (!vmx::emu::parseNumber(value, number) || number > 65535) {
        std::fprintf(stderr, "vmx-host-emu: --port takes 0 to 65535, not '%s'\n", value);
        return false;
    }
    a.options.port = uint16_t(number);
    return true;
}

static bool takeTerminal(HostArgs &a, const char *, const char *value) {
    uint32_t number = 0;
    if (!vmx::emu::parseNumber(value, number)) {
        std::fprintf(stderr, "vmx-host-emu: --terminal takes a terminal code, not '%s'\n", value);
        return false;
    }
    a.terminals.push_back(number);
    return true;
}

static bool takeIdleTimeout(HostArgs &a, const char *, const char *value) {
    uint32_t number = 0;
    if (!vmx::emu::parseNumber(value, number) || number == 0 || number > 86400) {
        std::fprintf(stderr, "vmx-host-emu: --idle-timeout takes 1 to 86400 seconds, not '%s'\n", value);
        return false;
    }
    a.options.idleTimeoutMs = int(number * 1000);
    return true;
}

static bool takeBenefitCredit(HostArgs &a, const char *, const char *value) {
    const std::string text = value;
    const size_t colon = text.find(':');
    uint32_t card = 0, centavos = 0;
    if (colon == std::string::npos || !vmx::emu::parseNumber(text.substr(0, colon).c_str(), card) ||
        !vmx::emu::parseNumber(text.substr(colon + 1).c_str(), centavos)) {
        std::fprintf(stderr, "vmx-host-emu: --benefit-credit takes CARD:CENTAVOS, not '%s'\n", value);
        return false;
    }
    a.credits.emplace_back(card, centavos);
    return true;
}

static const Option<HostArgs> kOptions[] = {
    {.name = "--seed", .flag = &HostArgs::seed},
    {.name = "--db", .text = &HostArgs::dbPath},
    {.name = "--profile", .text = &HostArgs::profilePath},
    {.name = "--transcript", .text = &HostArgs::transcriptTo},
    {.name = "--replay", .text = &HostArgs::replayPath},
    {.name = "--bind", .take = takeBind},
    {.name = "--control", .take = takeControl},
    {.name = "--fault", .take = takeFault},
    {.name = "--port", .take = takePort},
    {.name = "--terminal", .take = takeTerminal},
    {.name = "--idle-timeout", .take = takeIdleTimeout},
    {.name = "--seed-password", .take = takeSeedSecret},
    {.name = "--seed-master", .take = takeSeedSecret},
    {.name = "--benefit-credit", .take = takeBenefitCredit},
    {.name = "--clock", .take = takeProfileLine},
    {.name = "--card-selection", .take = takeProfileLine},
    {.name = "--reference", .take = takeProfileLine},
    {.name = "--benefits", .take = takeProfileLine},
    {.name = "--schedule", .take = takeProfileLine},
    {.name = "--menu", .take = takeProfileLine},
};

// Reads the command line into args; -1 to go on, else the exit status
// (0 after the help or the profile, 2 for a wrong command line).
static int parseArgs(int argc, char **argv, HostArgs &args) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        if (arg == "--print-profile") {
            std::fputs(sampleProfileText(), stdout);
            return 0;
        }
        const OptionTaken taken = takeOption(kOptions, args, argc, argv, i);
        if (taken == OptionTaken::Taken) continue;
        if (taken == OptionTaken::Refused) return 2;
        std::fprintf(stderr, "vmx-host-emu: %s '%s'\n",
                     taken == OptionTaken::MissingValue ? "missing value for" : "unknown argument",
                     arg.c_str());
        usage(stderr);
        return 2;
    }
    if (!args.replayPath.empty()) {
        // Nothing is kept: the answers are the trace's.
        if (!args.dbPath.empty()) {
            std::fputs("vmx-host-emu: --replay answers from the trace alone; it takes no --db\n", stderr);
            return 2;
        }
        args.dbPath = ":memory:";
    }
    if (args.dbPath.empty()) {
        std::fputs("vmx-host-emu: --db FILE is required\n", stderr);
        usage(stderr);
        return 2;
    }
    return -1;
}

// The start-up data: the profile file's (or the sample's), then the lines
// given as options.
static bool loadProfile(const HostArgs &args, StartupProfile &profile) {
    std::string error;
    if (!applyProfileText(profile, args.profilePath.empty() ? sampleProfileText() : "", &error) ||
        (!args.profilePath.empty() && !loadProfileFile(profile, args.profilePath, &error))) {
        std::fprintf(stderr, "vmx-host-emu: %s\n", error.c_str());
        return false;
    }
    for (const std::string &line : args.profileLines)
        if (!applyProfileLine(profile, line, &error)) {
            std::fprintf(stderr, "vmx-host-emu: --%s: %s\n", line.c_str(), error.c_str());
            return false;
        }
    if (!profileHasMenu(profile)) {
        std::fputs("vmx-host-emu: the profile has no menu entry, which a terminal refuses "
                   "(--fault 'menu-entries 0' sends such data on purpose)\n",
                   stderr);
        return false;
    }
    return true;
}

// The sample, the terminals and the benefit credits the options add to the
// database; what the sample made in created.
static bool fillStore(HostService &service, const HostArgs &args, std::string &created) {
    std::string error;
    if (args.seed && !service.seed(args.sample, created, &error)) {
        std::fprintf(stderr, "vmx-host-emu: cannot add the sample: %s\n", error.c_str());
        return false;
    }
    for (uint32_t code : args.terminals)
        if (!service.addTerminal(code, &error)) {
            std::fprintf(stderr, "vmx-host-emu: cannot add terminal %u: %s\n", unsigned(code), error.c_str());
            return false;
        }
    for (const auto &[card, centavos] : args.credits)
        if (!service.setBenefitCredit(card, centavos, &error)) {
            std::fprintf(stderr, "vmx-host-emu: cannot set the credit of card %u: %s\n", unsigned(card),
                         error.c_str());
            return false;
        }
    return true;
}

int main(int argc, char **argv) {
    HostArgs args;
    if (const int status = parseArgs(argc, argv, args); status >= 0) return status;
    StartupProfile profile;
    if (!loadProfile(args, profile)) return 2;

    HostStore store;
    std::string error;
    if (!store.open(args.dbPath, &error)) {
        std::fprintf(stderr, "vmx-host-emu: cannot open the database %s: %s\n", args.dbPath.c_str(),
                     error.c_str());
        return 1;
    }
    HostService service(store, profile);
    std::string created;
    if (!fillStore(service, args, created)) return 1;

    Transcript transcript;
    if (!transcript.open(args.transcriptTo, &error)) {
        std::fprintf(stderr, "vmx-host-emu: %s\n", error.c_str());
        return 1;
    }
    if (pipe(stopPipe) != 0) {
        std::perror("vmx-host-emu: pipe");
        return 1;
    }
    std::optional<HostReplay> replay;
    if (!args.replayPath.empty()) {
        vmx::emu::FieldTrace trace;
        if (!vmx::emu::loadTrace(args.replayPath, trace, &error)) {
            std::fprintf(stderr, "vmx-host-emu: %s\n", error.c_str());
            return 1;
        }
        replay.emplace(std::move(trace.host), stderr, stopPipe[1]);
        args.options.answerFrom = [&replay](const Bytes &message) { return replay->answer(message); };
    }
    FaultBook faults;
    HostServer server(service, faults, transcript, args.options);
    if (!server.start(&error)) {
        std::fprintf(stderr, "vmx-host-emu: %s\n", error.c_str());
        return 1;
    }
    for (const std::string &line : args.faultLines)
        if (!server.control(line, &error)) {
            std::fprintf(stderr, "vmx-host-emu: --fault '%s': %s\n", line.c_str(), error.c_str());
            return 2;
        }

    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::printf("%u\n", unsigned(server.port()));
    if (!created.empty()) std::printf("sample: %s\n", created.c_str());
    std::fflush(stdout);

    server.run(stopPipe[0]);
    if (!replay) return 0;
    std::fprintf(stderr, "vmx-host-emu: replay: %zu of the trace's %zu messages answered\n",
                 replay->answered(), replay->recorded());
    return replay->failed() ? 1 : 0;
}
