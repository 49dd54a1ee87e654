// vmx-bench: how close readCardSPTrans and writeCardSPTrans come to the
// time their bytes need on the serial line.
//
// The reader emulator runs in this process, paced at the line rate: it
// waits for the request's own wire time, adds a fixed turnaround, and sends
// its answer one byte at a time at the baud rate. The library drives it
// through its real serial code over a pseudo-terminal. For each call the
// floor is what the line alone costs:
//
//   floor = sum over exchanges of (request bytes + response bytes)
//                                  x bits per byte / baud  +  turnaround
//
// and the ratio is the median measured time over that floor. Heap
// allocations are counted on the calling thread while a card call runs.
//
//   vmx-bench                      5 reads and 5 recharges at 9600 and 115200
//   vmx-bench --calls N            N of each instead of 5
//   vmx-bench --baud B [--baud B]  other rates (8N1 lines the emulator paces)
//   vmx-bench --by-command         also where the time beyond the floor goes,
//                                  by command
//
// The last line is the summary:
//   summary read_ratio_9600=R write_ratio_9600=R read_ratio_115200=R
//           write_ratio_115200=R heap_allocs=N
//
// It judges no time. Its exit status is 1 when a call it measured failed
// (the figures are then not those of the card path), so that a run of one
// call (--calls 1) shows that the bench still works.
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
constexpr uint32_t kSerial = 0x1A2B3C4D;
constexpr uint32_t kRechargeAmount = 1000;  // R$ 10,00 a call
constexpr int kLargestCalls = 1000;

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

double ratioOf(const OperationFigures &operation)
{
    std::vector<uint64_t> walls, floors;
    for (const CallFigures &call : operation.calls) {
        walls.push_back(call.wallNs);
        floors.push_back(call.floorNs);
    }
    const uint64_t floor = median(floors);
    return floor == 0 ? 0.0 : double(median(walls)) / double(floor);
}

// Runs one card call with the clocks and the allocation counter around it,
// then takes its exchanges from the emulator's transcript.
template <typename Call>
CallFigures measure(vmx::emu::Reader &reader, AnswerClock &clock, uint32_t baud,
                    ExcessTable &excess, Call call)
{
    reader.clearTranscript();
    {
        std::lock_guard lock(clock.mutex);
        clock.endNs.clear();
    }
    CallFigures figures;
    const uint64_t cpuStart = nowNs(CLOCK_THREAD_CPUTIME_ID);
    const uint64_t wallStart = nowNs(CLOCK_MONOTONIC);
    bench::beginCounting();
    figures.status = call();
    figures.allocations = bench::endCounting();
    const uint64_t wallEnd = nowNs(CLOCK_MONOTONIC);
    figures.cpuNs = nowNs(CLOCK_THREAD_CPUTIME_ID) - cpuStart;
    figures.wallNs = wallEnd - wallStart;

    // The emulator notes an answer's end just after its last byte, which may
    // be after the library has already returned; wait for the last note.
    const std::vector<vmx::emu::Exchange> transcript = reader.transcript();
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
    return figures;
}

struct BaudFigures {
    uint32_t baud = 0;
    uint8_t initStatus = 0;
    OperationFigures read;
    OperationFigures write;
};

