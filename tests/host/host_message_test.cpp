// Host messages on the wire: the header, the response check, confirmations
// owed and resent, the common transaction frame, the start-up exchange and
// its data, and the periodic message.
#include "host/host_message.h"

#include "host/tcp_link.h"
#include "host_peer.h"
#include "reader/trace.h"
#include "state/terminal_state.h"
#include "trace_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/stat.h>

namespace {

using namespace hosttest;

// The order of the checks decides which code comes out when several fields are wrong. An answer
// with type 51, sequence 8 and terminal 13 gives 39 if that is its result byte, 3 if the result is
// 0. Type 1 skips the sequence check alone, because its answer brings a new number.
TEST(CheckResponse, TheHostsResultFirstThenTypeSequenceAndTerminal)
{
    struct Case {
        const char *what;
        uint8_t requestType;
        uint8_t type;
        uint32_t sequence;
        uint32_t terminal;
        uint8_t result;
        uint8_t expected;
    };
    // The request: sequence 7, terminal 12.
    const Case cases[] = {
        {"all match", 50, 50, 7, 12, 0, 0},
        {"host result", 50, 50, 7, 12, 17, 17},
        {"host result wins over a wrong header", 50, 51, 8, 13, 39, 39},
        {"type", 50, 51, 7, 12, 0, 3},
        {"type before sequence", 50, 51, 8, 12, 0, 3},
        {"sequence", 50, 50, 8, 12, 0, 4},
        {"sequence before terminal", 50, 50, 8, 13, 0, 4},
        {"terminal", 50, 50, 7, 13, 0, 2},
        {"start-up full takes any sequence", 1, 1, 900, 12, 0, 0},
        {"start-up refresh does not", 2, 2, 900, 12, 0, 4},
        {"start-up full still checks the terminal", 1, 1, 900, 13, 0, 2},
    };
    for (const Case &c : cases) {
        // The request is the same in each case but for its type, so the expected code follows from
        // the answer's four fields.
        const Bytes request = message(c.requestType, 7, 12, {1});
        const Bytes response = message(c.type, c.sequence, c.terminal, {c.result});
        EXPECT_EQ(checkResponse(request.data(), response.data()), c.expected) << c.what;
    }
}

class HostMessages : public testing::Test {
protected:
    void SetUp() override
    {
        // The tests count on terminal 12 and on a first transaction numbered 1, so that state must
        // be in place before each of them.
        attachTerminalTo(settings, peer.port(), 1);
    }
    void TearDown() override
    {
        peer.settle();
    }

    // A transaction of type 50 with a three-byte body; what it showed is
    // kept in shown.
    uint8_t statement()
    {
        // The message comes to 4 + 9 + 3 = 16 bytes, and its length field says 12, since it does
        // not count itself. WhenNotZero leaves the screen without a result text on success.
        static const uint8_t body[] = {0xA1, 0xA2, 0xA3};
        const HostTransaction transaction{.type = kHostStatementQuery,
                                          .body = body,
                                          .bodyLength = sizeof body,
                                          .display = ResultDisplay::WhenNotZero};
        uint8_t result = 0;
        shown = shownWhile([&] { result = runHostTransaction(transaction); });
        return result;
    }

    uint8_t startup(bool full)
    {
        uint8_t result = 0;
        shown = shownWhile([&] { result = hostStartupExchange(full); });
        return result;
    }

    // A confirmation on a connection of its own; 0 delivered.
    uint8_t confirmAlone(uint8_t result, uint8_t type)
    {
        // Starts as not delivered, so a connection that fails gives 1 too. The link is closed on
        // either path, which keeps the next call from finding it open.
        uint8_t delivered = 1;
        shownWhile([&] {
            if (hostConnect("127.0.0.1", peer.port(), "127.0.0.1", peer.port(), 1) == 0) {
                delivered = sendConfirmation(result, type);
            }
            hostClose();
        });
        return delivered;
    }

    // Leaves a confirmation owed: a transaction whose response never comes,
    // and whose confirmation gets no answer either. Returns its sequence.
    uint32_t owe()
    {
        peer.then([](PeerConnection &connection) {
            connection.readMessage();  // the request, left unanswered
            connection.readMessage();  // the confirmation, left unanswered
            connection.waitForClose();
        });
        // The statement gives up on its answer, sends a confirmation with result 1, and saves it
        // when that goes unanswered as well. EXPECT is used because ASSERT cannot stand in a
        // function that returns a value.
        EXPECT_EQ(statement(), kHostNoExchange);
        EXPECT_EQ(isConfirmationPending(), 1);
        peer.settle();
        // No new number is taken after the statement, so the current one is the number the saved
        // confirmation carries.
        return sequenceNumber();
    }

