// vmx-reader-emu: the reader board emulator as a program. Prints the
// pseudo-terminal's path on its first line and serves it until killed.
#include "benefit/contact_dump.h"
#include "control_fifo.h"
#include "fault_spec.h"
#include "program_args.h"
#include "reader_emulator.h"
#include "trace_replay.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vmx::emu;

// Runs one emulated reader as a program, from its command line to an orderly shutdown. The main
// thread parses the options, prepares the card, logs and faults, starts the Reader and then only
// waits for a signal. The Reader's own thread answers the PC and calls the two log functions,
// while an optional control thread turns FIFO lines into card changes on the same Reader. Order
// matters at both ends: the signals are blocked before a thread exists, and the threads are ended
// before the card is saved and the logs are closed.
static constexpr uint32_t kSampleSerial = 0x1A2B3C4D;

static void usage(FILE *to) {
    std::fputs("Emulates the serial card reader, with its cards and SAM, on a pseudo-terminal.\n"
               "usage: vmx-reader-emu [--card FILE] [--text] [--link PATH] [--no-module]\n"
               "                      [--pace BAUD] [--latency-timer MS [--adapter-packet BYTES]]\n"
               "                      [--transcript FILE|stderr] [--new-card SERIAL] [--no-card]\n"
               "                      [--control FIFO] [--fault SPEC]...\n"
               "                      [--sam FILE] [--benefit-card FILE] [--apdu-transcript FILE|stderr]\n"
               "       vmx-reader-emu --replay TRACE [--link PATH]\n"
               "\n"
               "  --card FILE         the card in the field, loaded from FILE (raw 1024-byte or\n"
               "                      64-line hexadecimal dump) and saved there after every write\n"
               "                      and on exit; a sample card is created when FILE is missing\n"
               "  --text              write a new card file as text (an existing file keeps its form)\n"
               "  --new-card SERIAL   start from a fresh sample card with this serial (decimal or\n"
               "                      0xHEX), replacing FILE\n"
               "  --link PATH         also make a symbolic link PATH to the pseudo-terminal\n"
               "  --no-module         no security module in slot 0\n"
               "  --pace BAUD         deliver answers at this line rate (10 bits a byte)\n"
               "  --latency-timer MS  answer through a USB serial adapter with this latency timer\n"
               "                      (1 to 255 ms; 16 is the common default): the last bytes of\n"
               "                      each answer are held until the timer runs out after them,\n"
               "                      unless they fill a packet\n"
               "  --adapter-packet BYTES  the adapter's packet size (1 to 4096; 64 by default,\n"
               "                      as on common FTDI chips)\n"
               "  --transcript DEST   log every exchange to the file DEST, or to stderr\n"
               "  --no-card           start with the card out of the field\n"
               "  --control FIFO      take lines from this FIFO (made when missing) while running:\n"
               "                      'remove' takes the card out of the field, 'insert' puts it\n"
               "                      back as it was, 'swap SERIAL' puts a fresh sample card\n"
               "                      with that serial in its place, 'insert-benefit FILE' puts\n"
               "                      the contact card of that dump in slot 4 (in place of the\n"
               "                      one there), 'remove-benefit' takes it out\n"
               "  --fault SPEC        arm a fault from the start, e.g. silence:command=16,block=20\n"
               "                      or corrupt-crc:letter=M,skip=1 (see emulator/fault_spec.h:\n"
               "                      KIND[:FIELD=VALUE,...]); may be given more than once;\n"
               "                      APDU faults: e.g. sw:slot=4,ins=0x32,sw=0x6A80 or\n"
               "                      pull-card:slot=4,apdu=12\n"
               "  --sam FILE          the SAM in contact slot 2, from a dump of vmx-benefit-issuer;\n"
               "                      saved there (replaced whole) after every change\n"
               "  --benefit-card FILE the user's or a master card in contact slot 4, likewise\n"
               "  --apdu-transcript DEST  log every APDU to a contact slot and its answer to the\n"
               "                      file DEST, or to stderr\n"
               "  --replay TRACE      answer each request with the answer that the field trace\n"
               "                      TRACE (VELMORANDIX_TRACE) recorded for it, in order; bytes\n"
               "                      the trace masks (**) match anything and are made up in\n"
               "                      answers. A request that differs, or one past the trace's\n"
               "                      last, gets no answer: the line and both byte strings go\n"
               "                      to stderr and the program exits with status 1\n"
               "\n"
               "The first line of output is the pseudo-terminal's path. Stop with SIGINT or SIGTERM.\n",
               to);
}

