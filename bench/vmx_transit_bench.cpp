// vmx-transit-bench: one transit recharge sale at the terminal (the VT pass,
// pauses skipped) against its floors, at a line rate:
//
//   floor = the card's wire time (every exchange with the reader, request
//           and answer bytes at the baud, plus the reader's turnaround)
//         + a bare client's host exchange (blocking sockets: connect, the
//           same sale request, the answer, the confirmation, close)
//
// The reader is the emulator paced at the baud, the host a thread on
// loopback that answers the sale with the issuer's recharge data. The
// terminal keeps its journal on the disk, in a new folder under DIR (/tmp
// when not given), as it does in its own folder: a sale's four journal
// writes are in its time. Prints the figures of each sale, the median
// ratio and what one journal write takes; it judges no time.
//
//   vmx-transit-bench [--baud N] [--sales N] [--journal-dir DIR]
#include "bench_support.h"

#include <velmorandix.h>

#include "host/host_message.h"
#include "issuer.h"
#include "reader_emulator.h"
#include "state/journal.h"
#include "state/settings.h"
#include "terminal/transit_screen.h"
#include "test_host/host_messages.h"
#include "test_host/host_sockets.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testhost::Bytes;
using testhost::sendAll;
constexpr uint32_t kSerial = 0x1A2B3C4D;
constexpr uint32_t kTerminalCode = 12;
// Used for the emulator's pacing and for wireNs, so the floor charges a byte the same time the
// reader takes for it: 10 bits at 9600 baud is about 1.04 ms.
constexpr uint32_t kBitsPerByte = 10;
constexpr uint32_t kTurnaroundMs = 1;
// This offset and the two below count from the start of a message, its four-byte length prefix
// included. kImageAt is a place in the request, the other two are places in the answer.
constexpr size_t kRechargeAt = 15;
constexpr size_t kReceiptAt = 145;
constexpr size_t kImageAt = 26;

char consoleBuffer[BUFSIZ];

constexpr size_t kLargestMessage = 4096;

// A whole message off the connection, by its length field, however long the
// terminal takes (a sale's card writes come between its request and its
// confirmation).
bool readMessage(int fd, Bytes &message)
{
    message = testhost::receiveMessage(fd, -1, kLargestMessage);
    return message.size() >= testhost::kHeaderSize;
}

// The host's answer of size bytes: the request's header, the result, zeros.
Bytes answerTo(const Bytes &request, uint8_t result, size_t size)
{
    return testhost::answerTo(request, result, Bytes(size - 14, 0));
}

// The sale's answer: the issuer's recharge data for the card the request
// carries, a receipt.
Bytes saleAnswer(const Bytes &request)
{
    std::string imageHex;
    char digits[3];
    for (int i = 0; i < vmx::emu::kCardImageBytes && kImageAt + size_t(i) < request.size(); ++i) {
        std::snprintf(digits, sizeof digits, "%02X", request[kImageAt + size_t(i)]);
        imageHex += digits;
    }
    vmx::emu::RechargeRequest recharge;
    recharge.serial = testhost::le32(request, 17);
    recharge.amount = 500;
    recharge.purse = 1;
    std::string text, error;
    if (!vmx::emu::makeRechargeText(imageHex, recharge, &text, &error)) return answerTo(request, 3, 14);
    const char receipt[] = "RECARGA VALE TRANSPORTE";
    Bytes answer = answerTo(request, 0, kReceiptAt + sizeof receipt);
    for (int i = 0; i < vmx::emu::kRechargeDataBytes; ++i) {
        unsigned value = 0;
        std::sscanf(text.c_str() + 2 * (vmx::emu::kRechargeHeaderBytes + i), "%2x", &value);
        answer[kRechargeAt + size_t(i)] = uint8_t(value);
    }
    std::memcpy(answer.data() + kReceiptAt, receipt, sizeof receipt);
    return answer;
}

struct Peer {
    int listenFd = -1;
    uint16_t port = 0;
    std::atomic<bool> stopping{false};
    Bytes lastSale;
    std::thread thread;

