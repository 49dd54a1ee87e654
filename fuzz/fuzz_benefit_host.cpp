// The host's answers to the benefit transactions, out of arbitrary bytes:
// the load request (25) and the user and master log uploads (4). The card
// side is played here: it records what it is given and makes fixed blocks.
// The input:
//
//   0 the transaction: 0 the load, 1 the user log, 2 the master log
//     (value mod 3); for the master log, value / 3 mod 4 + 1 blocks
//   1.. what the host sends, in bursts (host_line.h)
//
// Whatever the host sends:
// - the load's answer reaches the card only from an accepted answer to its
//   request that holds all 22 bytes from offset 14, and then exactly those;
//   an accepted answer shorter than that gives 3; nothing of the response
//   stays behind;
// - every upload request carries a block exactly as the card made it, all
//   the blocks of a master upload on one sequence number, at most as many
//   as the card has, the next one only after the host accepted the last;
// - every confirmation names 25 with the transaction's result, except the
//   failed master upload's own, (4, 23), after it and only on failure;
// - the master upload ends with 0 only when the card said every block was
//   sent;
// - the user log counts as sent exactly when the host accepted its block;
//   any other end says why, and never that the card had nothing to send.
#include "fuzz_check.h"
#include "host_line.h"

#include "benefit/benefit_operations.h"
#include "sales/benefit_transactions.h"
#include "host/host_message.h"
#include "library/bytes.h"
#include "state/settings.h"
#include "state/terminal_state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr uint32_t kTerminal = 12;
constexpr uint16_t kLoadAnswerOffset = 14;
constexpr uint8_t kCardLoadResult = 0;
TerminalSettings settings{};

std::vector<fuzz_host::Bytes> loadAnswers;
uint16_t blocksInLog = 1;
uint16_t blocksMade = 0;
int doneAsked = 0;
bool doneSaid = false;
std::vector<fuzz_host::Bytes> blocks;

fuzz_host::Bytes makeBlock(uint16_t counter, uint16_t total, uint8_t kind)
{
    fuzz_host::Bytes block = {uint8_t(counter), 0, uint8_t(total), 0, 2, 0};
    for (uint16_t at = 0; at < 2 * kLogEntrySize; ++at) block.push_back(uint8_t(counter * 17 + at));
    block[kLogPayloadHeader] = kind;
    block[kLogPayloadHeader + kLogEntrySize] = kind;
    return block;
}

uint8_t fill(uint8_t *payload, uint16_t &length, uint16_t &next, uint16_t &blockCount, uint8_t kind)
{
    length = 0;
    if (blocksMade >= blocksInLog) return kLogNothing;
    ++blocksMade;
    const fuzz_host::Bytes block = makeBlock(blocksMade, blocksInLog, kind);
    std::copy(block.begin(), block.end(), payload);
    blocks.push_back(block);
    length = static_cast<uint16_t>(block.size());
    next = static_cast<uint16_t>(next + 2);
    ++blockCount;
    return 0;
}

}  // namespace

// The card side, played.
const SamImages &samImages()
{
    static const SamImages images{};
    return images;
}

const UserCardImages &userCardImages()
{
    static const UserCardImages images{};
    return images;
}

uint8_t applyHostLoad(const uint8_t *answer, uint16_t length)
{
    loadAnswers.emplace_back(answer, answer + length);
    return kCardLoadResult;
}

CardBeforeGrant cardBeforeGrant(uint16_t, uint32_t)
{
    return {0, false};
}

uint8_t collectUserLog(uint8_t *payload, uint16_t &length, uint16_t &next, uint16_t &blockCount)
{
    return fill(payload, length, next, blockCount, 0);
}

uint8_t collectMasterLog(uint8_t *payload, uint16_t &length, uint16_t &next, uint16_t &blockCount)
{
    return fill(payload, length, next, blockCount, 1);
}

