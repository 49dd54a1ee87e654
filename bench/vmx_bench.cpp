// vmx-bench: how close readCardSPTrans and writeCardSPTrans come to the
// time their bytes need on the serial line, straight on a UART and through
// a USB serial adapter's latency timer, and what of that the library itself
// takes.
//
// The reader emulator runs in this process, paced at the line rate: it
// waits for the request's own wire time, adds a fixed turnaround, and sends
// its answer one byte at a time at the baud rate. Through an adapter, the
// answer reaches the PC a packet at a time: the rest of each answer only
// once the latency timer has run out after its last byte (16 ms is the
// common default, 1 ms what low-latency mode sets). The library drives it
// through its real serial code over a pseudo-terminal. For each call the
// floor is what the line alone costs:
//
//   floor = sum over exchanges of (request bytes + response bytes)
//                                  x bits per byte / baud  +  turnaround
//
// and the ratio is the median measured time over that floor. Heap
// allocations are counted on the calling thread while a card call runs.
//
// After each library call, a bare client (raw frames written and read on
// the pseudo-terminal, no library) sends the very requests of that call to
// the same emulator, with the card as the call found it: what the line, the
// pseudo-terminal and the emulator cost. The library's own overhead is the
// difference.
//
//   vmx-bench                      5 reads and 5 recharges at 9600 and 115200,
//                                  each straight and with the timer at 16 and 1 ms
//   vmx-bench --calls N            N of each instead of 5
//   vmx-bench --baud B [--baud B]  other rates (8N1 lines the emulator paces)
//   vmx-bench --timer MS [--timer MS]  other adapters (0: straight, no adapter)
//   vmx-bench --by-command         also where the time beyond the floor goes,
//                                  by command
//   vmx-bench --url URL --link PATH  the library through a serial device
//                                  server: PATH is made a link to each line's
//                                  pseudo-terminal, the server (started by
//                                  the user) serves PATH at URL, and the
//                                  library opens URL (rfc2217:// or
//                                  socket://); the server holds the
//                                  pseudo-terminal, so there is no bare client:
//                                  compare the ratios with a run without
//
// The last line is the summary:
//   summary read_ratio_9600=R write_ratio_9600=R read_ratio_9600_timer16=R ...
//           read_library_ms_9600=M write_library_ms_9600=M ... heap_allocs=N
// (read_library_ms: the library's median less the bare client's, straight
// on the line).
//
// It judges no time. Its exit status is 1 when a call it measured failed, or
// the bare client's answers differed from the library's (the figures are
// then not those of the card path), so that a run of one call (--calls 1)
// shows that the bench still works.
#include <velmorandix.h>

#include "allocation_count.h"
#include "issuer.h"
#include "bench_support.h"
#include "reader_board.h"
#include "reader_emulator.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <span>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using bench::median;
using bench::nowNs;

constexpr uint32_t kBitsPerByte = 10;  // start bit, 8 data bits, no parity, 1 stop bit
constexpr uint32_t kTurnaroundMs = 1;
constexpr int kDefaultCalls = 5;
constexpr uint32_t kDefaultBauds[] = {9600, 115200};
// Straight on a UART, then an adapter at its default and in low-latency mode.
constexpr uint32_t kDefaultTimersMs[] = {0, 16, 1};
constexpr uint32_t kAdapterPacketBytes = 64;
constexpr uint32_t kLargestTimerMs = 255;
constexpr uint32_t kSerial = 0x1A2B3C4D;
constexpr uint32_t kRechargeAmount = 1000;  // R$ 10,00 a call
constexpr int kLargestCalls = 1000;
// A bare client that waits this long for an answer has lost it.
constexpr int kBareAnswerWaitMs = 2000;

// The library's console buffer (see reportWithConsoleAside).
char consoleBuffer[BUFSIZ];

// What the line needs for one exchange.
uint64_t wireNs(size_t bytes, uint32_t baud)
{
    return uint64_t(bytes) * kBitsPerByte * 1000000000u / baud;
}

uint64_t exchangeFloorNs(const vmx::emu::Exchange &exchange, uint32_t baud)
{
    return wireNs(exchange.request.size() + exchange.response.size(), baud) +
           uint64_t(kTurnaroundMs) * 1000000u;
}