// Null means no log. Main sets it before the reader starts and closes it after the reader stops,
// so the serving thread can use it without a lock.
static FILE *transcriptFile = nullptr;

// Runs on the serving thread after an answer, and writes two lines: the request, then the status
// and the response. With a silence fault the second line still shows the status that was meant,
// followed by "(nothing)".
static void logExchange(const Exchange &e) {
    if (!transcriptFile) return;
    std::fprintf(transcriptFile, "%10u ms  cmd %3u  ->", e.atMs, e.command);
    for (uint8_t b : e.request) std::fprintf(transcriptFile, " %02X", b);
    std::fprintf(transcriptFile, "\n%10u ms  st 0x%02X <-", e.atMs, e.status);
    if (e.response.empty()) std::fputs(" (nothing)", transcriptFile);
    for (uint8_t b : e.response) std::fprintf(transcriptFile, " %02X", b);
    std::fputc('\n', transcriptFile);
    // Flushed after each exchange, so the log can be followed live and keeps its last entry if the
    // program is killed.
    std::fflush(transcriptFile);
}

// Follows the same rule as transcriptFile: set before the start, closed after the stop.
static FILE *apduTranscriptFile = nullptr;

static void logApdu(const ApduExchange &a) {
    if (!apduTranscriptFile) return;
    std::fprintf(apduTranscriptFile, "slot %d ->", a.slot);
    for (uint8_t b : a.command) std::fprintf(apduTranscriptFile, " %02X", b);
    std::fprintf(apduTranscriptFile, "\nslot %d <-", a.slot);
    // A reader status stands in place of a card answer, so the two are told apart here: an APDU to
    // an unpowered card in slot 4 logs "slot 4 <- (reader status 0x89)".
    if (a.readerStatus != 0)
        std::fprintf(apduTranscriptFile, " (reader status 0x%02X)", a.readerStatus);
    else if (a.answer.empty())
        std::fputs(" (nothing)", apduTranscriptFile);
    for (uint8_t b : a.answer) std::fprintf(apduTranscriptFile, " %02X", b);
    std::fputc('\n', apduTranscriptFile);
    std::fflush(apduTranscriptFile);
}

// The contact card of a dump file into a slot; its writes go back to that file.
static bool insertContactDump(Reader &reader, int slot, const std::string &path) {
    ContactCard card;
    std::string error;
    // The card is loaded completely before the slot is touched, so a bad dump leaves the slot's
    // present card where it is. At start-up main exits on false; the control thread prints the
    // message and goes on.
    if (!loadContactDump(path, card, &error)) {
        std::fprintf(stderr, "vmx-reader-emu: %s\n", error.c_str());
        return false;
    }
    reader.insertContactCard(slot, card, path);
    return true;
}

// Set by main and read by the control thread, hence atomic. It is looked at only after a read
// returns, so setting it alone does not end a thread that is blocked in read.
static std::atomic<bool> controlStopping{false};

// Another card, a fresh sample with this serial, takes the place of the one
// in the field: the card an operator swaps in behind the terminal's back.
static void swapCard(Reader &reader, const std::string &serialText) {
    char *end = nullptr;
    // strtoul reports overflow through errno but does not clear it on success, so an old value
    // would make a good serial look bad.
    errno = 0;
    // Base 0 takes decimal and 0xHEX, and also reads a leading 0 as octal: "010" is serial 8.
    const unsigned long serial = std::strtoul(serialText.c_str(), &end, 0);
    // The whole text must be a number: "12ab" stops at 'a' and is refused. The upper bound matters
    // where unsigned long has 64 bits, since 0x100000000 would otherwise be cut to serial 0. A
    // refused serial leaves the card in the field alone.
    if (serialText.empty() || *end != 0 || errno != 0 || serial > 0xFFFFFFFFul) {
        std::fprintf(stderr, "vmx-reader-emu: control: swap takes a serial, not '%s'\n", serialText.c_str());
        return;
    }
    // The new card holds 12.50 in block 21 and 3.00 in block 25, like the sample card made at
    // start-up. From now on it is also the card that 'remove' and 'insert' act on.
    reader.insertCard(makeSampleCard(uint32_t(serial), 1250, 300, 0, 0));
}