uint8_t masterLogDone(uint16_t blocksSent)
{
    ++doneAsked;
    doneSaid = blocksSent >= blocksInLog;
    return doneSaid ? 0 : 1;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    setenv("VELMORANDIX_NO_PAUSE", "1", 1);
    settings = fuzz_host::hostSettings(kTerminal);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t which = data[0] % 3;
    blocksInLog = which == 2 ? static_cast<uint16_t>(data[0] / 3 % 4 + 1) : 1;
    blocksMade = 0;
    doneAsked = 0;
    doneSaid = false;
    blocks.clear();
    loadAnswers.clear();
    attachHostSettings(&settings, 0);
    clearConfirmationPending();
    resetTerminalState();
    fuzz_host::serveScript({data + 1, size - 1});

    static const uint8_t serial[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t result = 0;
    UserLogUpload userLog{};
    switch (which) {
    case 0:
        result = requestBenefitLoad(0x00012345, 0x0102, 2500, serial, 5);
        break;
    case 1:
        userLog = uploadUserLog();
        result = userLog.code;
        break;
    default:
        result = uploadMasterLog();
        break;
    }

    const std::vector<fuzz_host::Bytes> &sent = fuzz_host::sent();
    std::vector<fuzz_host::Bytes> requests;
    std::vector<fuzz_host::Bytes> confirmations;
    size_t lastRequest = 0;
    for (size_t index = 0; index < sent.size(); ++index) {
        const fuzz_host::Bytes &message = sent[index];
        FUZZ_CHECK(message.size() >= kHostHeaderSize &&
                   testhost::lengthFieldOf(message) == message.size() - 4);
        if (message[4] == kHostConfirmation) {
            FUZZ_CHECK(message.size() == 15);
            confirmations.push_back(message);
        } else {
            requests.push_back(message);
            lastRequest = index;
        }
    }
    // What the terminal took of the last request's response.
    fuzz_host::Bytes response =
        requests.empty() ? fuzz_host::Bytes{} : fuzz_host::receivedAfter(lastRequest + 1);
    FUZZ_CHECK(response.size() <= kResponseCapacity);
    const uint16_t length = static_cast<uint16_t>(response.size());
    response.resize(kResponseCapacity + 1, 0);
    const bool accepted = !requests.empty() && length > kHostHeaderSize &&
                          checkResponse(requests.back().data(), response.data()) == 0;

    if (which == 0) {
        FUZZ_CHECK(hostResponseLength() == 0);
        if (requests.empty()) return 0;
        FUZZ_CHECK(requests.size() == 1 && requests[0].size() == 37 &&
                   requests[0][4] == kHostBenefitTransaction);
        if (!loadAnswers.empty()) {
            FUZZ_CHECK(loadAnswers.size() == 1 && accepted &&
                       length >= kLoadAnswerOffset + kHostLoadAnswerSize);
            FUZZ_CHECK(std::equal(loadAnswers[0].begin(), loadAnswers[0].end(),
                                  response.begin() + kLoadAnswerOffset));
            FUZZ_CHECK(result == kCardLoadResult);
        } else if (accepted) {
            FUZZ_CHECK(result == kProtocolMessageInvalid);
        }
    }

    if (which == 1) {
        FUZZ_CHECK(userLog.outcome != UserLogOutcome::NothingToSend);
        FUZZ_CHECK((userLog.outcome == UserLogOutcome::Sent) == (requests.size() == 1 && accepted));
        FUZZ_CHECK((userLog.outcome == UserLogOutcome::Sent) == (userLog.code == 0));
    }
    if (which != 0) FUZZ_CHECK(requests.size() <= blocks.size());
    for (size_t index = 0; which != 0 && index < requests.size(); ++index) {
        const fuzz_host::Bytes &request = requests[index];
        FUZZ_CHECK(request[4] == kHostLogUpload);
        FUZZ_CHECK(fuzz_host::Bytes(request.begin() + kHostHeaderSize, request.end()) == blocks[index]);
        FUZZ_CHECK(testhost::sequenceOf(request) == testhost::sequenceOf(requests[0]));
    }
    if (which == 2) {
        // Every block but the last was accepted, else no next one was sent.
        FUZZ_CHECK(doneAsked == static_cast<int>(requests.size()) - (accepted ? 0 : 1));
        FUZZ_CHECK((result == 0) == (doneSaid || requests.empty()));
    }
    for (const fuzz_host::Bytes &confirmation : confirmations) {
        if (confirmation[13] == kHostBenefitTransaction) continue;
        FUZZ_CHECK(which == 2 && result != 0 && confirmation[13] == kHostLogUpload && confirmation[14] == 23);
        FUZZ_CHECK(&confirmation == &confirmations.back());
    }
    if (!confirmations.empty() && which != 2) FUZZ_CHECK(confirmations.back()[14] == result);
    return 0;
}
