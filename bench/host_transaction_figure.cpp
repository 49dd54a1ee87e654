// A host transaction on loopback: what the terminal's common transaction
// frame costs beyond the exchange itself.
//
// Both clients make the same exchange with the same peer, a server thread in
// this process on 127.0.0.1:
//
//   connect, request (an operator login, type 59), the response collected
//   whole by its length field, the confirmation (type 10) and its answer,
//   close
//
// - library: runHostTransaction, the frame every transaction of the terminal
//   runs (non-blocking connect with its time-out, the console's traces,
//   response time-outs, the response check, the confirmation);
// - bare: blocking sockets and nothing else, the least a client can do.
//
// The peer checks that both send the same bytes, sequence number apart. The
// clients take turns (library first in one pair, bare first in the next), so
// a drift of the machine falls on both alike.
#include "terminal_figures.h"

#include "allocation_count.h"
#include "bench_support.h"

#include "host/host_message.h"
#include "library/bytes.h"
#include "state/settings.h"
#include "test_host/host_messages.h"
#include "test_host/host_sockets.h"

#include <arpa/inet.h>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {
namespace {

using testhost::Bytes;
using testhost::sendAll;

constexpr uint32_t kTerminalCode = 12;
constexpr uint8_t kResponseTimeoutSeconds = 5;
constexpr int kPeerWaitMs = 5000;
constexpr uint16_t kSequenceOffset = 5;
constexpr uint16_t kTerminalOffset = 9;
constexpr uint16_t kResultOffset = 13;
constexpr size_t kLargestMessage = 4096;  // what the peer takes

// An operator login of user 000042 with password 314159: the 23 bytes of
// its body that the terminal sends.
constexpr uint16_t kLoginBodyLength = 23;

// What the host answers after the result byte: a text, as its operator
// answers carry one.
constexpr char kAnswerText[] = "OPERADOR 000042 LOGADO";

// Header fields of a message: type, sequence, terminal.
void writeHeader(uint8_t *message, uint16_t totalLength, uint8_t type, uint32_t sequence)
{
    putU32(message, totalLength - 4u);
    message[4] = type;
    putU32(message + kSequenceOffset, sequence);
    putU32(message + kTerminalOffset, kTerminalCode);
}

// The peer: one connection at a time, as the host's program serves them.
class LoopbackPeer {
public:
    bool start()
    {
        sockaddr_in local{};
        listener_ = testhost::loopbackSocket(local);
        if (listener_ < 0 || local.sin_port == 0 || listen(listener_, 16) != 0) {
            return false;
        }
        port_ = ntohs(local.sin_port);
        thread_ = std::thread([this] { serve(); });
        return true;
    }

    void stop()
    {
        if (thread_.joinable()) {
            shutdown(listener_, SHUT_RDWR);
            thread_.join();
        }
        if (listener_ >= 0) close(listener_);
        listener_ = -1;
    }

    uint16_t port() const
    {
        return port_;
    }

    // The request and confirmation of the connection served last.
    void lastExchange(Bytes &request, Bytes &confirmation)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        request = lastRequest_;
        confirmation = lastConfirmation_;
    }

    uint64_t failures()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return failures_;
    }

private:
    void serve()
    {
        for (;;) {
            const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return;
            const bool served = serveOne(connection);
            close(connection);
            if (!served) {
                std::lock_guard<std::mutex> lock(mutex_);
                ++failures_;
            }
        }
    }

    bool serveOne(int connection)
    {
        const Bytes request = testhost::receiveMessage(connection, kPeerWaitMs, kLargestMessage);
        if (request.size() < kResultOffset) return false;
        if (!sendAll(connection, testhost::answerTo(request, 0, testhost::textAt(14, kAnswerText))))
            return false;
        const Bytes confirmation = testhost::receiveMessage(connection, kPeerWaitMs, kLargestMessage);
        if (confirmation.size() < kResultOffset) return false;
        {
            // Kept before the answer goes out: once the client has it, the
            // exchange is complete for whoever reads it.
            std::lock_guard<std::mutex> lock(mutex_);
            lastRequest_ = request;
            lastConfirmation_ = confirmation;
        }
        if (!sendAll(connection, testhost::answerTo(confirmation, 0, testhost::textAt(14, "")))) return false;
        // The client closes.
        return testhost::closedWithin(connection, kPeerWaitMs);
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    Bytes lastRequest_;
    Bytes lastConfirmation_;
    uint64_t failures_ = 0;
};

