// The benefit cards' host transactions as the host receives them and as the
// operator sees them, with the card side played by a double.
#include "sales/benefit_transactions.h"

#include "benefit/benefit_operations.h"
#include "benefit_operations_double.h"
#include "host/host_message.h"
#include "host/host_peer.h"
#include "state/terminal_state.h"

#include <gtest/gtest.h>

namespace {

using namespace hosttest;
using benefitdouble::calls;
using benefitdouble::payloadBlock;
using benefitdouble::script;

// Eight different bytes, so a swapped or shifted serial shows up in the compared request.
constexpr uint8_t kSerial[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// The 22 bytes of a load answer: reference 8, R$ 15,00, a field of 0xA0..
Bytes loadAnswer()
{
    // The reference is 16 bits and the amount 32, both low byte first: 0x05DC is 1500, the R$
    // 15,00 in cents. With the 16 bytes added below, the answer has 6 + 16 = 22.
    Bytes answer = {8, 0, 0xDC, 0x05, 0, 0};
    for (uint8_t at = 0; at < 16; ++at) answer.push_back(uint8_t(0xA0 + at));
    return answer;
}

int count(const std::string &text, const std::string &part)
{
    int found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

class BenefitTransactions : public testing::Test {
protected:
    void SetUp() override
    {
        // The terminal keeps using this settings object: tests change its ports later and expect
        // the next connection to follow. The double's script and calls are static, so they are
        // emptied here for each test.
        attachTerminalTo(settings, peer.port(), 1);
        benefitdouble::reset();
    }
    void TearDown() override
    {
        peer.settle();
    }

    template <typename F> uint8_t run(F &&f)
    {
        // 0xEE is a value no test expects, so a result that was not set cannot pass for a real
        // one. The connection's trace text is taken out of shown, which lets a test compare the
        // screen exactly. Settling the peer comes before the caller looks at what it received.
        uint8_t result = 0xEE;
        shown = withoutConnectTrace(shownWhile([&] { result = f(); }), peer.port());
        peer.settle();
        return result;
    }
    uint8_t load()
    {
        // Each argument has bytes that differ from one another where it matters, so the wire order
        // can be read off: 150075 is 0x00024A3B and goes out as 3B 4A 02 00.
        return run([] { return requestBenefitLoad(0x00012345, 0x0102, 150075, kSerial, 7); });
    }
    UserLogUpload uploadUser()
    {
        // run passes on a single byte, so the whole upload, outcome included, leaves the lambda
        // through this variable. Its starting code 0xEE matches no expected one.
        UserLogUpload upload{UserLogOutcome::NotSent, 0xEE};
        run([&] {
            upload = uploadUserLog();
            return upload.code;
        });
        return upload;
    }

    void hostAnswers(uint8_t result, const Bytes &fromOffset14 = {})
    {
        // The lambda runs later, when the terminal connects, so it captures the result and the
        // bytes by value. The result byte sits at offset 13, after the 4-byte length and the 9
        // bytes of type, sequence and terminal; the rest starts at 14.
        peer.then(answering([=](const Bytes &request) { return answerTo(request, result, fromOffset14); }));
    }
    // Reads the request and answers nothing; the confirmation is not
    // answered either, so it stays owed.
    void hostSilent()
    {
        // The two reads take the request and its confirmation. Waiting for the close leaves it to
        // the terminal to give up on the answers.
        peer.then([](PeerConnection &connection) {
            connection.readMessage();
            connection.readMessage();
            connection.waitForClose();
        });
    }
    // Answers the request with `answer`, then each of two confirmations.
    void hostAnswersThenTwoConfirmations(std::function<Bytes(const Bytes &)> answer)
    {
        peer.then([answer](PeerConnection &connection) {
            const Bytes request = connection.readMessage();
            connection.send(answer(request));
            for (int confirmation = 0; confirmation < 2; ++confirmation) {
                const Bytes received = connection.readMessage();
                // An empty message means that no further confirmation came; there is then no
                // header from which to build an answer.
                if (!received.empty()) connection.send(answerTo(received, 0));
            }
            connection.waitForClose();
        });
    }
    // Leaves the confirmation of a load owed, at sequence 1.
    void oweALoadConfirmation()
    {
        hostSilent();
        // A failed ASSERT here leaves just this helper, not the test that called it; the test then
        // runs on without the owed confirmation.
        ASSERT_EQ(load(), kHostNoExchange);
        ASSERT_EQ(isConfirmationPending(), 1);
    }

    HostPeer peer;
    TerminalSettings settings{};
    std::string shown;
};

// The body is 4 bytes of card number, 2 of 0x0102, 4 of amount, 8 of serial, then 7 and zeros: 24
// in all. With the 4-byte length and the 9-byte header that makes the 37 bytes checked. The
// confirmation is a type 10 message that carries the confirmed type, 25, and the result.
TEST_F(BenefitTransactions, TheLoadRequestCarriesTheCardLowByteFirstAndItsAnswerGoesWholeToTheCard)
{
    hostAnswers(0, loadAnswer());
    EXPECT_EQ(load(), 0);

    const Bytes body = {0x45, 0x23, 0x01, 0x00, 0x02, 0x01, 0x3B, 0x4A, 0x02, 0x00, 0x11, 0x22,
                        0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x07, 0x00, 0,    0,    0,    0};
    const std::vector<Bytes> got = peer.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], message(25, 1, 12, body));
    EXPECT_EQ(got[0].size(), 37u);
    EXPECT_EQ(got[1], message(10, 1, 12, {25, 0}));
    ASSERT_EQ(calls().loadAnswers.size(), 1u);
    EXPECT_EQ(calls().loadAnswers[0], loadAnswer());
}

// The host's table shows the host's refusals and a finished load; the
// card's own codes (1 to 10 and the step failures) mean other things there
// and are left to the load's table.
TEST_F(BenefitTransactions, TheHostsMessagesShowOnlyItsOwnRefusalsAndAFinishedLoad)
{
    // shownText must appear and notShown must not; a null pointer leaves that check out.
    struct Case {
        uint8_t hostResult;
        uint8_t loadResult;
        const char *shownText;  // nullptr: nothing from the host's table
        const char *notShown;
    };
    const Case cases[] = {
        {0, kLoadDone, "\nTRANSACAO FINALIZADA", nullptr},
        {0, kLoadNothingToLoad, nullptr, "TRANSACAO NAO AUTORIZADA"},
        {0, kLoadWriteError, nullptr, "SEM LISTA PARA TRANSFERENCIA"},
        {0, kLoadStepFailed, nullptr, "FINALIZADA"},
        {14, kLoadDone, "\nCARTAO SEM VALOR PARA RECARGA", "FINALIZADA"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "host " << int(c.hostResult) << ", card " << int(c.loadResult));
        // The double is emptied before each case so that loadAnswers counts this case's load
        // alone.
        benefitdouble::reset();
        script().loadResult = c.loadResult;
        hostAnswers(c.hostResult, loadAnswer());
        // A refusal by the host wins and the card is not touched: host 14 with a card scripted for
        // kLoadDone still gives 14, with no load recorded. With host 0 the card's code becomes the
        // result, and that same value goes into the confirmation.
        const uint8_t expected = c.hostResult != 0 ? c.hostResult : c.loadResult;
        EXPECT_EQ(load(), expected);
        EXPECT_EQ(calls().loadAnswers.size(), c.hostResult == 0 ? 1u : 0u);
        EXPECT_EQ(bodyOf(peer.received().back()), (Bytes{25, expected}));
        if (c.shownText != nullptr) {
            EXPECT_NE(shown.find(c.shownText), std::string::npos) << shown;
        }
        if (c.notShown != nullptr) {
            EXPECT_EQ(shown.find(c.notShown), std::string::npos) << shown;
        }
        if (c.shownText == nullptr) {
            // The exact text proves that nothing was added to the progress lines, whatever the
            // card's code would mean in the host's table.
            EXPECT_EQ(shown, "\nEnviando\nTransacao");
        }
    }
}

TEST_F(BenefitTransactions, AShortLoadAnswerLoadsNothingAndIsConfirmedAsInvalid)
{
    // One byte less than the 22 needed. The length is checked before the card is given anything,
    // so no partial load can reach it, and the host learns of it through result 3 in the
    // confirmation.
    Bytes answer = loadAnswer();
    answer.pop_back();
    hostAnswers(0, answer);
    EXPECT_EQ(load(), kProtocolMessageInvalid);
    EXPECT_TRUE(calls().loadAnswers.empty());
    EXPECT_EQ(bodyOf(peer.received().back()), (Bytes{25, 3}));
    EXPECT_NE(shown.find("\nMENSAGEM INVALIDA"), std::string::npos) << shown;
}

// The host may have booked a load that the terminal did not hear of, so result 1 is saved with the
// sequence of the request, 1, for a later resend.
TEST_F(BenefitTransactions, ALoadWithoutAnAnswerOwesTheHostItsConfirmation)
{
    oweALoadConfirmation();
    EXPECT_TRUE(calls().loadAnswers.empty());
    const SavedConfirmation owed = savedConfirmation();
    EXPECT_EQ(owed.confirmedType, 25);
    EXPECT_EQ(owed.result, 1);
    EXPECT_EQ(owed.sequence, 1u);
    EXPECT_EQ(peer.received().back(), message(10, 1, 12, {25, 1}));
}

TEST_F(BenefitTransactions, AUserLogUploadResendsTheOwedConfirmationBeforeItReadsTheCard)
{
    oweALoadConfirmation();
    size_t receivedAtCollection = 0;
    // The hook notes how many messages the host had at the moment the card was read. Three are
    // expected: the load, its unanswered confirmation and the resend, so the collection came after
    // the resend.
    script().onCollect = [&] { receivedAtCollection = peer.received().size(); };
    const Bytes block = payloadBlock(1, 1, 3);
    script().userBlocks.push_back({0, block});
    peer.then(confirmationOnly());
    hostAnswers(0);

    const UserLogUpload upload = uploadUser();
    EXPECT_EQ(upload.outcome, UserLogOutcome::Sent);
    EXPECT_EQ(upload.code, 0);
    const std::vector<Bytes> got = peer.received();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[2], message(10, 1, 12, {25, 1}));  // the resend, with its own sequence
    EXPECT_EQ(receivedAtCollection, 3u);
    // The load used sequence 1, so the log goes out under 2 while the resend before it keeps 1.
    // The block travels as type 4, yet its confirmation names type 25.
    EXPECT_EQ(got[3], message(4, 2, 12, block));  // the body intact
    EXPECT_EQ(got[4], message(10, 2, 12, {25, 0}));
    EXPECT_EQ(isConfirmationPending(), 0);
}