// "5 'G'" for a module message, "16" for the rest.
std::string commandName(const vmx::emu::Exchange &exchange)
{
    std::string name = std::to_string(exchange.command);
    if (exchange.command == 5 && exchange.request.size() > 8) {
        name += " '";
        name += char(exchange.request[8]);
        name += "'";
    }
    return name;
}

struct CallFigures {
    uint8_t status = 0;
    size_t exchanges = 0;
    size_t bytesOut = 0;  // PC to reader
    size_t bytesIn = 0;   // reader to PC
    uint64_t floorNs = 0;
    uint64_t wallNs = 0;
    uint64_t cpuNs = 0;
    uint64_t allocations = 0;
};

// Time beyond the floor, by command: the gap from the end of one answer to
// the end of the next, less the next exchange's floor (the first exchange of
// a call counts from the call's start).
struct CommandExcess {
    size_t count = 0;
    uint64_t floorNs = 0;
    int64_t excessNs = 0;
};
using ExcessTable = std::map<std::string, CommandExcess>;

// When the emulator finished sending each answer, in call order.
struct AnswerClock {
    std::mutex mutex;
    std::vector<uint64_t> endNs;
};

struct OperationFigures {
    std::vector<CallFigures> calls;
    ExcessTable excess;
};

uint64_t medianWall(const OperationFigures &operation)
{
    std::vector<uint64_t> walls;
    for (const CallFigures &call : operation.calls) walls.push_back(call.wallNs);
    return median(walls);
}

double ratioOf(const OperationFigures &operation)
{
    std::vector<uint64_t> floors;
    for (const CallFigures &call : operation.calls) floors.push_back(call.floorNs);
    const uint64_t floor = median(floors);
    return floor == 0 ? 0.0 : double(medianWall(operation)) / double(floor);
}

// One run of a card call or of its bare replay, as its clocks and the
// emulator's transcript saw it.
struct Measured {
    CallFigures figures;
    std::vector<vmx::emu::Exchange> transcript;
};

// Runs what is measured with the clocks and the allocation counter around
// it, then takes its exchanges from the emulator's transcript.
template <typename Run>
Measured measure(vmx::emu::Reader &reader, AnswerClock &clock, uint32_t baud, ExcessTable &excess, Run run)
{
    reader.clearTranscript();
    {
        std::lock_guard lock(clock.mutex);
        clock.endNs.clear();
    }
    Measured measured;
    CallFigures &figures = measured.figures;
    const uint64_t cpuStart = nowNs(CLOCK_THREAD_CPUTIME_ID);
    const uint64_t wallStart = nowNs(CLOCK_MONOTONIC);
    bench::beginCounting();
    figures.status = run();
    figures.allocations = bench::endCounting();
    const uint64_t wallEnd = nowNs(CLOCK_MONOTONIC);
    figures.cpuNs = nowNs(CLOCK_THREAD_CPUTIME_ID) - cpuStart;
    figures.wallNs = wallEnd - wallStart;

    // The emulator notes an answer's end just after its last byte, which may
    // be after the caller has already returned; wait for the last note.
    measured.transcript = reader.transcript();
    const std::vector<vmx::emu::Exchange> &transcript = measured.transcript;
    std::vector<uint64_t> ends;
    for (int wait = 0; wait < 1000; ++wait) {
        {
            std::lock_guard lock(clock.mutex);
            ends = clock.endNs;
        }
        if (ends.size() >= transcript.size()) break;
        usleep(100);
    }
    uint64_t previousEnd = wallStart;
    for (size_t index = 0; index < transcript.size(); ++index) {
        const vmx::emu::Exchange &exchange = transcript[index];
        const uint64_t floor = exchangeFloorNs(exchange, baud);
        figures.exchanges += 1;
        figures.bytesOut += exchange.request.size();
        figures.bytesIn += exchange.response.size();
        figures.floorNs += floor;
        const uint64_t end = index < ends.size() ? ends[index] : wallEnd;
        CommandExcess &entry = excess[commandName(exchange)];
        entry.count += 1;
        entry.floorNs += floor;
        entry.excessNs += int64_t(end - previousEnd) - int64_t(floor);
        previousEnd = end;
    }
    return measured;
}

// The bare client: the pseudo-terminal opened raw, each request written
// whole and its answer read as it comes (a poll and a read a time) until the
// frame its length announces is in. Nothing else.
int openBareClient(const std::string &device)
{
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    termios line{};
    tcgetattr(fd, &line);
    cfmakeraw(&line);
    tcsetattr(fd, TCSANOW, &line);
    return fd;
}