BaudFigures runAtBaud(uint32_t baud, int calls, FILE *report)
{
    BaudFigures figures;
    figures.baud = baud;

    AnswerClock clock;
    vmx::emu::ReaderOptions options;
    options.paceBaud = baud;
    options.bitsPerByte = kBitsPerByte;
    options.turnaroundMs = kTurnaroundMs;
    options.onExchange = [&clock](const vmx::emu::Exchange &) {
        const uint64_t end = nowNs(CLOCK_MONOTONIC);
        std::lock_guard lock(clock.mutex);
        clock.endNs.push_back(end);
    };
    vmx::emu::Reader reader;
    std::string error;
    if (!reader.start(options, &error)) {
        std::fprintf(report, "baud %u: the reader emulator did not start: %s\n", baud,
                     error.c_str());
        figures.initStatus = 0xFF;
        return figures;
    }
    reader.insertCard(vmx::emu::makeSampleCard(kSerial, 1250, 300, 0, 0));
    setenv("VELMORANDIX_COM1", reader.devicePath().c_str(), 1);

    const std::string params = "0;0;0;1:" + std::to_string(baud) + ",8,0,0";
    figures.initStatus = initApplication(params.c_str());
    if (figures.initStatus != 0) {
        std::fprintf(report, "baud %u: initApplication returned %u\n", baud,
                     unsigned(figures.initStatus));
        reader.stop();
        return figures;
    }

    char image[VMX_IMAGE_BUFFER_SIZE] = {};
    for (int call = 0; call < calls; ++call) {
        uint32_t serial = 0;
        int32_t value1 = 0, value2 = 0;
        figures.read.calls.push_back(measure(reader, clock, baud, figures.read.excess, [&] {
            return readCardSPTrans(&serial, &value1, &value2, image);
        }));

        // The host's part, outside the measured calls.
        vmx::emu::RechargeRequest request;
        request.serial = serial;
        request.amount = kRechargeAmount;
        std::string text;
        if (!vmx::emu::makeRechargeText(image, request, &text, &error)) {
            std::fprintf(report, "baud %u: no recharge text: %s\n", baud, error.c_str());
            break;
        }
        figures.write.calls.push_back(measure(reader, clock, baud, figures.write.excess, [&] {
            return writeCardSPTrans(&serial, text.c_str(), 0, &value1, &value2);
        }));
    }

    closeApplication();
    reader.stop();
    return figures;
}

void printOperation(FILE *report, const char *name, uint32_t baud,
                    const OperationFigures &operation)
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
    std::fprintf(report, "%-6s %6u %9zu %9zu %8zu %9.1f %9.1f %6.3f %8.1f %8.1f %7.3f %6llu\n",
                 name, baud, first.exchanges, first.bytesOut, first.bytesIn,
                 median(floors) / 1e6, median(walls) / 1e6, ratioOf(operation),
                 *std::min_element(walls.begin(), walls.end()) / 1e6,
                 *std::max_element(walls.begin(), walls.end()) / 1e6, median(cpus) / 1e6,
                 static_cast<unsigned long long>(allocations));
    if (failed > 0)
        std::fprintf(report, "       %d of %zu calls failed (last status %u): figures not valid\n",
                     failed, operation.calls.size(), lastFailure);
    for (size_t index = 1; index < operation.calls.size(); ++index) {
        const CallFigures &call = operation.calls[index];
        if (call.exchanges != first.exchanges || call.bytesOut != first.bytesOut ||
            call.bytesIn != first.bytesIn) {
            std::fprintf(report, "       call %zu: %zu exchanges, %zu bytes out, %zu in\n",
                         index + 1, call.exchanges, call.bytesOut, call.bytesIn);
        }
    }
}