// Serves the control channel until the program stops.
static void serveControl(Reader &reader, int fd) {
    // Keeps an unfinished line between reads, since a read may end in the middle of one or bring
    // several at once.
    ControlLines lines;
    char chunk[256];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        // A read interrupted by a signal handler is not the end of the channel, so it is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        // The flag is tested after the read and before the bytes are used, so the line end that
        // main writes to wake this thread is not taken as a command. End of file or a read error
        // ends the thread as well, while the reader goes on serving.
        if (n <= 0 || controlStopping) return;
        lines.append(chunk, size_t(n));
        std::string line;
        while (lines.next(line)) {
            // Commands match exactly, without trimming. rfind with position 0 is a prefix test,
            // and the 5 and 15 cut off "swap " and "insert-benefit " with their space, so the rest
            // of the line, spaces included, is the serial or the file name. Blank lines are
            // ignored.
            if (line == "remove")
                reader.removeCard();
            else if (line == "insert")
                reader.putCardBack();
            else if (line.rfind("swap ", 0) == 0)
                swapCard(reader, line.substr(5));
            else if (line.rfind("insert-benefit ", 0) == 0)
                insertContactDump(reader, kBenefitSlot, line.substr(15));
            else if (line == "remove-benefit")
                reader.removeContactCard(kBenefitSlot);
            else if (!line.empty())
                std::fprintf(stderr,
                             "vmx-reader-emu: control: unknown line '%s' (remove, insert, swap SERIAL, "
                             "insert-benefit FILE, remove-benefit)\n",
                             line.c_str());
        }
    }
}

// What the command line asks for.
struct ReaderArgs {
    std::string cardPath, linkPath, transcriptTo, controlPath, samPath, benefitPath, apduTranscriptTo;
    std::string replayPath;
    bool boardOptionGiven = false;  // one that a replay has no use for
    bool text = false, noModule = false, newCard = false, noCard = false;
    uint32_t newSerial = kSampleSerial, baud = 0, latencyTimerMs = 0, adapterPacket = 64;
    bool adapterPacketGiven = false;
    std::vector<Fault> faults;
};

// A number from least to most, or false with the reason printed.
static bool numberIn(const char *option, const char *value, uint32_t least, uint32_t most, const char *takes,
                     uint32_t &number) {
    if (parseNumber(value, number) && number >= least && number <= most) return true;
    std::fprintf(stderr, "vmx-reader-emu: %s takes %s, not '%s'\n", option, takes, value);
    return false;
}

static bool takePace(ReaderArgs &a, const char *option, const char *value) {
    return numberIn(option, value, 1, 0xFFFFFFFF, "a baud rate above 0", a.baud);
}

static bool takeLatencyTimer(ReaderArgs &a, const char *option, const char *value) {
    return numberIn(option, value, 1, 255, "1 to 255 ms", a.latencyTimerMs);
}

static bool takeAdapterPacket(ReaderArgs &a, const char *option, const char *value) {
    a.adapterPacketGiven = true;
    return numberIn(option, value, 1, 4096, "1 to 4096 bytes", a.adapterPacket);
}

static bool takeNewCard(ReaderArgs &a, const char *option, const char *value) {
    a.newCard = true;
    return numberIn(option, value, 0, 0xFFFFFFFF, "a serial (decimal or 0xHEX)", a.newSerial);
}

static bool takeFault(ReaderArgs &a, const char *, const char *value) {
    Fault fault;
    std::string error;
    if (!parseFault(value, fault, &error)) {
        std::fprintf(stderr, "vmx-reader-emu: --fault %s: %s\n", value, error.c_str());
        return false;
    }
    a.faults.push_back(fault);
    return true;
}

static const Option<ReaderArgs> kOptions[] = {
    {.name = "--text", .flag = &ReaderArgs::text},
    {.name = "--no-module", .flag = &ReaderArgs::noModule},
    {.name = "--no-card", .flag = &ReaderArgs::noCard},
    {.name = "--card", .text = &ReaderArgs::cardPath},
    {.name = "--link", .text = &ReaderArgs::linkPath},
    {.name = "--transcript", .text = &ReaderArgs::transcriptTo},
    {.name = "--control", .text = &ReaderArgs::controlPath},
    {.name = "--sam", .text = &ReaderArgs::samPath},
    {.name = "--benefit-card", .text = &ReaderArgs::benefitPath},
    {.name = "--apdu-transcript", .text = &ReaderArgs::apduTranscriptTo},
    {.name = "--replay", .text = &ReaderArgs::replayPath},
    {.name = "--pace", .take = takePace},
    {.name = "--latency-timer", .take = takeLatencyTimer},
    {.name = "--adapter-packet", .take = takeAdapterPacket},
    {.name = "--new-card", .take = takeNewCard},
    {.name = "--fault", .take = takeFault},
};