TEST_F(BenefitTransactions, AUserLogUploadDoesNotStartWhileTheOwedConfirmationStaysOwed)
{
    oweALoadConfirmation();
    script().userBlocks.push_back({0, payloadBlock(1, 1, 1)});
    // The host takes the resend but does not answer it. The upload has to stop there: reading the
    // card first would be work for a block that cannot go out.
    peer.then(confirmationOnly(false));
    const UserLogUpload upload = uploadUser();
    EXPECT_EQ(upload.outcome, UserLogOutcome::NotSent);
    EXPECT_EQ(upload.code, kHostNoExchange);
    EXPECT_EQ(calls().userCollections, 0);
    EXPECT_EQ(isConfirmationPending(), 1);
}

// An empty card is a good end: the code becomes 0 although the collection gave kLogNothing, and no
// connection is opened.
TEST_F(BenefitTransactions, AUserLogWithNothingToSendMakesNoExchange)
{
    script().userBlocks.push_back({kLogNothing, {}});
    const UserLogUpload upload = uploadUser();
    EXPECT_EQ(upload.outcome, UserLogOutcome::NothingToSend);
    EXPECT_EQ(upload.code, 0);
    EXPECT_EQ(peer.connections(), 0);
}

// Whatever kept the block from the host, the upload is not sent, and its
// outcome stays apart from a card with nothing to send: the host answering
// result 1 and an unanswered request both end as code 1, which is also the
// collection's "nothing to send".
TEST_F(BenefitTransactions, AUserLogTheHostDidNotAcceptIsNotSent)
{
    struct Case {
        const char *name;
        std::function<void()> host;  // nullptr: no connection is made
        uint8_t collected;
        uint8_t code;
        uint8_t confirmed;  // the confirmation's result, 0xFF for none
    };
    const Case cases[] = {
        {"the host answers result 1", [this] { hostAnswers(1); }, 0, 1, 1},
        {"the host answers result 6", [this] { hostAnswers(6); }, 0, 6, 6},
        {"no answer", [this] { hostSilent(); }, 0, kHostNoExchange, 1},
        {"an answer to another sequence",
         [this] {
             // The answer is right except for its sequence, one too high, so the mismatch code is
             // both the upload's code and the confirmed result.
             peer.then(answering([](const Bytes &request) {
                 return message(typeOf(request), sequenceOf(request) + 1, terminalOf(request), {0});
             }));
         },
         0, kHostWrongSequence, kHostWrongSequence},
        {"no connection", nullptr, 0, kHostNoExchange, 0xFF},
        {"the card could not be read", nullptr, kLogFailed, kLogFailed, 0xFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        benefitdouble::reset();
        // The unanswered case leaves a confirmation owed, which the next case's upload would
        // resend first and so upset its message count. The peer keeps the messages of earlier
        // cases, hence the comparison with before.
        clearConfirmationPending();
        const size_t before = peer.received().size();
        script().userBlocks.push_back({c.collected, c.collected == 0 ? payloadBlock(1, 1, 2) : Bytes{}});
        if (c.host) {
            c.host();
        } else if (c.collected == 0) {
            // A case without a host but with a readable card needs a port that refuses
            // connections. When the card itself fails, nothing is sent, so the port does not
            // matter. The ports are put back after the upload for the cases that follow.
            settings.port1 = settings.port2 = closedPort();
        }
        const UserLogUpload upload = uploadUser();
        settings.port1 = settings.port2 = peer.port();
        EXPECT_EQ(upload.outcome, UserLogOutcome::NotSent);
        EXPECT_EQ(upload.code, c.code);
        const std::vector<Bytes> got = peer.received();
        if (c.confirmed == 0xFF) {
            EXPECT_EQ(got.size(), before);
        } else {
            ASSERT_EQ(got.size(), before + 2);
            EXPECT_EQ(typeOf(got[before]), 4);
            EXPECT_EQ(bodyOf(got[before + 1]), (Bytes{25, c.confirmed}));
        }
        // The upload reports through its outcome and leaves the error text to its caller, so the
        // operator does not see the failure twice.
        EXPECT_EQ(shown.find("ERRO"), std::string::npos) << "the screen tells the operator: " << shown;
    }
}

// The blocks hold 25 + 25 + 10 = 60 entries. After each accepted block masterLogDone is asked with
// the count so far; it gives 1 for 1 and 2 and 0 for 3, which ends the upload. The receipt text
// comes in the last answer, from offset 55, and is shown after the success message.
TEST_F(BenefitTransactions, AMasterLogOfThreeBlocksGoesOnOneSequenceNumberAndPrintsOneReceipt)
{
    script().masterBlocksInLog = 3;
    const Bytes blocks[] = {payloadBlock(1, 3, 25), payloadBlock(2, 3, 25), payloadBlock(3, 3, 10)};
    for (const Bytes &block : blocks) script().masterBlocks.push_back({0, block});
    hostAnswers(0);
    hostAnswers(0);
    hostAnswers(0, textAt(55, "DESCARGA MESTRE\nREGISTROS: 60\nTOTAL R$ 12,34"));

    EXPECT_EQ(run(uploadMasterLog), 0);
    const std::vector<Bytes> got = peer.received();
    ASSERT_EQ(got.size(), 6u);
    for (int block = 0; block < 3; ++block) {
        EXPECT_EQ(got[block * 2], message(4, 1, 12, blocks[block])) << block;
        EXPECT_EQ(got[block * 2 + 1], message(10, 1, 12, {25, 0})) << block;
    }
    EXPECT_EQ(calls().doneAsked, (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_EQ(count(shown, "DESCARGA MESTRE"), 1);
    const size_t success = shown.find("\nLOG ENVIADO COM SUCESSO");
    ASSERT_NE(success, std::string::npos) << shown;
    EXPECT_LT(success, shown.find("\nDESCARGA MESTRE\nREGISTROS: 60\nTOTAL R$ 12,34\n\n\n\n"));
    EXPECT_NE(shown.find("\nTRANSACAO FINALIZADA"), std::string::npos);
    EXPECT_EQ(shown.find("ERRO AO ENVIAR"), std::string::npos);
}

// Block 1 is accepted and block 2 refused with 6. Two connections for five messages show that the
// closing {4, 23}, which reports the upload itself as failed, follows the refused block's own
// confirmation without a new connection. Block 3 is not collected.
TEST_F(BenefitTransactions, AFailedBlockEndsTheUploadAndTellsTheHostOnTheSameConnection)
{
    script().masterBlocksInLog = 3;
    for (uint16_t block = 1; block <= 3; ++block)
        script().masterBlocks.push_back({0, payloadBlock(block, 3, 25)});
    hostAnswers(0);
    hostAnswersThenTwoConfirmations([](const Bytes &request) { return answerTo(request, 6); });

    EXPECT_EQ(run(uploadMasterLog), 6);
    const std::vector<Bytes> got = peer.received();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(bodyOf(got[3]), (Bytes{25, 6}));
    EXPECT_EQ(got[4], message(10, 1, 12, {4, 23}));
    EXPECT_EQ(peer.connections(), 2);
    EXPECT_EQ(calls().masterCollections, 2);
    EXPECT_EQ(calls().doneAsked, (std::vector<uint16_t>{1}));  // never for the refused block
    EXPECT_NE(shown.find("\nERRO AO ENVIAR LOGS\nRetire o Cartao"), std::string::npos) << shown;
    EXPECT_EQ(isConfirmationPending(), 0);
}

// The answer ends after its 13 header bytes. A missing result must not be read as 0: masterLogDone
// would then be asked about a block that the host may not have taken.
TEST_F(BenefitTransactions, AnAnswerWithoutItsResultByteLeavesTheMasterLogOnTheCard)
{
    script().masterBlocksInLog = 1;
    script().masterBlocks.push_back({0, payloadBlock(1, 1, 25)});
    hostAnswersThenTwoConfirmations([](const Bytes &request) {
        return message(typeOf(request), sequenceOf(request), terminalOf(request), {});
    });

    EXPECT_EQ(run(uploadMasterLog), kProtocolMessageInvalid);
    EXPECT_TRUE(calls().doneAsked.empty());
    const std::vector<Bytes> got = peer.received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(bodyOf(got[1]), (Bytes{25, 3}));
    EXPECT_EQ(bodyOf(got[2]), (Bytes{4, 23}));
}

TEST_F(BenefitTransactions, AnUnansweredBlockLeavesTheFailedUploadOwed)
{
    script().masterBlocksInLog = 2;
    for (uint16_t block = 1; block <= 2; ++block)
        script().masterBlocks.push_back({0, payloadBlock(block, 2, 25)});
    hostAnswers(0);
    hostSilent();

    EXPECT_EQ(run(uploadMasterLog), kHostNoExchange);
    const std::vector<Bytes> got = peer.received();
    // At least four, because the silent host reads two messages on its connection and the closing
    // {4, 23} need not be among those received.
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[3], message(10, 1, 12, {25, 1}));
    // The first confirmation the host did not hear is the one owed.
    EXPECT_EQ(isConfirmationPending(), 1);
    EXPECT_EQ(savedConfirmation().confirmedType, 25);
    EXPECT_EQ(savedConfirmation().result, 1);
    EXPECT_NE(shown.find("\nERRO AO ENVIAR LOGS"), std::string::npos) << shown;
}

// kLogNothing is a good end at the first collection alone. Here masterLogDone still gave 1 after
// block 1, so more was due and the upload fails with that code. The host answered just the block's
// confirmation, so the closing {4, 23} stays owed under sequence 1 until the resend delivers it.
TEST_F(BenefitTransactions, AMasterCardThatRunsOutOfBlocksBeforeTheEndIsAFailedUpload)
{
    script().masterBlocksInLog = 2;
    script().masterBlocks.push_back({0, payloadBlock(1, 2, 25)});
    script().masterBlocks.push_back({kLogNothing, {}});
    hostAnswers(0);

    EXPECT_EQ(run(uploadMasterLog), kLogNothing);
    EXPECT_EQ(isConfirmationPending(), 1);
    EXPECT_EQ(savedConfirmation().confirmedType, 4);
    EXPECT_EQ(savedConfirmation().result, 23);
    EXPECT_EQ(savedConfirmation().sequence, 1u);
    peer.then(confirmationOnly());
    EXPECT_EQ(resendConfirmation(), 0);
    peer.settle();
    EXPECT_EQ(peer.received().back(), message(10, 1, 12, {4, 23}));
}

// Nothing was sent before the card turned out empty, so there is no upload to report as failed:
// the result is 0 and no {4, 23} is saved.
TEST_F(BenefitTransactions, AnEmptyMasterCardSendsNothingAndOwesNothing)
{
    script().masterBlocks.push_back({kLogNothing, {}});
    EXPECT_EQ(run(uploadMasterLog), 0);
    EXPECT_EQ(peer.connections(), 0);
    EXPECT_EQ(isConfirmationPending(), 0);
}

}  // namespace