// 0 when every answer came and was the one the library got; 1 when one
// differed, 2 when one did not come.
uint8_t replayBare(int fd, const std::vector<vmx::emu::Exchange> &exchanges)
{
    uint8_t outcome = 0;
    std::vector<uint8_t> answer;
    for (const vmx::emu::Exchange &exchange : exchanges) {
        if (write(fd, exchange.request.data(), exchange.request.size()) != ssize_t(exchange.request.size()))
            return 2;
        answer.clear();
        size_t frameBytes = 6;  // STX, length, header byte, status, CRC, until the length is in
        while (answer.size() < frameBytes) {
            pollfd waiting{fd, POLLIN, 0};
            if (poll(&waiting, 1, kBareAnswerWaitMs) <= 0) return 2;
            uint8_t chunk[512];
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0) return 2;
            answer.insert(answer.end(), chunk, chunk + n);
            if (answer.size() >= 3) {
                const int length = int16_t(answer[1] | answer[2] << 8);
                frameBytes = size_t(std::max(length, 3)) + 3;
            }
        }
        if (answer != exchange.response) outcome = 1;
    }
    return outcome;
}

// A line between the PC and the reader: the baud rate and the adapter's
// latency timer (0: straight on a UART, no adapter).
struct LineSetup {
    uint32_t baud = 0;
    uint32_t timerMs = 0;
};

// The serial device server the library goes through, when one is given.
struct ServerRoute {
    std::string url;
    std::string link;
};
ServerRoute serverRoute;

// Points the library at the line: the pseudo-terminal itself, or the
// server's URL with the server's path linked to the pseudo-terminal.
bool routeLibraryTo(const std::string &device)
{
    if (serverRoute.url.empty()) {
        setenv("VELMORANDIX_COM1", device.c_str(), 1);
        return true;
    }
    unlink(serverRoute.link.c_str());
    if (symlink(device.c_str(), serverRoute.link.c_str()) != 0) return false;
    setenv("VELMORANDIX_COM1", serverRoute.url.c_str(), 1);
    return true;
}

struct LineFigures {
    LineSetup line;
    uint8_t initStatus = 0;
    OperationFigures read;
    OperationFigures write;
    OperationFigures bareRead;
    OperationFigures bareWrite;
};

std::string lineName(const LineSetup &line)
{
    return line.timerMs == 0 ? "uart" : std::to_string(line.timerMs) + " ms";
}

// One card call by the library, then its requests by the bare client with
// the card as the call found it; the card is left as the call left it.
template <typename Call>
void measureBoth(vmx::emu::Reader &reader, AnswerClock &clock, uint32_t baud, int bareFd,
                 OperationFigures &library, OperationFigures &bare, Call call)
{
    const vmx::emu::CardMemory before = reader.card();
    const Measured byLibrary = measure(reader, clock, baud, library.excess, call);
    library.calls.push_back(byLibrary.figures);
    if (bareFd < 0) return;  // through a server: no bare client
    const vmx::emu::CardMemory after = reader.card();

    reader.insertCard(before);
    const Measured byBare =
        measure(reader, clock, baud, bare.excess, [&] { return replayBare(bareFd, byLibrary.transcript); });
    bare.calls.push_back(byBare.figures);
    reader.insertCard(after);
}