// One message by its length field into a buffer of capacity bytes, taking
// what has arrived in one recv as a client would; its size, or 0 when the
// peer closed or the message would not fit.
size_t receiveWhole(int socket, uint8_t *buffer, size_t capacity)
{
    size_t received = 0;
    size_t wanted = 4;
    while (received < wanted) {
        const ssize_t count = recv(socket, buffer + received, capacity - received, 0);
        if (count <= 0) return 0;
        received += size_t(count);
        if (received >= 4) wanted = 4 + size_t(getU32(buffer));
        if (wanted > capacity) return 0;
    }
    return received;
}

// The bare client: the same exchange on blocking sockets and fixed buffers.
// The host's result code, or 1 when the exchange broke off.
uint8_t bareTransaction(uint16_t port, uint32_t sequence, const Bytes &body)
{
    const int connection = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    peer.sin_port = htons(port);
    uint8_t result = kHostNoExchange;
    if (connection >= 0 && connect(connection, reinterpret_cast<sockaddr *>(&peer), sizeof peer) == 0) {
        uint8_t request[kHostHeaderSize + kLoginBodyLength];
        writeHeader(request, sizeof request, kHostOperatorTransaction, sequence);
        std::memcpy(request + kHostHeaderSize, body.data(), kLoginBodyLength);
        uint8_t response[kResponseCapacity];
        const size_t received = sendAll(connection, request, sizeof request)
                                    ? receiveWhole(connection, response, sizeof response)
                                    : 0;
        if (received > kResultOffset) {
            const uint8_t hostResult = response[kResultOffset];
            uint8_t confirmation[kHostHeaderSize + 2];
            writeHeader(confirmation, sizeof confirmation, kHostConfirmation, sequence);
            confirmation[kHostHeaderSize] = kHostOperatorTransaction;
            confirmation[kHostHeaderSize + 1] = hostResult;
            if (sendAll(connection, confirmation, sizeof confirmation) &&
                receiveWhole(connection, response, sizeof response) > 0) {
                result = hostResult;
            }
        }
    }
    if (connection >= 0) close(connection);
    return result;
}

uint8_t libraryTransaction(const Bytes &body)
{
    const HostTransaction transaction{.type = kHostOperatorTransaction,
                                      .body = body.data(),
                                      .bodyLength = uint16_t(body.size()),
                                      .display = ResultDisplay::WhenNotZero};
    return runHostTransaction(transaction);
}

// Equal, apart from the sequence number.
bool sameBytes(Bytes a, Bytes b)
{
    if (a.size() != b.size() || a.size() < kSequenceOffset + 4) return false;
    std::memset(a.data() + kSequenceOffset, 0, 4);
    std::memset(b.data() + kSequenceOffset, 0, 4);
    return a == b;
}

struct ClientRun {
    std::vector<uint64_t> wallNs;
    std::vector<uint64_t> cpuNs;
    uint64_t allocations = 0;
    int failed = 0;
};

template <typename Call> void timeOne(ClientRun &run, bool measured, Call call)
{
    const uint64_t cpuStart = nowNs(CLOCK_THREAD_CPUTIME_ID);
    const uint64_t wallStart = nowNs(CLOCK_MONOTONIC);
    beginCounting();
    const uint8_t result = call();
    const uint64_t allocations = endCounting();
    const uint64_t wall = nowNs(CLOCK_MONOTONIC) - wallStart;
    const uint64_t cpu = nowNs(CLOCK_THREAD_CPUTIME_ID) - cpuStart;
    if (!measured) return;
    if (result != 0) ++run.failed;
    run.wallNs.push_back(wall);
    run.cpuNs.push_back(cpu);
    run.allocations += allocations;
}

