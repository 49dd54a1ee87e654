// The host's answers to every request of the operator and report screens
// and of the start-up, out of arbitrary bytes. The first byte picks the
// exchange, the rest is what the host sends (in bursts, see host_line.h):
//
//   0 start-up, full (1)       3 report (54)               6 periodic (7)
//   1 start-up, refresh (2)    4 operator transaction (59)
//   2 statement (50)           5 resend of an owed confirmation (10)
//
// Whatever the host sends:
// - the exchange ends within its time-outs (on the virtual clock);
// - the response kept is at most 1,200 bytes with a zero behind it;
// - the terminal's own messages are well formed: a request with its length
//   field, type, the next sequence number and terminal 12; each
//   confirmation of 15 bytes naming the type and the sequence it confirms;
// - an accepted report or statement answered the request: result 0 and
//   the request's header;
// - a confirmation is owed only when one went unanswered, and then it is
//   the one of this transaction (none for a full start-up);
// - a resend sends the owed confirmation with its own sequence number and
//   is settled exactly when an answer came.
#include "fuzz_check.h"
#include "fuzz_line.h"
#include "host_line.h"

#include "host/host_message.h"
#include "sales/transactions.h"
#include "library/bytes.h"
#include "state/settings.h"
#include "state/terminal_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

TerminalSettings settings{};
constexpr uint32_t kTerminal = 12;

// A login body, a terminal statement body, a statement body.
const uint8_t kOperatorBody[23] = {1, 0, 0, 6,   0,   '0', '0', '0', '0', '4', '2', 0,
                                   0, 6, 0, '1', '2', '3', '4', '5', '6', 0,   0};
const uint8_t kReportBody[17] = {34, 15, 3, 7, 15, 3, 7, 6, 0, '2', '7', '1', '8', '2', '8', 0, 0};
const uint8_t kStatementBody[4] = {1, 2, 3, 4};

void checkHeader(const fuzz_host::Bytes &message, uint8_t type, uint32_t sequence)
{
    FUZZ_CHECK(testhost::headerIs(message, type, sequence, kTerminal));
}

// Every message after the request is a confirmation of it.
void checkConfirmations(const std::vector<fuzz_host::Bytes> &sent, uint8_t type, uint32_t sequence)
{
    for (size_t index = 1; index < sent.size(); ++index) {
        FUZZ_CHECK(sent[index].size() == 15);
        checkHeader(sent[index], kHostConfirmation, sequence);
        FUZZ_CHECK(sent[index][13] == type);
    }
}

void checkResponseKept()
{
    const uint16_t length = hostResponseLength();
    FUZZ_CHECK(length <= kResponseCapacity);
    FUZZ_CHECK(responseBuffer()[length] == 0);
}

// Leaves a confirmation of a statement owed: the host never answers.
void oweOne()
{
    const uint8_t silent[] = {255};
    fuzz_host::serveScript(silent);
    const HostTransaction transaction{
        .type = kHostStatementQuery, .body = kStatementBody, .bodyLength = sizeof kStatementBody};
    FUZZ_CHECK(runHostTransaction(transaction) == kHostNoExchange);
    FUZZ_CHECK(isConfirmationPending() == 1);
}

uint8_t runTransaction(uint8_t choice)
{
    switch (choice) {
    case 2:
        return requestStatement(kStatementBody, sizeof kStatementBody);
    case 3:
        return requestReport(kReportBody, sizeof kReportBody);
    default: {
        OperatorUserCode userCode{};
        const uint8_t result = runOperatorTransaction(kOperatorBody, sizeof kOperatorBody, userCode);
        FUZZ_CHECK(userCode.length <= kOperatorUserCodeMax && userCode.text[kOperatorUserCodeMax] == 0);
        return result;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Operator messages, traces and receipts are of no use here, nor are
    // the operator's reading pauses.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    setenv("VELMORANDIX_NO_PAUSE", "1", 1);
    settings = fuzz_host::hostSettings(kTerminal);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t choice = data[0] % 7;
    const std::span<const uint8_t> host(data + 1, size - 1);
    attachHostSettings(&settings, 0);
    clearConfirmationPending();
    resetTerminalState();

    if (choice == 5) {
        oweOne();
        const SavedConfirmation owed = savedConfirmation();
        fuzz_host::serveScript(host);
        const uint8_t result = resendConfirmation();
        const auto &sent = fuzz_host::sent();
        FUZZ_CHECK(sent.size() == 1);
        checkHeader(sent[0], kHostConfirmation, owed.sequence);
        FUZZ_CHECK(sent[0][13] == owed.confirmedType && sent[0][14] == owed.result);
        FUZZ_CHECK(isConfirmationPending() == result);
        return 0;
    }

    fuzz_host::serveScript(host);
    const uint32_t start = fuzz_line::nowMs();
    if (choice == 6) {
        FUZZ_CHECK(sendPeriodicPing() == 0);
        FUZZ_CHECK(fuzz_host::sent().size() == 1);
        checkHeader(fuzz_host::sent()[0], kHostPeriodicPing, 0);
        return 0;
    }

    if (choice <= 1) {
        const uint8_t type = choice == 0 ? kHostStartupFull : kHostStartupRefresh;
        hostStartupExchange(choice == 0);
        const auto &sent = fuzz_host::sent();
        FUZZ_CHECK(!sent.empty());
        checkHeader(sent[0], type, 0);
        checkConfirmations(sent, type, sequenceNumber());
        checkResponseKept();
        if (type == kHostStartupFull) FUZZ_CHECK(isConfirmationPending() == 0);
    } else {
        const uint8_t type = choice == 2   ? kHostStatementQuery
                             : choice == 3 ? kHostReportQuery
                                           : kHostOperatorTransaction;
        const uint8_t result = runTransaction(choice);
        const auto &sent = fuzz_host::sent();
        FUZZ_CHECK(sent.size() == 1 || sent.size() == 2);
        checkHeader(sent[0], type, 1);
        checkConfirmations(sent, type, 1);
        checkResponseKept();
        if (type == kHostOperatorTransaction) FUZZ_CHECK(result <= 1);
        if (result == 0 && type != kHostOperatorTransaction) {
            const uint8_t *response = responseBuffer();
            FUZZ_CHECK(hostResponseLength() > kHostHeaderSize && response[13] == 0 &&
                       checkResponse(sent[0].data(), response) == 0);
        }
        if (isConfirmationPending()) {
            const SavedConfirmation owed = savedConfirmation();
            FUZZ_CHECK(owed.confirmedType == type && owed.sequence == 1);
        }
    }
    // Two exchanges at most, each within its 2 s, and the pauses skipped
    // or short.
    FUZZ_CHECK(fuzz_line::nowMs() - start < 20000);
    return 0;
}