    HostPeer peer;
    TerminalSettings settings{};
    std::string shown;
};

TEST_F(HostMessages, ATransactionSendsItsHeaderAndBodyAndConfirmsOnTheSameConnection)
{
    peer.then(answering([](const Bytes &request) { return answerTo(request, 0, textAt(18, "extrato")); }));
    EXPECT_EQ(statement(), 0);
    peer.settle();

    const std::vector<Bytes> got = peer.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(peer.connections(), 1);
    // Length 12 covers type, sequence, terminal and the three body bytes. The numbers are 32 bits,
    // low byte first.
    const Bytes expected = {12, 0, 0, 0, 50, 1, 0, 0, 0, 12, 0, 0, 0, 0xA1, 0xA2, 0xA3};
    EXPECT_EQ(got[0], expected);
    // The confirmation: type 10, the transaction's sequence, its type and result.
    EXPECT_EQ(got[1], (Bytes{11, 0, 0, 0, 10, 1, 0, 0, 0, 12, 0, 0, 0, 50, 0}));
    EXPECT_EQ(isConfirmationPending(), 0);
    EXPECT_EQ(shown.find("TRANSACAO"), std::string::npos);  // 0 is not shown
}

TEST_F(HostMessages, EachTransactionTakesTheNextSequenceNumber)
{
    for (int round = 0; round < 3; ++round) {
        peer.then(answering([](const Bytes &request) { return answerTo(request, 0); }));
        EXPECT_EQ(statement(), 0);
    }
    peer.settle();
    const std::vector<Bytes> got = peer.received();
    // Requests are at the even places and their confirmations between them. A confirmation reuses
    // its transaction's number, so got[4] and got[5] both carry 3.
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(sequenceOf(got[0]), 1u);
    EXPECT_EQ(sequenceOf(got[2]), 2u);
    EXPECT_EQ(sequenceOf(got[4]), 3u);
    EXPECT_EQ(sequenceOf(got[5]), 3u);
}

// The result byte is 0, but terminal 99 is not 12, so the check turns the answer into code 2. That
// code, not the host's 0, goes to the screen and into the confirmation.
TEST_F(HostMessages, AMismatchIsShownAndConfirmedWithItsCode)
{
    peer.then(answering([](const Bytes &request) {
        return message(typeOf(request), sequenceOf(request), 99, {0});  // another terminal
    }));
    EXPECT_EQ(statement(), kHostWrongTerminal);
    peer.settle();
    EXPECT_NE(shown.find("\nTERMINAL NAO CADASTRADO"), std::string::npos);
    EXPECT_EQ(bodyOf(peer.received().at(1)), (Bytes{50, 2}));
}

// What a sale does with an accepted response before confirming it: here a
// card write that fails with 31.
uint8_t cardWriteFails(void *, uint8_t checkResult)
{
    // A code from the failed check is passed on unchanged; the write, and so its 31, comes in just
    // for an accepted answer.
    return checkResult == 0 ? 31 : checkResult;
}

// onResponse runs between the check and the confirmation. The value it returns replaces the
// check's 0 both as the transaction's result and in the confirmation, while the display has gone
// by the 0 from the host.
TEST_F(HostMessages, TheTypesOwnHandlingDecidesWhatIsConfirmed)
{
    peer.then(answering([](const Bytes &request) { return answerTo(request, 0); }));
    static const uint8_t body[] = {1};
    const HostTransaction transaction{.type = kHostTransitRecharge,
                                      .body = body,
                                      .bodyLength = sizeof body,
                                      .display = ResultDisplay::WhenNotZero,
                                      .onResponse = cardWriteFails};
    uint8_t result = 0;
    shown = shownWhile([&] { result = runHostTransaction(transaction); });
    EXPECT_EQ(result, 31);
    peer.settle();
    // The host learns that the card was not written; the operator is shown
    // the host's own result (0: nothing), the sale shows its own failure.
    EXPECT_EQ(bodyOf(peer.received().at(1)), (Bytes{52, 31}));
    EXPECT_EQ(shown.find("TRANSACAO"), std::string::npos);
}

// The caller reads the text of the response after the transaction is over, when the answer to the
// confirmation has already come in. If both shared a buffer, the text at offset 18 would begin
// with CONFIRMACAO.
TEST_F(HostMessages, TheConfirmationsAnswerLeavesTheResponseToBeRead)
{
    peer.then([](PeerConnection &connection) {
        const Bytes request = connection.readMessage();
        connection.send(answerTo(request, 0, textAt(18, "SALDO DO DIA")));
        const Bytes confirmation = connection.readMessage();
        // A long answer to the confirmation, text where the response had its.
        connection.send(answerTo(confirmation, 0, textAt(18, "CONFIRMACAO RECEBIDA E MAIS")));
        connection.waitForClose();
    });
    EXPECT_EQ(statement(), 0);
    const HostText text = responseText(18, 100);
    EXPECT_EQ(std::string(text.text, text.length), "SALDO DO DIA");
}

// Two things are lost here, the response and the answer to its confirmation. The record keeps what
// a resend needs: the type confirmed, result 1 and the sequence of the transaction.
TEST_F(HostMessages, NoResponseIsConfirmedWithOneAndLeftOwedWhenThatGoesUnanswered)
{
    const uint32_t owedSequence = owe();
    const std::vector<Bytes> got = peer.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(bodyOf(got[1]), (Bytes{50, 1}));
    const SavedConfirmation saved = savedConfirmation();
    EXPECT_EQ(saved.confirmedType, 50);
    EXPECT_EQ(saved.result, 1);
    EXPECT_EQ(saved.sequence, owedSequence);
}

// The five messages are the lost statement, its confirmation, the resend, the new statement and
// its confirmation. The host can match the resend to the old transaction by its old number; the
// new statement takes the following one.
TEST_F(HostMessages, TheNextTransactionResendsTheOwedConfirmationWithItsOwnSequenceFirst)
{
    const uint32_t owedSequence = owe();
    peer.then(confirmationOnly());
    peer.then(answering([](const Bytes &request) { return answerTo(request, 0); }));
    EXPECT_EQ(statement(), 0);
    peer.settle();

    const std::vector<Bytes> got = peer.received();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(typeOf(got[2]), kHostConfirmation);
    EXPECT_EQ(sequenceOf(got[2]), owedSequence);
    EXPECT_EQ(bodyOf(got[2]), (Bytes{50, 1}));
    EXPECT_EQ(typeOf(got[3]), kHostStatementQuery);
    EXPECT_EQ(sequenceOf(got[3]), owedSequence + 1);
    EXPECT_EQ(isConfirmationPending(), 0);
    EXPECT_EQ(peer.connections(), 3);  // the owed one on a connection of its own
}

// A blocked transaction must not use up a number: the sequence stays where the owed confirmation
// left it, so the next one that does start has no gap before it.
TEST_F(HostMessages, ATransactionDoesNotStartWhileTheResendFails)
{
    const uint32_t owedSequence = owe();
    peer.then(confirmationOnly(false));  // the host still does not answer it
    EXPECT_EQ(statement(), kHostNoExchange);
    peer.settle();
    EXPECT_EQ(peer.received().size(), 3u);  // the resend and nothing else
    EXPECT_EQ(peer.connections(), 2);
    EXPECT_EQ(isConfirmationPending(), 1);
    EXPECT_EQ(sequenceNumber(), owedSequence);

    // With the host gone altogether, the same.
    settings.port1 = settings.port2 = closedPort();
    // This time the connection itself fails, so not even the resend goes out, and the result, the
    // debt and the number are the same as above.
    EXPECT_EQ(statement(), kHostNoExchange);
    EXPECT_EQ(isConfirmationPending(), 1);
    EXPECT_EQ(sequenceNumber(), owedSequence);
}

// Owed confirmations form a queue with the oldest at index 0, the one savedConfirmation gives. A
// delivered confirmation that was not in it must leave it alone; otherwise the answer to the
// report query would wipe out the statement's debt.
TEST_F(HostMessages, AnOwedConfirmationIsNeverReplacedALaterOneIsOwedAfterIt)
{
    const uint32_t owedSequence = owe();
    // A later confirmation on an open connection, unanswered too: owed as
    // well, after the first.
    peer.then([](PeerConnection &connection) {
        connection.readMessage();
        connection.waitForClose();
    });
    EXPECT_EQ(confirmAlone(23, kHostLogUpload), 1);
    // And one that the host does answer: it settles nothing but itself.
    peer.then(confirmationOnly());
    EXPECT_EQ(confirmAlone(0, kHostReportQuery), 0);
    peer.settle();

    EXPECT_EQ(isConfirmationPending(), 1);
    const SavedConfirmation saved = savedConfirmation();
    EXPECT_EQ(saved.confirmedType, 50);
    EXPECT_EQ(saved.result, 1);
    EXPECT_EQ(saved.sequence, owedSequence);
    // Index 1 holds the later one, log upload with result 23.
    ASSERT_EQ(journalOwedCount(), 2);
    EXPECT_EQ(journalOwed(1).confirmedType, kHostLogUpload);
    EXPECT_EQ(journalOwed(1).result, 23);

    const int connectionsBefore = peer.connections();
    peer.then(confirmationOnly());
    peer.then(confirmationOnly());
    uint8_t resent = 1;
    // One call clears the whole queue, opening a connection for each entry: {50, 1} first, then
    // {4, 23}.
    shownWhile([&] { resent = resendConfirmation(); });
    EXPECT_EQ(resent, 0);
    peer.settle();
    const std::vector<Bytes> got = peer.received();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(bodyOf(got[got.size() - 2]), (Bytes{50, 1}));  // oldest first
    EXPECT_EQ(bodyOf(got.back()), (Bytes{4, 23}));
    EXPECT_EQ(peer.connections(), connectionsBefore + 2);  // each on its own
    EXPECT_EQ(isConfirmationPending(), 0);
}

// Going on to the second entry after the first failed would deliver them out of order. Just one
// more message reaches the host, and both entries are still there with the statement's in front.
TEST_F(HostMessages, AResendStopsAtTheFirstThatIsNotDeliveredAndKeepsTheRest)
{
    owe();
    peer.then([](PeerConnection &connection) {
        connection.readMessage();
        connection.waitForClose();
    });
    EXPECT_EQ(confirmAlone(23, kHostLogUpload), 1);
    peer.settle();
    const size_t before = peer.received().size();
    peer.then(confirmationOnly(false));
    EXPECT_EQ(resendConfirmation(), 1);
    peer.settle();
    EXPECT_EQ(peer.received().size(), before + 1);  // the oldest only
    EXPECT_EQ(journalOwedCount(), 2);
    EXPECT_EQ(savedConfirmation().confirmedType, 50);
}

// For a confirmation to count as delivered, the answer must have type 10, the same sequence and
// terminal, and a result byte of 0. Anything less leaves it owed, at the first sending and at a
// resend alike.
TEST_F(HostMessages, OnlyAnAnswerOfItsOwnHeaderWithResultZeroTakesAConfirmation)
{
    // What the host sends back to the confirmation (nothing: it closes).
    struct Case {
        // The answer is built from the confirmation received, so a case changes one thing and
        // leaves the rest right. The cut at 13 bytes keeps the full header and loses the result;
        // the cut at 5 ends right after the type.
        const char *what;
        std::function<Bytes(const Bytes &)> answer;
    };
    const Case cases[] = {
        {"refused", [](const Bytes &c) { return answerTo(c, 96); }},
        {"another type", [](const Bytes &c) { return message(11, sequenceOf(c), terminalOf(c), {0}); }},
        {"another sequence",
         [](const Bytes &c) { return message(10, sequenceOf(c) + 1, terminalOf(c), {0}); }},
        {"another terminal",
         [](const Bytes &c) { return message(10, sequenceOf(c), terminalOf(c) + 1, {0}); }},
        {"cut before its result", [](const Bytes &c) { return Bytes(c.begin(), c.begin() + 13); }},
        {"cut in its header", [](const Bytes &c) { return Bytes(c.begin(), c.begin() + 5); }},
        {"closed unanswered", [](const Bytes &) { return Bytes{}; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with an empty queue, so the entry found afterwards is the one this case
        // left.
        clearConfirmationPending();
        // An answer taken just before, so that what it left in the answer's
        // buffer cannot stand in for a part the next answer lacks.
        peer.then(confirmationOnly());
        ASSERT_EQ(confirmAlone(0, kHostReportQuery), 0);
        ASSERT_EQ(isConfirmationPending(), 0);

        // The same bad answer serves for the first sending and for the resend, hence a named
        // lambda. A connection that brings no message gets no answer.
        const auto badAnswer = [&c](PeerConnection &connection) {
            const Bytes confirmation = connection.readMessage();
            if (!confirmation.empty()) connection.send(c.answer(confirmation));
        };
        peer.then(badAnswer);
        EXPECT_EQ(confirmAlone(0, kHostTransitRecharge), 1);
        peer.settle();
        ASSERT_EQ(isConfirmationPending(), 1);
        EXPECT_EQ(savedConfirmation().confirmedType, kHostTransitRecharge);

        // The resend answered the same way keeps it owed too; a right
        // answer takes it.
        peer.then(badAnswer);
        EXPECT_EQ(resendConfirmation(), 1);
        peer.settle();
        EXPECT_EQ(isConfirmationPending(), 1);
        peer.then(confirmationOnly());
        EXPECT_EQ(resendConfirmation(), 0);
        EXPECT_EQ(isConfirmationPending(), 0);
    }
}

// A refusal, here 96, proves that the host is there and has read the resend, so the start-up may
// go on; the confirmation still stays owed. A resend with no answer at all stops the start-up
// instead.
TEST_F(HostMessages, AStartupWhoseResendIsRefusedGoesOnAndKeepsItOwed)
{
    const uint32_t owedSequence = owe();
    StartupData data;
    // The message answered here is itself a confirmation, so no further confirmation is awaited on
    // this connection.
    peer.then(answering([](const Bytes &request) { return answerTo(request, 96); }, false));
    peer.then(answering([&](const Bytes &request) { return data.answerTo(request); }));
    EXPECT_EQ(startup(true), 0);
    peer.settle();
    const std::vector<Bytes> got = peer.received();
    ASSERT_EQ(got.size(), 5u);  // the sale, its confirmation, the resend, the start-up, its confirmation
    EXPECT_EQ(sequenceOf(got[2]), owedSequence);
    EXPECT_EQ(typeOf(got[3]), kHostStartupFull);
    EXPECT_EQ(isConfirmationPending(), 1);
    EXPECT_EQ(savedConfirmation().sequence, owedSequence);
}

// With an empty queue the result is 0, the same as after a full delivery, and the host is not even
// contacted.
TEST_F(HostMessages, AResendWithNothingOwedSendsNothing)
{
    EXPECT_EQ(resendConfirmation(), 0);
    EXPECT_EQ(peer.connections(), 0);
}

// The request goes out under number 0, since no number has been given yet. The host's data then
// set the sequence to 500, and this happens before the confirmation is sent, which therefore
// already carries 500.
TEST_F(HostMessages, TheStartupExchangeLoadsTheTerminalAndTakesTheHostsSequence)
{
    StartupData data;
    peer.then(answering([&](const Bytes &request) { return data.answerTo(request); }));
    EXPECT_EQ(startup(true), 0);
    peer.settle();

    const std::vector<Bytes> got = peer.received();
    ASSERT_EQ(got.size(), 2u);
    // signonDataTX: a 32-bit 0, then 0, 0, 12 and 1; 25 bytes in all.
    EXPECT_EQ(got[0], (Bytes{21, 0, 0, 0, 1, 0, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 1, 0}));
    EXPECT_EQ(sequenceNumber(), 500u);
    EXPECT_EQ(bodyOf(got[1]), (Bytes{1, 0}));
    EXPECT_EQ(sequenceOf(got[1]), 500u);

    const TerminalState &state = terminalState();
    // The clock fields are packed decimal, two digits to a byte: day 14 is held as 0x14, not 0x0E.
    EXPECT_EQ(state.clock.day, 0x03u);
    EXPECT_EQ(state.clock.year, 0x07u);
    EXPECT_EQ(state.clock.hour, 0x09u);
    EXPECT_EQ(state.clock.second, 0x07u);
    EXPECT_EQ(state.cardSelection, 24);
    EXPECT_EQ(state.hostReference, 0x01020304u);
    EXPECT_EQ(state.menuCount, 3);
    EXPECT_STREQ(state.menuTable[1].name, "VALE COMUM");
    EXPECT_EQ(state.menuTable[1].selectionCode, 5);
    EXPECT_EQ(state.menuTable[1].parentId, 1);
    EXPECT_NE(shown.find("\nTRANSACAO FINALIZADA"), std::string::npos);
}

// Offset 5 of the message is the sequence. Type 1 accepts 4242 there, since it fetches its number
// from the host; type 2 has to echo the request's number and gets code 4.
TEST_F(HostMessages, AStartupAnswerWithAnotherSequenceIsTakenForFullButNotForRefresh)
{
    StartupData data;
    data.nextSequence = 77;
    peer.then(answering([&](const Bytes &request) {
        Bytes answer = data.answerTo(request);
        putLe32(answer, 5, 4242);
        return answer;
    }));
    EXPECT_EQ(startup(true), 0);
    peer.settle();
    EXPECT_EQ(terminalState().menuCount, 3);

    // Clears the menu that the first half loaded; without this a menuCount of 0 could not show
    // that the refused data were left unread.
    resetTerminalState();
    peer.then(answering([&](const Bytes &request) {
        Bytes answer = data.answerTo(request);
        putLe32(answer, 5, 4242);
        return answer;
    }));
    EXPECT_EQ(startup(false), kHostWrongSequence);
    peer.settle();
    EXPECT_EQ(terminalState().menuCount, 0);  // not parsed
    EXPECT_EQ(bodyOf(peer.received().back()), (Bytes{2, 4}));
    EXPECT_NE(shown.find("\nSEM LISTA PARA TRANSFERENCIA"), std::string::npos);
}

// The new number is part of the start-up data, so a refused answer brings one too, here 9000. It
// must be ignored, or later sales would be numbered from an answer that was not accepted.
TEST_F(HostMessages, OnlyAnAcceptedStartupAnswerNumbersTheTransactionsAfterIt)
{
    struct Case {
        const char *what;
        bool full;
        void (*spoil)(Bytes &answer);
        uint8_t expected;
    };
    // The offsets are those of the header: 4 is the type, 5 the sequence, 9 the terminal and 13
    // the result. The sequence case needs a refresh, because a full start-up would accept it.
    const Case cases[] = {
        {"another terminal's", true, [](Bytes &answer) { putLe32(answer, 9, 99); }, kHostWrongTerminal},
        {"another type", true, [](Bytes &answer) { answer[4] = kHostStartupRefresh; }, kHostWrongType},
        {"a refresh with another sequence", false, [](Bytes &answer) { putLe32(answer, 5, 4242); },
         kHostWrongSequence},
        {"the host's refusal", true, [](Bytes &answer) { answer[13] = 7; }, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StartupData accepted;
        // An accepted start-up puts the number at 77 at the top of each round, whatever the sale
        // of the round before did to it.
        accepted.nextSequence = 77;
        peer.then(answering([&](const Bytes &request) { return accepted.answerTo(request); }));
        ASSERT_EQ(startup(true), 0);
        peer.settle();
        ASSERT_EQ(sequenceNumber(), 77u);

        StartupData refused;
        refused.nextSequence = 9000;
        peer.then(answering([&](const Bytes &request) {
            Bytes answer = refused.answerTo(request);
            c.spoil(answer);
            return answer;
        }));
        EXPECT_EQ(startup(c.full), c.expected);
        peer.settle();
        EXPECT_EQ(sequenceNumber(), 77u);
        // The refusal is confirmed under the request's own number, and the
        // next sale goes on from the accepted one.
        EXPECT_EQ(sequenceOf(peer.received().back()), 77u);
        peer.then(
            answering([](const Bytes &request) { return answerTo(request, 0, textAt(18, "extrato")); }));
        EXPECT_EQ(statement(), 0);
        peer.settle();
        // The last message is the sale's confirmation, so the one before it is the sale: 77 + 1 =
        // 78.
        EXPECT_EQ(sequenceOf(peer.received()[peer.received().size() - 2]), 78u);
    }
}

// A sent request without an answer and a connection that fails have the same result code but
// different texts, so the operator can tell them apart. The confirmation {1, 1} is sent but not
// saved when it goes unanswered; otherwise the next start-up would first have to deliver it.
TEST_F(HostMessages, AStartupWithoutAnswerSaysSoAndIsNotOwed)
{
    peer.then([](PeerConnection &connection) {
        connection.readMessage();
        connection.readMessage();
        connection.waitForClose();
    });
    EXPECT_EQ(startup(true), kHostNoExchange);
    peer.settle();
    EXPECT_NE(shown.find("\nErro no Envio dos dados !!"), std::string::npos);
    EXPECT_EQ(bodyOf(peer.received().back()), (Bytes{1, 1}));
    EXPECT_EQ(isConfirmationPending(), 0);  // start-up confirmations are not retried

    settings.port1 = settings.port2 = closedPort();
    EXPECT_EQ(startup(true), kHostNoExchange);
    EXPECT_NE(shown.find("\nErro na Rede"), std::string::npos);
}

// A host that stays silent on the resend gives no ground for going on, so the start-up request is
// not sent. The screen shows the text of a failed connection, although the connection was made.
TEST_F(HostMessages, AStartupDeliversWhatIsOwedFirstAndDoesNotStartWhileItStaysOwed)
{
    const uint32_t owedSequence = owe();
    // The host takes the connection but does not answer the resend: the
    // start-up does not start, and the confirmation stays owed.
    peer.then(confirmationOnly(false));
    EXPECT_EQ(startup(true), kHostNoExchange);
    peer.settle();
    EXPECT_EQ(peer.received().size(), 3u);  // the sale, its confirmation, the resend
    EXPECT_NE(shown.find("\nErro na Rede"), std::string::npos);
    EXPECT_EQ(isConfirmationPending(), 1);
    EXPECT_EQ(savedConfirmation().sequence, owedSequence);

    // Once the host answers it, the start-up follows.
    StartupData data;
    peer.then(confirmationOnly());
    peer.then(answering([&](const Bytes &request) { return data.answerTo(request); }));
    EXPECT_EQ(startup(true), 0);
    peer.settle();
    const std::vector<Bytes> got = peer.received();
    // After the three messages above come the second resend, the start-up request and its
    // confirmation.
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(typeOf(got[3]), kHostConfirmation);
    EXPECT_EQ(sequenceOf(got[3]), owedSequence);
    EXPECT_EQ(bodyOf(got[3]), (Bytes{50, 1}));
    EXPECT_EQ(typeOf(got[4]), kHostStartupFull);
    EXPECT_EQ(isConfirmationPending(), 0);
}

// Length 9 is type, sequence and terminal with no body. The message takes no number of its own, so
// the sequence stays 0, and no confirmation follows it. The result says whether it could be sent:
// 0 yes, 1 no.
TEST_F(HostMessages, ThePeriodicMessageIsAHeaderAloneWithTheCurrentSequence)
{
    peer.then([](PeerConnection &connection) {
        connection.readMessage();
        connection.waitForClose();
    });
    uint8_t sent = 1;
    shownWhile([&] { sent = sendPeriodicPing(); });
    EXPECT_EQ(sent, 0);
    peer.settle();
    ASSERT_EQ(peer.received().size(), 1u);
    EXPECT_EQ(peer.received()[0], (Bytes{9, 0, 0, 0, 7, 0, 0, 0, 0, 12, 0, 0, 0}));
    EXPECT_EQ(sequenceNumber(), 0u);

    settings.port1 = settings.port2 = closedPort();
    shownWhile([&] { sent = sendPeriodicPing(); });
    EXPECT_EQ(sent, 1);
}

// The field trace into a file of its own while it lives, taken up at once
// and let go at the end.
class TraceToFile {
public:
    explicit TraceToFile(const char *maxBytes = nullptr)
    {
        // Both settings have to be in place before traceReconfigure, which takes them up; a limit
        // set after it would not apply to this file.
        limit_.emplace("VELMORANDIX_TRACE_MAX_BYTES", maxBytes);
        file_.emplace();
        traceReconfigure();
    }
    ~TraceToFile()
    {
        // The members are optionals so that they can be let go here, ahead of traceReconfigure.
        // Left to the ordinary destruction they would end after this body, and the trace would be
        // set up again with the old file and limit.
        file_.reset();
        limit_.reset();
        traceReconfigure();
    }
    const std::string &path() const
    {
        return file_->path();
    }

private:
    std::optional<tracetest::ScopedEnv> limit_;
    std::optional<tracetest::TraceFile> file_;
};

// Two message types are needed because the password lies at a different place in each: after the
// user in the login, after the leading fields in the report query. The lengths 06 00 and the
// user's digits stay readable; the six password bytes alone become asterisks.
TEST_F(HostMessages, TheTraceShowsMessagesWithoutTheirPasswords)
{
    TraceToFile trace;
    // An operator login (user 000042, password 314159) and a report query
    // with the master password 271828.
    Bytes login = loginBody();
    // A body of 23 bytes makes the length field 9 + 23 = 32, the 20 at the start of the expected
    // HTX line.
    login.resize(23);
    Bytes report = reportBody();
    for (const Bytes *body : {&login, &report}) {
        peer.then(answering([](const Bytes &request) { return answerTo(request, 0); }));
        const uint8_t type = body == &login ? kHostOperatorTransaction : kHostReportQuery;
        const HostTransaction transaction{
            .type = type, .body = body->data(), .bodyLength = static_cast<uint16_t>(body->size())};
        uint8_t result = 1;
        shownWhile([&] { result = runHostTransaction(transaction); });
        EXPECT_EQ(result, 0);
    }
    peer.settle();

    const std::string text = fileText(trace.path());
    EXPECT_NE(
        text.find(" HTX 20 00 00 00 3B 01 00 00 00 0C 00 00 00 01 00 00 06 00 30 30 30 30 34 32 00 00 06 00 "
                  "** ** ** ** ** ** 00 00\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find(" HTX 1A 00 00 00 36 02 00 00 00 0C 00 00 00 22 00 00 00 00 00 00 06 00 "
                        "** ** ** ** ** ** 00 00\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" HRX 0A 00 00 00 3B 01 00 00 00 0C 00 00 00 00\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" HTX 0B 00 00 00 0A 01 00 00 00 0C 00 00 00 3B 00\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" HCN 127.0.0.1:" + std::to_string(peer.port()) + " CONNECTED\n"), std::string::npos);
    // The same two passwords as hex digits. This search covers the whole file, so a copy in some
    // other line would be found as well.
    for (const char *secret : {"33 31 34 31 35 39", "32 37 31 38 32 38"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}

// A message as an HRX or HTX line shows it, the bytes of [from, to) as "**".
std::string tracedHex(const Bytes &message, size_t from = 0, size_t to = 0)
{
    std::string text;
    // from is included and to is not; the default 0, 0 masks nothing. The buffer of 4 holds a
    // space, two hex digits and the terminating zero.
    for (size_t i = 0; i < message.size(); ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", message[i]);
        text += i >= from && i < to ? std::string(" **") : std::string(hex);
    }
    return text;
}

// Masking goes by the type of the answer, not of the request: the last case puts a recharge answer
// behind a statement query and its key must still be hidden, although the answer fails the type
// check.
TEST_F(HostMessages, TheTraceHidesTheKeysThatAnswersCarry)
{
    // The recharge sale's answer: the recharge data from offset 15, its purse
    // key at 79..84 of them (94..99 of the answer). The benefit load's
    // answer: reference, amount, then its 16-byte field at 20..35.
    Bytes recharge(1 + 86, 0x11);
    // The array starts at offset 14 of the answer and its first byte comes before the recharge
    // data, so index 1 + 79 is offset 14 + 80 = 94. The six bytes C1 to C6 occur nowhere else in
    // it.
    for (uint8_t i = 0; i < 6; ++i) recharge[1 + 79 + i] = static_cast<uint8_t>(0xC1 + i);
    Bytes load = {0x01, 0x00, 0x10, 0x27, 0x00, 0x00};
    // Six bytes come first, so the field starts at offset 14 + 6 = 20. Its bytes run from D1 to
    // E0.
    for (uint8_t i = 0; i < 16; ++i) load.push_back(static_cast<uint8_t>(0xD1 + i));
    struct Case {
        const char *what;
        uint8_t requestType;
        uint8_t answerType;
        const Bytes *rest;
        size_t from, to;
    };
    const Case cases[] = {
        {"recharge", kHostTransitRecharge, kHostTransitRecharge, &recharge, 94, 100},
        {"benefit load", kHostBenefitTransaction, kHostBenefitTransaction, &load, 20, 36},
        {"a recharge answer to another request", kHostStatementQuery, kHostTransitRecharge, &recharge, 94,
         100},
    };
    TraceToFile trace;
    std::vector<std::string> expected;
    for (const Case &c : cases) {
        static const uint8_t body[] = {0xA1, 0xA2, 0xA3};
        peer.then(answering([&](const Bytes &request) {
            Bytes answer = answerTo(request, 0, *c.rest);
            answer[4] = c.answerType;
            // The expected line is built where the answer is made, as the sequence is known just
            // there. The peer is settled before the next case, so the lines stay in the order of
            // the cases.
            expected.push_back(" HRX" + tracedHex(answer, c.from, c.to) + "\n");
            return answer;
        }));
        const HostTransaction transaction{.type = c.requestType, .body = body, .bodyLength = sizeof body};
        shownWhile([&] { runHostTransaction(transaction); });
        peer.settle();
    }
    const std::string text = fileText(trace.path());
    ASSERT_EQ(expected.size(), 3u);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NE(text.find(expected[i]), std::string::npos) << cases[i].what << "\n" << text;
    }
    EXPECT_EQ(text.find("C1 C2 C3 C4 C5 C6"), std::string::npos) << text;
    EXPECT_EQ(text.find("D1 D2"), std::string::npos) << text;
    // D1 D2 would show an unmasked start of the field and E0 its last byte, so a mask that is one
    // byte short at the end is noticed too.
    EXPECT_EQ(text.find("E0"), std::string::npos) << text;
}

// A log upload: each user entry carries four digits of the access code at
// its bytes 20 to 23. They go to the host as they are and are hidden in the
// trace; a master entry's bytes there (the SAM's identification) are not.
TEST_F(HostMessages, TheTraceHidesTheAccessCodeOfEachUserLogEntry)
{
    // The block header says counter 1, one block and three entries; the trace can find the
    // entries' positions from the fixed 50-byte size. The filler bytes 60, 61 and 62 tell the
    // entries apart.
    Bytes body = {1, 0, 1, 0, 3, 0};
    for (uint8_t entry = 0; entry < 3; ++entry) {
        Bytes bytes(50, static_cast<uint8_t>(0x60 + entry));
        // The first byte of an entry gives its kind: 0 for a user card, 1 for a master card.
        bytes[0] = entry == 1 ? 1 : 0;  // the second is a master card's
        for (uint8_t i = 0; i < 4; ++i) bytes[20 + i] = static_cast<uint8_t>('4' + i);
        body.insert(body.end(), bytes.begin(), bytes.end());
    }
    TraceToFile trace;
    peer.then(answering([](const Bytes &request) { return answerTo(request, 0); }));
    const HostTransaction transaction{
        .type = kHostLogUpload, .body = body.data(), .bodyLength = static_cast<uint16_t>(body.size())};
    shownWhile([&] { runHostTransaction(transaction); });
    peer.settle();

    ASSERT_FALSE(peer.received().empty());
    const Bytes sent = peer.received().at(0);
    EXPECT_EQ(bodyOf(sent), body) << "the wire keeps the digits";
    std::string expected = " HTX";
    for (size_t i = 0; i < sent.size(); ++i) {
        // Entries start at 13 + 6 = 19, so the first one's digits are at 39 to 42 and the third's
        // at 139 to 142; the second's, at 89 to 92, stay visible. Below 19 the subtraction wraps
        // round, which does no harm because userEntry is false there.
        const size_t inEntry = (i - 13 - 6) % 50;
        const bool userEntry = i >= 19 && (i - 19) / 50 != 1;
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", sent[i]);
        expected += userEntry && inEntry >= 20 && inEntry < 24 ? std::string(" **") : std::string(hex);
    }
    const std::string text = fileText(trace.path());
    EXPECT_NE(text.find(expected + "\n"), std::string::npos) << expected << "\n" << text;
}

TEST_F(HostMessages, TheHostsLinesCountTowardsTheTraceFilesLimit)
{
    // Twenty statements of about 1,000 bytes each: some 60,000 characters
    // of HRX lines against a limit of 4,096 bytes.
    TraceToFile trace("4096");
    // One such answer takes about 3,000 characters in the trace, so a single line fits within
    // 4,096 and two do not. The file must therefore be changed over many times during the twenty
    // statements.
    const std::string text(1000, 'X');
    for (int i = 0; i < 20; ++i) {
        peer.then(answering([&](const Bytes &request) { return answerTo(request, 0, textAt(18, text)); }));
        ASSERT_EQ(statement(), 0);
        peer.settle();
    }
    struct stat current {
    }, rotated{};
    // The full file is moved to the same name with .1 added, and both have to keep within the
    // limit.
    ASSERT_EQ(stat(trace.path().c_str(), &current), 0);
    ASSERT_EQ(stat((trace.path() + ".1").c_str(), &rotated), 0);
    EXPECT_LE(current.st_size, 4096);
    EXPECT_LE(rotated.st_size, 4096);
    // The newest lines are whole: the last statement's confirmation answer.
    const std::string last = fileText(trace.path());
    // Sequence 14 in hex is 20, the last statement, and type 0A marks the answer to its
    // confirmation.
    EXPECT_NE(last.find(" HRX 0A 00 00 00 0A 14 00 00 00 0C 00 00 00 00\n"), std::string::npos) << last;
}

// Both ways out of a transaction are tried, with an answer and without, since the buffer has to be
// cleared on each. The search goes over the whole buffer and not just the last message, because a
// shorter message would leave the end of a longer one behind.
TEST_F(HostMessages, NoPasswordStaysInTheRequestBufferOnceItsTransactionIsOver)
{
    // A login (password 314159) and a report query (master password 271828),
    // the host answering one and not the other.
    Bytes login = loginBody();
    login.resize(23);
    Bytes report = reportBody();
    peer.then(answering([](const Bytes &request) { return answerTo(request, 0); }));
    peer.then([](PeerConnection &connection) { connection.readMessage(); });  // and closes
    for (const Bytes *body : {&login, &report}) {
        const uint8_t type = body == &login ? kHostOperatorTransaction : kHostReportQuery;
        const HostTransaction transaction{
            .type = type, .body = body->data(), .bodyLength = static_cast<uint16_t>(body->size())};
        shownWhile([&] { runHostTransaction(transaction); });
        const uint8_t *buffer = requestBuffer();
        for (const char *password : {"314159", "271828"}) {
            // std::search returns the end of the range when the digits are not found, so equality
            // means absent.
            EXPECT_EQ(std::search(buffer, buffer + kRequestBufferSize, password, password + 6),
                      buffer + kRequestBufferSize)
                << password << " after type " << int(type);
        }
    }
    peer.settle();
    // Both were sent as they were typed.
    const std::vector<Bytes> got = peer.received();
    // The login, its confirmation and the report query. The host closes right after reading the
    // query, so a confirmation for it may not arrive. The bodies show that the clearing came after
    // the sending.
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(bodyOf(got[0]), login);
    EXPECT_EQ(bodyOf(got[2]), report);
}

// ---- start-up data --------------------------------------------------------

class StartupDataParse : public testing::Test {
protected:
    void SetUp() override
    {
        // The state is shared by the whole program, so menus and schedules of an earlier test have
        // to go first.
        resetTerminalState();
    }

    // Parses exactly the bytes given, from a buffer of their own size, so a
    // read past them is a read past the buffer (the sanitizers see it).
    // What it showed is kept in shown.
    uint8_t parse(const Bytes &bytes)
    {
        // The copy is as long as the data, with no spare bytes behind it to hide a read that goes
        // too far.
        std::vector<uint8_t> exact(bytes);
        uint8_t result = 0;
        shown =
            shownWhile([&] { result = parseStartupData(exact.data(), static_cast<uint16_t>(exact.size())); });
        return result;
    }
    std::string shown;
};

// An item is a code followed by hour, minute and second. Code 2 goes to slot 0, 30 to 2, 1 to 3
// and 17 to 4, whatever their order in the data. Code 7 has no slot: its 0:15:30 becomes the
// periodic interval, 930 seconds.
TEST_F(StartupDataParse, ScheduleKeysAndTheIntervalAreSecondsOfTheDay)
{
    StartupData data;
    data.hour = 9;
    data.minute = 5;
    data.second = 7;
    data.schedule = {{2, 6, 0, 0}, {30, 23, 59, 59}, {1, 19, 45, 0}, {17, 0, 0, 1}, {7, 0, 15, 30}};
    ASSERT_EQ(parse(data.bytes()), 0);
    const TerminalState &state = terminalState();
    EXPECT_EQ(state.scheduleTable[0].selectionCode, 2);
    EXPECT_EQ(state.scheduleTable[0].dueSecond, 6u * 3600);
    EXPECT_EQ(state.scheduleTable[2].dueSecond, 23u * 3600 + 59 * 60 + 59);
    EXPECT_EQ(state.scheduleTable[3].dueSecond, 19u * 3600 + 45 * 60);
    EXPECT_EQ(state.scheduleTable[4].dueSecond, 1u);
    EXPECT_EQ(state.scheduleTable[1].dueSecond, 0u);  // slots 1 and 5 stay empty
    EXPECT_EQ(state.scheduleTable[5].dueSecond, 0u);
    EXPECT_EQ(state.periodicIntervalSeconds, 15u * 60 + 30);
    // 9:05:07 is second 32,707. Counting from the host's clock makes the first periodic run come
    // one full interval after the start-up, not at once.
    EXPECT_EQ(state.periodicLastRunSecond, 9u * 3600 + 5 * 60 + 7);
    EXPECT_EQ(state.periodicLastRunSecond, clockSecondOfDay(state.clock));
}

// lastRunDay holds the packed day of the last run, and 255 matches no day, so such a job is free
// to run today. The refresh starts with today's day instead, because a start-up has just done its
// work.
TEST_F(StartupDataParse, AMovedJobIsReArmedAndAnUnchangedOneKeepsItsLastRun)
{
    StartupData data;
    data.day = 14;
    data.schedule = {{2, 6, 0, 0}, {17, 12, 0, 0}};
    ASSERT_EQ(parse(data.bytes()), 0);
    TerminalState &state = terminalState();
    EXPECT_EQ(state.scheduleTable[0].lastRunDay, 0x14);  // refresh: from tomorrow
    EXPECT_EQ(state.scheduleTable[4].lastRunDay, 255);   // others: at their time

    state.scheduleTable[4].lastRunDay = 0x14;  // ran today
    // The refresh moves from 6:00 to 7:00 while code 17 keeps 12:00. Were the unchanged job set
    // back to 255, it would run a second time on the same day after each start-up.
    data.schedule = {{2, 7, 0, 0}, {17, 12, 0, 0}};
    ASSERT_EQ(parse(data.bytes()), 0);
    EXPECT_EQ(state.scheduleTable[4].lastRunDay, 0x14);  // unchanged time: not again today
    EXPECT_EQ(state.scheduleTable[0].dueSecond, 7u * 3600);
}

// Zero is no selection of its own in the data; it is replaced by the value that opens the menu.
TEST_F(StartupDataParse, ACardSelectionOfZeroOpensTheMenu)
{
    StartupData data;
    data.cardSelection = 0;
    ASSERT_EQ(parse(data.bytes()), 0);
    EXPECT_EQ(terminalState().cardSelection, kSelectionOpenMenu);
}

// The data are read in order: clock and selection, schedule, benefit records, menu. An error stops
// at its part, so a bad benefit count still leaves the new schedule in place but not the new menu.
// A long name is the exception: it gives code 8 and the menu is taken all the same.
TEST_F(StartupDataParse, MalformedDataGiveTheirProtocolCodeAndKeepWhatCameBefore)
{
    struct Case {
        const char *what;
        std::function<void(StartupData &)> change;
        uint8_t expected;
        const char *shown;
        bool scheduleTaken;
        bool menuTaken;
    };
    // The cases stand on both sides of each limit: 6 schedule items, 8 benefit records, 1 to 30
    // menu entries, and names of 19 characters plus the terminating zero.
    const std::vector<Case> cases = {
        {"well formed", [](StartupData &) {}, 0, "", true, true},
        {"7 schedule items",
         [](StartupData &d) {
             d.schedule.assign(7, ScheduleItem{2, 1, 0, 0});
         },
         5, "\nTIPO DA MENSAGEM INVALIDO", false, false},
        {"6 schedule items",
         [](StartupData &d) {
             d.schedule.assign(6, ScheduleItem{2, 1, 0, 0});
         },
         0, "", true, true},
        {"unknown schedule code",
         [](StartupData &d) {
             d.schedule.push_back({3, 1, 0, 0});
         },
         5, "\nTIPO DA MENSAGEM INVALIDO", false, false},
        {"9 benefit records", [](StartupData &d) { d.benefitCount = 9; }, 6,
         "\nLIMITE DE BENEFICIOS EXCEDIDO", true, false},
        {"8 benefit records", [](StartupData &d) { d.benefitCount = 8; }, 0, "", true, true},
        {"0 menu entries", [](StartupData &d) { d.menu.clear(); }, 7, "\nLIMITE DE ITENS DE MENU EXCEDIDO",
         true, false},
        {"31 menu entries",
         [](StartupData &d) {
             d.menu.assign(31, MenuItem{0, "X", 5, 0});
         },
         7, "\nLIMITE DE ITENS DE MENU EXCEDIDO", true, false},
        {"30 menu entries",
         [](StartupData &d) {
             d.menu.assign(30, MenuItem{0, "X", 5, 0});
         },
         0, "", true, true},
        {"a name of 20", [](StartupData &d) { d.menu[1].name = std::string(20, 'N'); }, 8,
         "\nLIMITE DE TEXTO EXCEDIDO", true, true},
        {"a name of 19", [](StartupData &d) { d.menu[1].name = std::string(19, 'N'); }, 0, "", true, true},
    };
    for (const Case &c : cases) {
        resetTerminalState();
        TerminalState &state = terminalState();
        // What the terminal had before: one job and a one-entry menu.
        state.scheduleTable[3] = ScheduleEntry{1, 4000, 0x02};
        state.menuCount = 1;
        std::strcpy(state.menuTable[0].name, "ANTIGO");
        state.menuTable[0].selectionCode = 2;

        StartupData data;
        data.cardSelection = 14;
        c.change(data);
        EXPECT_EQ(parse(data.bytes()), c.expected) << c.what;
        EXPECT_EQ(shown, c.shown) << c.what;
        // The clock and the card selection come first and are always taken.
        EXPECT_EQ(state.clock.hour, 0x09u) << c.what;
        EXPECT_EQ(state.cardSelection, 14) << c.what;
        // Each side is true when the old value survived, so the check works in both directions: a
        // part taken by mistake fails it as well as one left out.
        EXPECT_EQ(state.scheduleTable[3].dueSecond == 4000, !c.scheduleTaken) << c.what;
        EXPECT_EQ(std::strcmp(state.menuTable[0].name, "ANTIGO") == 0, !c.menuTaken) << c.what;
        EXPECT_LE(state.menuCount, kMaxMenuEntriesFromHost) << c.what;
        // The names must be terminated in each entry of the table, even after an error, since they
        // are used as C strings.
        for (const MenuEntry &entry : state.menuTable) {
            EXPECT_LT(strnlen(entry.name, sizeof entry.name), sizeof entry.name) << c.what;
        }
    }
}

// The name is stored as its first 19 characters, but the reader has to step over all 25. If it
// moved on by 19, the second entry would be read from the middle of the first name.
TEST_F(StartupDataParse, ALongNameIsCutAndTheEntriesAfterItStillRead)
{
    StartupData data;
    data.menu = {{1, std::string(25, 'L'), 0, 0}, {0, "DEPOIS", 14, 1}};
    EXPECT_EQ(parse(data.bytes()), kProtocolMenuNameTooLong);
    const TerminalState &state = terminalState();
    EXPECT_EQ(state.menuCount, 2);
    EXPECT_EQ(std::string(state.menuTable[0].name), std::string(19, 'L'));
    EXPECT_EQ(state.menuTable[0].nodeId, 1);
    EXPECT_STREQ(state.menuTable[1].name, "DEPOIS");
    EXPECT_EQ(state.menuTable[1].selectionCode, 14);
    EXPECT_EQ(state.menuTable[1].parentId, 1);
}

TEST_F(StartupDataParse, EveryCutOfTheDataIsAProtocolErrorNeverARead)
{
    StartupData data;
    data.menu = {{1, "RECARGA", 0, 0}, {0, "VALE COMUM", 5, 1}};
    const Bytes whole = data.bytes();
    // The uncut data must parse first; this shows that the errors below come from the cuts and not
    // from the data.
    ASSERT_EQ(parse(whole), 0);
    // The cuts run from no data at all to one byte short. menuCount stays 0 even when just the
    // last entry is incomplete, so the count may be set only after the menu has been read to its
    // end.
    for (size_t length = 0; length < whole.size(); ++length) {
        resetTerminalState();
        EXPECT_EQ(parse(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length))),
                  kProtocolMessageInvalid)
            << length;
        EXPECT_EQ(shown, "\nMENSAGEM INVALIDA") << length;
        EXPECT_EQ(terminalState().menuCount, 0) << length;  // a cut menu is not taken
    }
}

}  // namespace