void printClient(FILE *report, const char *name, const ClientRun &run)
{
    std::fprintf(report, "%-8s %9.1f %9.1f %9.1f %9.1f %7.2f %6d\n", name, median(run.wallNs) / 1e3,
                 percentile(run.wallNs, 90) / 1e3,
                 run.wallNs.empty() ? 0.0 : *std::min_element(run.wallNs.begin(), run.wallNs.end()) / 1e3,
                 median(run.cpuNs) / 1e3,
                 run.wallNs.empty() ? 0.0 : double(run.allocations) / double(run.wallNs.size()), run.failed);
}

double ratio(uint64_t library, uint64_t bare)
{
    return bare == 0 ? 0.0 : double(library) / double(bare);
}

}  // namespace

TransactionFigures measureHostTransaction(const TransactionOptions &options, FILE *report)
{
    TransactionFigures figures;
    LoopbackPeer peer;
    if (!peer.start()) {
        std::fprintf(report, "host transaction: the peer could not listen on 127.0.0.1\n");
        return figures;
    }
    TerminalSettings &settings = liveSettings();
    setDefaultSettings(settings);
    settings.terminalCode = kTerminalCode;
    settings.port1 = peer.port();
    settings.port2 = peer.port();
    settings.hostTimeoutSeconds = kResponseTimeoutSeconds;
    attachHostSettings(&settings, 0);
    const Bytes body = testhost::loginBody("000042", "314159");

    std::fprintf(report,
                 "host transaction on loopback: runHostTransaction (operator login, type 59) "
                 "against a bare\nclient on blocking sockets, the same peer (a thread of this "
                 "program), %d pairs in turns\nafter %d warm-up pairs\n",
                 options.pairs, options.warmUpPairs);

    // The first exchange of each, to compare what reached the peer.
    Bytes libraryRequest, libraryConfirmation, bareRequest, bareConfirmation;
    libraryTransaction(body);
    peer.lastExchange(libraryRequest, libraryConfirmation);
    uint32_t bareSequence = 0;
    bareTransaction(peer.port(), ++bareSequence, body);
    peer.lastExchange(bareRequest, bareConfirmation);
    const bool same =
        sameBytes(libraryRequest, bareRequest) && sameBytes(libraryConfirmation, bareConfirmation);
    std::fprintf(report, "same request and confirmation bytes at the peer (sequence apart): %s\n\n",
                 same ? "yes" : "NO");

    ClientRun library, bare;
    const int total = options.warmUpPairs + options.pairs;
    for (int pair = 0; pair < total; ++pair) {
        const bool measured = pair >= options.warmUpPairs;
        auto runLibrary = [&] { timeOne(library, measured, [&] { return libraryTransaction(body); }); };
        auto runBare = [&] {
            timeOne(bare, measured, [&] { return bareTransaction(peer.port(), ++bareSequence, body); });
        };
        if (pair % 2 == 0) {
            runLibrary();
            runBare();
        } else {
            runBare();
            runLibrary();
        }
    }
    const uint64_t peerFailures = peer.failures();
    peer.stop();

    std::fprintf(report, "client   median_us    p90_us    min_us    cpu_us  allocs failed\n");
    printClient(report, "library", library);
    printClient(report, "bare", bare);
    figures.medianRatio = ratio(median(library.wallNs), median(bare.wallNs));
    figures.p90Ratio = ratio(percentile(library.wallNs, 90), percentile(bare.wallNs, 90));
    std::fprintf(report, "ratio    %9.3f %9.3f                     (library / bare; target <= 1.5)\n",
                 figures.medianRatio, figures.p90Ratio);
    figures.measured =
        same && library.failed == 0 && bare.failed == 0 && peerFailures == 0 && options.pairs > 0;
    if (!figures.measured) {
        std::fprintf(report,
                     "figures not valid: %d library and %d bare transactions failed, the peer "
                     "saw %llu broken exchanges\n",
                     library.failed, bare.failed, static_cast<unsigned long long>(peerFailures));
    }
    return figures;
}

}  // namespace bench