LineFigures runLine(const LineSetup &line, int calls, FILE *report)
{
    LineFigures figures;
    figures.line = line;
    const uint32_t baud = line.baud;

    AnswerClock clock;
    vmx::emu::ReaderOptions options;
    options.paceBaud = baud;
    options.bitsPerByte = kBitsPerByte;
    options.turnaroundMs = kTurnaroundMs;
    options.latencyTimerMs = line.timerMs;
    options.adapterPacketBytes = kAdapterPacketBytes;
    options.onExchange = [&clock](const vmx::emu::Exchange &) {
        const uint64_t end = nowNs(CLOCK_MONOTONIC);
        std::lock_guard lock(clock.mutex);
        clock.endNs.push_back(end);
    };
    vmx::emu::Reader reader;
    std::string error;
    if (!reader.start(options, &error)) {
        std::fprintf(report, "baud %u, %s: the reader emulator did not start: %s\n", baud,
                     lineName(line).c_str(), error.c_str());
        figures.initStatus = 0xFF;
        return figures;
    }
    reader.insertCard(vmx::emu::makeSampleCard(kSerial, 1250, 300, 0, 0));
    if (!routeLibraryTo(reader.devicePath())) {
        std::fprintf(report, "baud %u, %s: cannot link %s to the line\n", baud, lineName(line).c_str(),
                     serverRoute.link.c_str());
        figures.initStatus = 0xFF;
        reader.stop();
        return figures;
    }

    const std::string params = "0;0;0;1:" + std::to_string(baud) + ",8,0,0";
    figures.initStatus = initApplication(params.c_str());
    const bool wantsBare = serverRoute.url.empty();
    const int bareFd = figures.initStatus == 0 && wantsBare ? openBareClient(reader.devicePath()) : -1;
    if (figures.initStatus != 0 || (wantsBare && bareFd < 0)) {
        std::fprintf(report, "baud %u, %s: %s\n", baud, lineName(line).c_str(),
                     figures.initStatus != 0 ? "initApplication failed" : "no bare client");
        if (figures.initStatus == 0) figures.initStatus = 0xFF;
        closeApplication();
        reader.stop();
        return figures;
    }

    char image[VMX_IMAGE_BUFFER_SIZE] = {};
    for (int call = 0; call < calls; ++call) {
        uint32_t serial = 0;
        int32_t value1 = 0, value2 = 0;
        measureBoth(reader, clock, baud, bareFd, figures.read, figures.bareRead,
                    [&] { return readCardSPTrans(&serial, &value1, &value2, image); });

        // The host's part, outside the measured calls.
        vmx::emu::RechargeRequest request;
        request.serial = serial;
        request.amount = kRechargeAmount;
        std::string text;
        if (!vmx::emu::makeRechargeText(image, request, &text, &error)) {
            std::fprintf(report, "baud %u: no recharge text: %s\n", baud, error.c_str());
            break;
        }
        measureBoth(reader, clock, baud, bareFd, figures.write, figures.bareWrite,
                    [&] { return writeCardSPTrans(&serial, text.c_str(), 0, &value1, &value2); });
    }

    if (bareFd >= 0) close(bareFd);
    closeApplication();
    reader.stop();
    return figures;
}

void printOperation(FILE *report, const char *name, const char *client, const LineSetup &line,
                    const OperationFigures &operation, bool countsAllocations)
{
    if (operation.calls.empty()) return;
    std::vector<uint64_t> walls, floors, cpus;
    uint64_t allocations = 0;
    int failed = 0;
    unsigned lastFailure = 0;
    for (const CallFigures &call : operation.calls) {
        walls.push_back(call.wallNs);
        floors.push_back(call.floorNs);
        cpus.push_back(call.cpuNs);
        allocations += call.allocations;
        if (call.status != 0) {
            ++failed;
            lastFailure = call.status;
        }
    }
    const CallFigures &first = operation.calls.front();
    const std::string allocated = countsAllocations ? std::to_string(allocations) : "-";
    std::fprintf(report, "%-6s %6u %-5s %-7s %9zu %9zu %8zu %9.1f %9.1f %6.3f %8.1f %8.1f %7.3f %6s\n", name,
                 line.baud, lineName(line).c_str(), client, first.exchanges, first.bytesOut, first.bytesIn,
                 median(floors) / 1e6, median(walls) / 1e6, ratioOf(operation),
                 *std::min_element(walls.begin(), walls.end()) / 1e6,
                 *std::max_element(walls.begin(), walls.end()) / 1e6, median(cpus) / 1e6, allocated.c_str());
    if (failed > 0)
        std::fprintf(report, "       %d of %zu calls failed (last status %u): figures not valid\n", failed,
                     operation.calls.size(), lastFailure);
    for (size_t index = 1; index < operation.calls.size(); ++index) {
        const CallFigures &call = operation.calls[index];
        if (call.exchanges != first.exchanges || call.bytesOut != first.bytesOut ||
            call.bytesIn != first.bytesIn) {
            std::fprintf(report, "       call %zu: %zu exchanges, %zu bytes out, %zu in\n", index + 1,
                         call.exchanges, call.bytesOut, call.bytesIn);
        }
    }
}