    bool start()
    {
        sockaddr_in address{};
        listenFd = testhost::loopbackSocket(address);
        if (listenFd < 0 || address.sin_port == 0 || listen(listenFd, 4) != 0) return false;
        port = ntohs(address.sin_port);
        thread = std::thread([this] { serve(); });
        return true;
    }

    void serve()
    {
        while (!stopping) {
            const int fd = accept(listenFd, nullptr, nullptr);
            if (fd < 0) continue;
            Bytes request, confirmation;
            // Reads here have no timeout, so a client holds the thread until it sends or closes.
            // One that closes without sending, as stop()'s last connection does, fails this read
            // and brings the loop back to its stopping test.
            if (readMessage(fd, request)) {
                // Kept before the answer goes out, so the request is in place by the time the
                // terminal has its reply.
                if (request[4] == kHostTransitRecharge) lastSale = request;
                sendAll(fd,
                        request[4] == kHostTransitRecharge ? saleAnswer(request) : answerTo(request, 0, 14));
                if (readMessage(fd, confirmation)) sendAll(fd, answerTo(confirmation, 0, 14));
            }
            close(fd);
        }
    }

    void stop()
    {
        // Set before the socket is shut down: when accept() then fails, serve() tests this flag
        // and leaves its loop.
        stopping = true;
        shutdown(listenFd, SHUT_RDWR);
        close(listenFd);
        // accept() may not wake on every kernel: one last connection does.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        close(fd);
        if (thread.joinable()) thread.join();
    }
};

// The least a client does for the same exchange.
uint64_t bareExchangeNs(uint16_t port, const Bytes &sale)
{
    const uint64_t start = bench::nowNs(CLOCK_MONOTONIC);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    Bytes answer, confirmed;
    const Bytes confirmation = testhost::confirmation(testhost::sequenceOf(sale), testhost::terminalOf(sale),
                                                      kHostTransitRecharge, 0);
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                    sendAll(fd, sale) && readMessage(fd, answer) && sendAll(fd, confirmation) &&
                    readMessage(fd, confirmed);
    close(fd);
    return ok ? bench::nowNs(CLOCK_MONOTONIC) - start : 0;
}

// Multiplies before dividing, in 64 bits, to keep the fraction of a byte time. An exchange of 48
// bytes at 9600 baud takes 50 ms on the wire, plus 1 ms turnaround: 51 ms.
uint64_t wireNs(const vmx::emu::Exchange &exchange, uint32_t baud)
{
    return uint64_t(exchange.request.size() + exchange.response.size()) * kBitsPerByte * 1000000000ull /
               baud +
           uint64_t(kTurnaroundMs) * 1000000ull;
}

}  // namespace