void printExcess(FILE *report, const char *name, uint32_t baud, const OperationFigures &operation)
{
    if (operation.calls.empty()) return;
    const double calls = double(operation.calls.size());
    std::fprintf(report, "\n%s at %u, per call: time beyond the floor by command\n", name, baud);
    std::fprintf(report, "  command    count  floor_ms  beyond_ms  beyond_per_exchange_ms\n");
    for (const auto &[command, entry] : operation.excess) {
        std::fprintf(report, "  %-9s %6.0f %9.2f %10.2f %23.3f\n", command.c_str(),
                     entry.count / calls, entry.floorNs / 1e6 / calls,
                     entry.excessNs / 1e6 / calls, entry.excessNs / 1e6 / double(entry.count));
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
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return 0;
    termios line{};
    tcgetattr(fd, &line);
    cfmakeraw(&line);
    tcsetattr(fd, TCSANOW, &line);
    // Reader state 2: STX, L = 3, command 9, data 2, CRC.
    uint8_t request[6] = {vmx::emu::kStx, 3, 0, 9, 2, 0};
    request[5] = vmx::emu::crc8Update(std::span<const uint8_t>(request + 1, 4), 0xFF);
    constexpr size_t kAnswerBytes = 6;
    std::vector<uint64_t> rounds;
    for (int round = 0; round < kHandOffRounds; ++round) {
        const uint64_t start = nowNs(CLOCK_MONOTONIC);
        if (write(fd, request, sizeof request) != ssize_t(sizeof request)) break;
        uint8_t answer[64];
        size_t got = 0;
        while (got < kAnswerBytes) {
            pollfd waiting{fd, POLLIN, 0};
            if (poll(&waiting, 1, 1000) <= 0) break;
            const ssize_t n = read(fd, answer + got, sizeof answer - got);
            if (n <= 0) break;
            got += size_t(n);
        }
        if (got < kAnswerBytes) break;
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

bool parseArguments(int argc, char **argv, int *calls, std::vector<uint32_t> *bauds,
                    bool *byCommand)
{
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        const bool hasValue = index + 1 < argc;
        if (argument == "--calls" && hasValue) {
            const long value = std::strtol(argv[++index], nullptr, 10);
            if (value < 1 || value > kLargestCalls) return false;
            *calls = int(value);
        } else if (argument == "--baud" && hasValue) {
            const long value = std::strtol(argv[++index], nullptr, 10);
            if (value < 50 || value > 921600) return false;
            bauds->push_back(uint32_t(value));
        } else if (argument == "--by-command") {
            *byCommand = true;
        } else {
            return false;
        }
    }
    if (bauds->empty()) bauds->assign(std::begin(kDefaultBauds), std::end(kDefaultBauds));
    return true;
}

bool everyCallSucceeded(const OperationFigures &operation, int calls)
{
    return operation.calls.size() == static_cast<size_t>(calls) &&
           std::all_of(operation.calls.begin(), operation.calls.end(),
                       [](const CallFigures &call) { return call.status == 0; });
}

}  // namespace

int main(int argc, char **argv)
{
    int calls = kDefaultCalls;
    std::vector<uint32_t> bauds;
    bool byCommand = false;
    if (!parseArguments(argc, argv, &calls, &bauds, &byCommand)) {
        std::fprintf(stderr, "usage: vmx-bench [--calls N] [--baud B]... [--by-command]\n");
        return 2;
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
                 "%d calls of each\n",
                 kBitsPerByte, kTurnaroundMs, calls);
    std::fprintf(report, "allocation counter: saw %llu of 3 probe allocations\n\n",
                 static_cast<unsigned long long>(probeAllocationCounter()));
    std::fprintf(report, "op       baud exchanges bytes_out bytes_in  floor_ms median_ms  ratio"
                         "   min_ms   max_ms  cpu_ms allocs\n");
    std::fflush(report);

    std::vector<BaudFigures> results;
    for (uint32_t baud : bauds) {
        results.push_back(runAtBaud(baud, calls, report));
        const BaudFigures &figures = results.back();
        printOperation(report, "read", baud, figures.read);
        printOperation(report, "write", baud, figures.write);
        std::fflush(report);
    }
    const HandOff handOff = measureHandOff(report);
    std::fprintf(report,
                 "\nunpaced, one exchange (median): bare client %.1f us, through the library "
                 "%.1f us\n",
                 handOff.rawNs / 1e3, handOff.libraryNs / 1e3);
    if (byCommand) {
        for (const BaudFigures &figures : results) {
            printExcess(report, "read", figures.baud, figures.read);
            printExcess(report, "write", figures.baud, figures.write);
        }
    }

    uint64_t allocations = 0;
    std::string summary = "summary";
    for (const BaudFigures &figures : results) {
        char field[96];
        std::snprintf(field, sizeof field, " read_ratio_%u=%.3f write_ratio_%u=%.3f",
                      figures.baud, ratioOf(figures.read), figures.baud, ratioOf(figures.write));
        summary += field;
        for (const CallFigures &call : figures.read.calls) allocations += call.allocations;
        for (const CallFigures &call : figures.write.calls) allocations += call.allocations;
    }
    summary += " heap_allocs=" + std::to_string(allocations);
    std::fprintf(report, "\n%s\n", summary.c_str());
    const bool allCallsDone = std::all_of(results.begin(), results.end(), [calls](const BaudFigures &f) {
        return f.initStatus == 0 && everyCallSucceeded(f.read, calls) &&
               everyCallSucceeded(f.write, calls);
    });
    if (!allCallsDone) std::fprintf(report, "vmx-bench: a card call failed: the figures are not valid\n");
    std::fclose(report);
    return allCallsDone ? 0 : 1;
}