// The library's part of a call: its median less the bare client's, in all
// and per exchange.
void printLibraryPart(FILE *report, const char *name, const LineSetup &line, const OperationFigures &library,
                      const OperationFigures &bare)
{
    if (library.calls.empty() || bare.calls.empty()) return;
    const double partMs = (double(medianWall(library)) - double(medianWall(bare))) / 1e6;
    const size_t exchanges = std::max<size_t>(library.calls.front().exchanges, 1);
    std::fprintf(report, "  %-5s %6u %-5s library's part %8.2f ms a call, %7.1f us an exchange\n", name,
                 line.baud, lineName(line).c_str(), partMs, partMs * 1e3 / double(exchanges));
}

void printExcess(FILE *report, const char *name, const LineSetup &line, const OperationFigures &operation)
{
    if (operation.calls.empty()) return;
    const double calls = double(operation.calls.size());
    std::fprintf(report, "\n%s at %u, %s, per call: time beyond the floor by command\n", name, line.baud,
                 lineName(line).c_str());
    std::fprintf(report, "  command    count  floor_ms  beyond_ms  beyond_per_exchange_ms\n");
    for (const auto &[command, entry] : operation.excess) {
        std::fprintf(report, "  %-9s %6.0f %9.2f %10.2f %23.3f\n", command.c_str(), entry.count / calls,
                     entry.floorNs / 1e6 / calls, entry.excessNs / 1e6 / calls,
                     entry.excessNs / 1e6 / double(entry.count));
    }
}

// The cost of one exchange with nothing on the wire: the emulator unpaced,
// once driven by a bare client of the pseudo-terminal (one frame out, its
// answer back) and once by the library (hasCard: three exchanges). The
// difference is what the library itself adds to an exchange.
struct HandOff {
    uint64_t rawNs = 0;
    uint64_t libraryNs = 0;
};

constexpr int kHandOffRounds = 200;

uint64_t rawRoundTripNs(const std::string &device)
{
    const int fd = openBareClient(device);
    if (fd < 0) return 0;
    // Reader state 2: STX, L = 3, command 9, data 2, CRC.
    uint8_t request[6] = {vmx::emu::kStx, 3, 0, 9, 2, 0};
    request[5] = vmx::emu::crc8Update(std::span<const uint8_t>(request + 1, 4), 0xFF);
    vmx::emu::Exchange exchange;
    exchange.request.assign(request, request + sizeof request);
    std::vector<uint64_t> rounds;
    for (int round = 0; round < kHandOffRounds; ++round) {
        const uint64_t start = nowNs(CLOCK_MONOTONIC);
        if (replayBare(fd, {exchange}) == 2) break;
        rounds.push_back(nowNs(CLOCK_MONOTONIC) - start);
    }
    close(fd);
    return median(rounds);
}

HandOff measureHandOff(FILE *report)
{
    HandOff handOff;
    vmx::emu::Reader reader;
    std::string error;
    if (!reader.start(vmx::emu::ReaderOptions{}, &error)) {
        std::fprintf(report, "hand-off: the reader emulator did not start: %s\n", error.c_str());
        return handOff;
    }
    reader.insertCard(vmx::emu::makeSampleCard(kSerial, 1250, 300, 0, 0));
    handOff.rawNs = rawRoundTripNs(reader.devicePath());

    setenv("VELMORANDIX_COM1", reader.devicePath().c_str(), 1);
    if (initApplication("0;0;0;1:115200,8,0,0") == 0) {
        std::vector<uint64_t> rounds;
        for (int round = 0; round < kHandOffRounds / 2; ++round) {
            uint32_t serial = 0;
            const uint64_t start = nowNs(CLOCK_MONOTONIC);
            const uint8_t status = hasCard(&serial);
            const uint64_t elapsed = nowNs(CLOCK_MONOTONIC) - start;
            if (status == 0) rounds.push_back(elapsed / 3);  // request, anticollision, select
        }
        handOff.libraryNs = median(rounds);
    }
    closeApplication();
    reader.stop();
    return handOff;
}

// The counter must see what it is meant to count: a malloc here, an
// operator new in libstdc++ and a strdup in the C library, each kept out of
// the optimiser's reach. Returns how many of the three it saw.
uint64_t probeAllocationCounter()
{
    static void *volatile kept[3];
    bench::beginCounting();
    kept[0] = std::malloc(24);
    kept[1] = ::operator new(24);
    kept[2] = strdup("probe");
    const uint64_t seen = bench::endCounting();
    std::free(kept[0]);
    ::operator delete(kept[1]);
    std::free(kept[2]);
    return seen;
}