int main(int argc, char **argv)
{
    uint32_t baud = 9600;
    int sales = 5;
    std::string journalParent = "/tmp";
    const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    bool understood = !help && argc % 2 == 1;
    for (int i = 1; understood && i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--baud") == 0)
            baud = uint32_t(std::strtoul(argv[i + 1], nullptr, 10));
        else if (std::strcmp(argv[i], "--sales") == 0)
            sales = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--journal-dir") == 0)
            journalParent = argv[i + 1];
        else
            understood = false;
    }
    if (!understood || baud == 0 || sales < 1 || sales > 100) {
        std::fputs("Measures a transit recharge sale at the terminal against its floors.\n"
                   "usage: vmx-transit-bench [--baud N] [--sales 1..100] [--journal-dir DIR]\n"
                   "  --baud N          the reader's line rate (default 9600)\n"
                   "  --sales N         sales to measure, 1 to 100 (default 5)\n"
                   "  --journal-dir DIR where the terminal's journal folder is made (default /tmp)\n",
                   help ? stdout : stderr);
        return help ? 0 : 2;
    }
    std::string journalFolder = journalParent + "/vmx-transit-bench-XXXXXX";
    if (mkdtemp(journalFolder.data()) == nullptr) {
        std::fprintf(stderr, "vmx-transit-bench: no folder for the journal under %s\n",
                     journalParent.c_str());
        return 1;
    }
    const std::string journalPath = journalFolder + "/" + kJournalFileName;
    setenv("VELMORANDIX_NO_PAUSE", "1", 1);
    FILE *report = bench::reportWithConsoleAside(consoleBuffer, sizeof consoleBuffer);
    if (report == nullptr) return 1;

    vmx::emu::ReaderOptions options;
    options.paceBaud = baud;
    options.bitsPerByte = kBitsPerByte;
    options.turnaroundMs = kTurnaroundMs;
    vmx::emu::Reader reader;
    std::string error;
    Peer peer;
    if (!reader.start(options, &error) || !peer.start()) {
        std::fprintf(report, "the reader emulator or the host peer did not start: %s\n", error.c_str());
        return 1;
    }
    reader.insertCard(vmx::emu::makeSampleCard(kSerial, 1250, 300, 0, 0));
    setenv("VELMORANDIX_COM1", reader.devicePath().c_str(), 1);
    const std::string params = "0;0;0;1:" + std::to_string(baud) + ",8,0,0";
    if (initApplication(params.c_str()) != 0) {
        std::fprintf(report, "initApplication failed\n");
        peer.stop();
        return 1;
    }
    static TerminalSettings settings{};
    settings.terminalCode = kTerminalCode;
    std::strcpy(settings.hostAddress1, "127.0.0.1");
    std::strcpy(settings.hostAddress2, "127.0.0.1");
    settings.port1 = peer.port;
    settings.port2 = peer.port;
    settings.hostTimeoutSeconds = 5;
    attachHostSettings(&settings, 0);
    if (openJournal(journalPath.c_str(), nullptr, 0) != JournalOpening::Opened) {
        std::fprintf(report, "the journal could not be kept in %s\n", journalFolder.c_str());
        return 1;
    }

    std::vector<uint64_t> ratios;
    int failed = 0;
    for (int sale = 0; sale < sales; ++sale) {
        const size_t exchangesBefore = reader.transcript().size();
        const uint64_t start = bench::nowNs(CLOCK_MONOTONIC);
        const uint8_t status = transitCardScreen(kProductKeyVt);
        const uint64_t wall = bench::nowNs(CLOCK_MONOTONIC) - start;
        const std::vector<vmx::emu::Exchange> exchanges = reader.transcript();
        uint64_t cardFloor = 0;
        for (size_t i = exchangesBefore; i < exchanges.size(); ++i) cardFloor += wireNs(exchanges[i], baud);
        const uint64_t host = bareExchangeNs(peer.port, peer.lastSale);
        if (status != 0 || host == 0) ++failed;
        const uint64_t floor = cardFloor + host;
        ratios.push_back(floor == 0 ? 0 : wall * 1000 / floor);
        std::fprintf(
            report,
            "sale %d status=%u baud=%u exchanges=%zu wall_ms=%.1f card_floor_ms=%.1f bare_host_ms=%.2f "
            "ratio=%.3f\n",
            sale + 1, status, baud, exchanges.size() - exchangesBefore, double(wall) / 1e6,
            double(cardFloor) / 1e6, double(host) / 1e6, double(ratios.back()) / 1000.0);
    }
    // One journal write: a confirmation owed, then taken, each a whole file
    // replaced and flushed.
    constexpr int kJournalWrites = 40;
    std::vector<uint64_t> writes;
    for (int write = 0; write < kJournalWrites; ++write) {
        const uint64_t start = bench::nowNs(CLOCK_MONOTONIC);
        const uint8_t status = write % 2 == 0 ? journalOwe(OwedConfirmation{52, 0, uint32_t(write)})
                                              : journalTaken(OwedConfirmation{52, 0, uint32_t(write - 1)});
        writes.push_back(bench::nowNs(CLOCK_MONOTONIC) - start);
        if (status != 0) ++failed;
    }
    std::fprintf(report, "journal %s: %d writes, median %.2f ms\n", journalPath.c_str(), kJournalWrites,
                 double(bench::median(writes)) / 1e6);
    std::fprintf(report, "summary transit_sale_ratio_median=%.3f journal_write_ms_median=%.2f failed=%d\n",
                 double(bench::median(ratios)) / 1000.0, double(bench::median(writes)) / 1e6, failed);
    closeJournal();
    std::remove(journalPath.c_str());
    rmdir(journalFolder.c_str());
    closeApplication();
    peer.stop();
    reader.stop();
    return failed == 0 ? 0 : 1;
}
