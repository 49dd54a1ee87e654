// One host message collected off the link and checked against its request,
// out of arbitrary bytes: the first 13 are the request's header, the rest
// is what the host sends (in bursts, see host_line.h). The receive must
// collect exactly what a reader of the bursts would:
//
// - bursts arrive while their delays fit in the 2 s time-out; one stays
//   away when its delay is 255 or the time-out ran out, and the host closes
//   when the bytes run out;
// - each burst that arrives is taken whole, as far as the 1,200 bytes
//   allow, until the message's length field (its first four bytes) is
//   satisfied;
//
// and then the bytes are those sent, a zero stands behind them, and the
// header check gives the host's result code first, then 3 (type), 4
// (sequence, any for type 1) or 2 (terminal).
#include "fuzz_check.h"
#include "host_line.h"

#include "host/host_message.h"
#include "host/tcp_link.h"
#include "library/bytes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr uint16_t kTimeoutSeconds = 2;

// What the receive must have collected from the bursts.
std::vector<uint8_t> expectedCollection(std::span<const uint8_t> script)
{
    std::vector<uint8_t> got;
    uint32_t waitedMs = 0;
    size_t at = 0;
    uint64_t needed = 4;
    while (got.size() < kResponseCapacity && got.size() < needed && at < script.size()) {
        const uint8_t delay = script[at++];
        waitedMs += delay * 100u;
        if (delay == 255 || waitedMs > kTimeoutSeconds * 1000u) break;
        std::vector<uint8_t> burst;
        bool goesOn = true;
        while (goesOn && at < script.size()) {
            const uint8_t length = script[at++];
            const size_t take = std::min<size_t>(length, script.size() - at);
            burst.insert(burst.end(), script.begin() + static_cast<std::ptrdiff_t>(at),
                         script.begin() + static_cast<std::ptrdiff_t>(at + take));
            at += take;
            goesOn = length == 255;
        }
        const size_t room = kResponseCapacity - got.size();
        got.insert(got.end(), burst.begin(),
                   burst.begin() + static_cast<std::ptrdiff_t>(std::min(room, burst.size())));
        if (got.size() >= 4) needed = 4 + static_cast<uint64_t>(testhost::le32(got, 0));
    }
    return got;
}

uint8_t expectedCheck(const uint8_t *request, const uint8_t *response)
{
    if (response[13] != 0) return response[13];
    if (response[4] != request[4]) return 3;
    if (std::memcmp(response + 5, request + 5, 4) != 0 && request[4] != 1) return 4;
    if (std::memcmp(response + 9, request + 9, 4) != 0) return 2;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The connect traces are of no use here.
    return std::freopen("/dev/null", "w", stdout) == nullptr ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    uint8_t request[kHostHeaderSize] = {};
    std::memcpy(request, data, std::min<size_t>(size, kHostHeaderSize));
    const std::span<const uint8_t> script =
        size > kHostHeaderSize ? std::span<const uint8_t>(data + kHostHeaderSize, size - kHostHeaderSize)
                               : std::span<const uint8_t>();
    fuzz_host::serveScript(script);
    FUZZ_CHECK(hostConnect("127.0.0.1", 50081, "127.0.0.1", 50081, 2) == 0);

    static uint8_t response[kResponseCapacity + 1];
    std::memset(response, 0xA5, sizeof response);
    const int count = hostReceive(response, kResponseCapacity, kTimeoutSeconds);
    hostClose();

    const std::vector<uint8_t> expected = expectedCollection(script);
    FUZZ_CHECK(count == static_cast<int>(expected.size()));
    FUZZ_CHECK(std::equal(expected.begin(), expected.end(), response));
    FUZZ_CHECK(response[count] == 0);

    // As the transactions see it: cleared, then what came.
    static uint8_t cleared[kResponseCapacity + 1];
    std::memset(cleared, 0, sizeof cleared);
    std::copy(expected.begin(), expected.end(), cleared);
    FUZZ_CHECK(checkResponse(request, cleared) == expectedCheck(request, cleared));
    return 0;
}