void printUsage(FILE *to)
{
    std::fputs("Measures how close card reads and recharges come to their time on the line.\n"
               "usage: vmx-bench [--calls N] [--baud B]... [--timer MS]... [--by-command]\n"
               "                 [--url URL --link PATH]\n"
               "  Reads and recharges through the library against the reader emulator paced at\n"
               "  the line rate, straight on a UART and through a USB adapter's latency timer,\n"
               "  each beside a bare client's same frames and the line's floor; the last line\n"
               "  is the summary. It judges no time: exit 1 when a call failed.\n"
               "  --calls N      reads and recharges of each line (default 5, at most 1000)\n"
               "  --baud B       a line rate, 50 to 921600 (repeatable; default 9600 and 115200)\n"
               "  --timer MS     an adapter's latency timer, 0 to 255; 0: straight on a UART\n"
               "                 (repeatable; default 0, 16 and 1)\n"
               "  --by-command   also where the time beyond the floor goes, by command\n"
               "  --url URL      the library opens the reader at URL (rfc2217:// or socket://),\n"
               "                 a serial device server that the user runs in front of PATH\n"
               "  --link PATH    with --url: the path the bench points at each line's emulator\n"
               "                 (no bare client then: the server holds the line)\n",
               to);
}

// A whole decimal number within [lowest, highest].
bool parseBounded(const char *text, long lowest, long highest, long *value)
{
    char *end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || parsed < lowest || parsed > highest) return false;
    *value = parsed;
    return true;
}

bool parseArguments(int argc, char **argv, int *calls, std::vector<LineSetup> *lines, bool *byCommand)
{
    std::vector<uint32_t> bauds, timers;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        const bool hasValue = index + 1 < argc;
        long value = 0;
        if (argument == "--calls" && hasValue) {
            if (!parseBounded(argv[++index], 1, kLargestCalls, &value)) return false;
            *calls = int(value);
        } else if (argument == "--baud" && hasValue) {
            if (!parseBounded(argv[++index], 50, 921600, &value)) return false;
            bauds.push_back(uint32_t(value));
        } else if (argument == "--timer" && hasValue) {
            if (!parseBounded(argv[++index], 0, kLargestTimerMs, &value)) return false;
            timers.push_back(uint32_t(value));
        } else if (argument == "--by-command") {
            *byCommand = true;
        } else if (argument == "--url" && hasValue) {
            serverRoute.url = argv[++index];
        } else if (argument == "--link" && hasValue) {
            serverRoute.link = argv[++index];
        } else {
            return false;
        }
    }
    if (serverRoute.url.empty() != serverRoute.link.empty()) return false;
    if (bauds.empty()) bauds.assign(std::begin(kDefaultBauds), std::end(kDefaultBauds));
    if (timers.empty()) timers.assign(std::begin(kDefaultTimersMs), std::end(kDefaultTimersMs));
    for (uint32_t baud : bauds)
        for (uint32_t timer : timers) lines->push_back({baud, timer});
    return true;
}

bool everyCallSucceeded(const OperationFigures &operation, int calls)
{
    return operation.calls.size() == static_cast<size_t>(calls) &&
           std::all_of(operation.calls.begin(), operation.calls.end(),
                       [](const CallFigures &call) { return call.status == 0; });
}

std::string summaryOf(const std::vector<LineFigures> &results)
{
    std::string summary = "summary";
    uint64_t allocations = 0;
    char field[160];
    for (const LineFigures &figures : results) {
        const std::string suffix =
            std::to_string(figures.line.baud) +
            (figures.line.timerMs == 0 ? std::string() : "_timer" + std::to_string(figures.line.timerMs));
        std::snprintf(field, sizeof field, " read_ratio_%s=%.3f write_ratio_%s=%.3f", suffix.c_str(),
                      ratioOf(figures.read), suffix.c_str(), ratioOf(figures.write));
        summary += field;
        for (const CallFigures &call : figures.read.calls) allocations += call.allocations;
        for (const CallFigures &call : figures.write.calls) allocations += call.allocations;
    }
    for (const LineFigures &figures : results) {
        if (figures.line.timerMs != 0 || figures.bareRead.calls.empty()) continue;
        std::snprintf(field, sizeof field, " read_library_ms_%u=%.2f write_library_ms_%u=%.2f",
                      figures.line.baud,
                      (double(medianWall(figures.read)) - double(medianWall(figures.bareRead))) / 1e6,
                      figures.line.baud,
                      (double(medianWall(figures.write)) - double(medianWall(figures.bareWrite))) / 1e6);
        summary += field;
    }
    summary += " heap_allocs=" + std::to_string(allocations);
    return summary;
}

}  // namespace