// Reads the command line into args; -1 to go on, else the exit status
// (0 after the help, 2 for a wrong command line).
static int parseArgs(int argc, char **argv, ReaderArgs &args) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        const OptionTaken taken = takeOption(kOptions, args, argc, argv, i);
        if (taken == OptionTaken::Taken) {
            args.boardOptionGiven = args.boardOptionGiven || (arg != "--replay" && arg != "--link");
            continue;
        }
        if (taken == OptionTaken::Refused) return 2;
        std::fprintf(stderr, "vmx-reader-emu: %s '%s'\n",
                     taken == OptionTaken::MissingValue ? "missing value for" : "unknown argument",
                     arg.c_str());
        usage(stderr);
        return 2;
    }
    if (args.adapterPacketGiven && args.latencyTimerMs == 0) {
        std::fprintf(stderr, "vmx-reader-emu: --adapter-packet goes with --latency-timer\n");
        return 2;
    }
    if (!args.replayPath.empty() && args.boardOptionGiven) {
        std::fprintf(stderr,
                     "vmx-reader-emu: --replay answers from the trace alone; it goes with --link only\n");
        return 2;
    }
    return -1;
}

// The card in the field at start: the card file's, or a fresh sample card
// (written to the card file when one is named). dumpAsText says how the
// file is written back.
static bool loadCard(const ReaderArgs &args, CardMemory &card, bool &dumpAsText) {
    card = makeSampleCard(args.newSerial, 1250, 300, 0, 0);
    dumpAsText = args.text;
    if (!args.cardPath.empty() && !args.newCard && access(args.cardPath.c_str(), F_OK) == 0) {
        std::string error;
        if (!loadCardDump(args.cardPath, card, &error, &dumpAsText)) {
            std::fprintf(stderr, "vmx-reader-emu: %s\n", error.c_str());
            return false;
        }
    } else if (!args.cardPath.empty() && !saveCardDump(args.cardPath, card, dumpAsText)) {
        std::fprintf(stderr, "vmx-reader-emu: cannot write the card file %s: %s\n", args.cardPath.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

// A transcript's destination: nothing, stderr, or a file appended to.
static bool openTranscript(const std::string &to, const char *what, FILE *&file) {
    if (to == "stderr") {
        file = stderr;
    } else if (!to.empty()) {
        file = std::fopen(to.c_str(), "a");
        if (!file) {
            std::fprintf(stderr, "vmx-reader-emu: cannot open the %s %s: %s\n", what, to.c_str(),
                         std::strerror(errno));
            return false;
        }
    }
    return true;
}

static void closeTranscript(FILE *file) {
    if (file && file != stderr) std::fclose(file);
}

// The contact cards, the control channel (its descriptor in controlFd) and
// the faults, before the reader starts.
static bool prepareReader(Reader &reader, const ReaderArgs &args, const CardMemory &card, int &controlFd) {
    reader.insertCard(card);
    if (args.noCard) reader.removeCard();
    if (!args.samPath.empty() && !insertContactDump(reader, kSamSlot, args.samPath)) return false;
    if (!args.benefitPath.empty() && !insertContactDump(reader, kBenefitSlot, args.benefitPath)) return false;
    controlFd = -1;
    if (!args.controlPath.empty()) {
        std::string error;
        controlFd = openControlFifo(args.controlPath, false, &error);
        if (controlFd < 0) {
            std::fprintf(stderr, "vmx-reader-emu: %s\n", error.c_str());
            return false;
        }
    }
    for (const Fault &fault : args.faults) reader.addFault(fault);
    return true;
}

// The link to the pseudo-terminal, replacing an old link of that name.
static bool makeLink(const std::string &linkPath, const std::string &path) {
    if (linkPath.empty()) return true;
    struct stat existing {};
    if (lstat(linkPath.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode)) unlink(linkPath.c_str());
    if (symlink(path.c_str(), linkPath.c_str()) != 0) {
        std::fprintf(stderr, "vmx-reader-emu: cannot make the link %s: %s\n", linkPath.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

// The trace's requests answered from the trace, on a pseudo-terminal of
// its own, until a signal stops the program (status 0) or a request
// differs or comes after the last (status 1).
static int replayTrace(const ReaderArgs &args, sigset_t stopSignals) {
    FieldTrace fieldTrace;
    std::string error;
    if (!loadTrace(args.replayPath, fieldTrace, &error)) {
        std::fprintf(stderr, "vmx-reader-emu: %s\n", error.c_str());
        return 1;
    }
    const std::vector<RecordedExchange> &trace = fieldTrace.reader;
    PseudoTerminal line;
    if (!openPseudoTerminal(line, &error)) {
        std::fprintf(stderr, "vmx-reader-emu: cannot open a pseudo-terminal: %s\n", error.c_str());
        return 1;
    }
    if (!makeLink(args.linkPath, line.slavePath)) {
        closePseudoTerminal(line);
        return 1;
    }
    std::printf("%s\n", line.slavePath.c_str());
    std::fflush(stdout);

    // The serving thread ends the wait below with SIGUSR1 when the replay
    // has failed.
    sigaddset(&stopSignals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ReplayEnd end = ReplayEnd::Stopped;
    size_t answered = 0;
    std::thread serving([&] {
        end = serveReplay(line, trace, stderr, answered);
        if (end != ReplayEnd::Stopped) kill(getpid(), SIGUSR1);
    });
    int signal = 0;
    sigwait(&stopSignals, &signal);
    wakeServingThread(line);
    serving.join();
    closePseudoTerminal(line);
    if (!args.linkPath.empty()) unlink(args.linkPath.c_str());
    std::fprintf(stderr, "vmx-reader-emu: replay: %zu of the trace's %zu requests answered\n", answered,
                 trace.size());
    return end == ReplayEnd::Stopped ? 0 : 1;
}

int main(int argc, char **argv) {
    ReaderArgs args;
    if (const int status = parseArgs(argc, argv, args); status >= 0) return status;

    // The serving thread must not take the signals: the main thread waits
    // for them to save the card before leaving.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    if (!args.replayPath.empty()) return replayTrace(args, stopSignals);

    CardMemory card;
    bool dumpAsText = false;
    if (!loadCard(args, card, dumpAsText)) return 1;
    if (!openTranscript(args.transcriptTo, "transcript", transcriptFile)) return 1;
    if (!openTranscript(args.apduTranscriptTo, "APDU transcript", apduTranscriptFile)) return 1;

    ReaderOptions options;
    options.modulePresent = !args.noModule;
    options.dumpPath = args.cardPath;
    options.dumpAsText = dumpAsText;
    options.paceBaud = args.baud;
    options.latencyTimerMs = args.latencyTimerMs;
    options.adapterPacketBytes = args.adapterPacket;
    if (transcriptFile) options.onExchange = logExchange;
    if (apduTranscriptFile) options.onApdu = logApdu;

    Reader reader;
    int controlFd = -1;
    if (!prepareReader(reader, args, card, controlFd)) return 1;
    std::string error;
    if (!reader.start(options, &error)) {
        std::fprintf(stderr, "vmx-reader-emu: cannot open a pseudo-terminal: %s\n", error.c_str());
        return 1;
    }
    const std::string path = reader.devicePath();
    if (!makeLink(args.linkPath, path)) return 1;
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
    std::thread control;
    if (controlFd >= 0) control = std::thread([&reader, controlFd] { serveControl(reader, controlFd); });

    int signal = 0;
    sigwait(&stopSignals, &signal);

    if (control.joinable()) {
        // The FIFO is open for writing here too: a line end wakes its reader.
        controlStopping = true;
        [[maybe_unused]] const ssize_t woken = write(controlFd, "\n", 1);
        control.join();
        close(controlFd);
    }
    reader.stop();
    int status = 0;
    if (!args.cardPath.empty() && !saveCardDump(args.cardPath, reader.card(), dumpAsText)) {
        std::fprintf(stderr, "vmx-reader-emu: cannot save the card to %s\n", args.cardPath.c_str());
        status = 1;
    }
    closeTranscript(apduTranscriptFile);
    if (!args.linkPath.empty()) unlink(args.linkPath.c_str());
    closeTranscript(transcriptFile);
    return status;
}