int main(int argc, char **argv)
{
    int calls = kDefaultCalls;
    std::vector<LineSetup> lines;
    bool byCommand = false;
    const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    if (help || !parseArguments(argc, argv, &calls, &lines, &byCommand)) {
        printUsage(help ? stdout : stderr);
        return help ? 0 : 2;
    }

    // The library's operator messages ("Efetuando a Recarga") go to
    // /dev/null, the figures to the report.
    FILE *report = bench::reportWithConsoleAside(consoleBuffer, sizeof consoleBuffer);
    if (report == nullptr) {
        std::fprintf(stderr, "vmx-bench: cannot set up the output\n");
        return 1;
    }
    setenv("VELMORANDIX_NO_PAUSE", "1", 1);

    std::fprintf(report,
                 "vmx-bench: readCardSPTrans and writeCardSPTrans against the reader emulator\n"
                 "paced at the line rate: 8N1 (%u bits a byte), %u ms turnaround a command, "
                 "%d calls of each;\n"
                 "line: straight on a UART, or through a USB adapter with that latency timer "
                 "(%u-byte packets);\n"
                 "client: the library, or a bare client sending the same frames\n",
                 kBitsPerByte, kTurnaroundMs, calls, kAdapterPacketBytes);
    if (!serverRoute.url.empty())
        std::fprintf(report, "the library through the serial device server at %s (serving %s)\n",
                     serverRoute.url.c_str(), serverRoute.link.c_str());
    std::fprintf(report, "allocation counter: saw %llu of 3 probe allocations\n\n",
                 static_cast<unsigned long long>(probeAllocationCounter()));
    std::fprintf(report, "op       baud line  client  exchanges bytes_out bytes_in  floor_ms "
                         "median_ms  ratio   min_ms   max_ms  cpu_ms allocs\n");
    std::fflush(report);

    std::vector<LineFigures> results;
    for (const LineSetup &line : lines) {
        results.push_back(runLine(line, calls, report));
        const LineFigures &figures = results.back();
        printOperation(report, "read", "library", line, figures.read, true);
        printOperation(report, "read", "bare", line, figures.bareRead, false);
        printOperation(report, "write", "library", line, figures.write, true);
        printOperation(report, "write", "bare", line, figures.bareWrite, false);
        std::fflush(report);
    }
    if (serverRoute.url.empty()) {
        std::fprintf(report, "\nthe library's part (its median less the bare client's):\n");
        for (const LineFigures &figures : results) {
            printLibraryPart(report, "read", figures.line, figures.read, figures.bareRead);
            printLibraryPart(report, "write", figures.line, figures.write, figures.bareWrite);
        }
    }
    const HandOff handOff = measureHandOff(report);
    std::fprintf(report,
                 "\nunpaced, one exchange (median): bare client %.1f us, through the library "
                 "%.1f us\n",
                 handOff.rawNs / 1e3, handOff.libraryNs / 1e3);
    if (byCommand) {
        for (const LineFigures &figures : results) {
            printExcess(report, "read", figures.line, figures.read);
            printExcess(report, "write", figures.line, figures.write);
        }
    }

    std::fprintf(report, "\n%s\n", summaryOf(results).c_str());
    const bool allCallsDone = std::all_of(results.begin(), results.end(), [calls](const LineFigures &f) {
        const bool bareDone = !serverRoute.url.empty() || (everyCallSucceeded(f.bareRead, calls) &&
                                                           everyCallSucceeded(f.bareWrite, calls));
        return f.initStatus == 0 && everyCallSucceeded(f.read, calls) && everyCallSucceeded(f.write, calls) &&
               bareDone;
    });
    if (!allCallsDone)
        std::fprintf(report, "vmx-bench: a card call failed, or the bare client's answers were "
                             "not the library's: the figures are not valid\n");
    std::fclose(report);
    return allCallsDone ? 0 : 1;
}
