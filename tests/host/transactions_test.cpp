// The operator transaction, the report and statement queries and the host's
// texts, as the operator sees them and as the host receives them.
#include "sales/transactions.h"
#include "sales/transit_sale.h"

#include "host/host_message.h"
#include "host/host_results.h"
#include "host_peer.h"
#include "library/console.h"
#include "state/terminal_state.h"
#include "terminal/keypad.h"
#include "terminal/operators.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace hosttest;

// What the host had received when the operator was asked for a key.
HostPeer *keyPeer = nullptr;
// Set each time a key is asked for, so it means something only once keysAsked is above 0.
size_t messagesAtKey = 0;
int keysAsked = 0;

// Stands in for the keypad. It runs at the very moment the program waits for the operator, which
// lets a test check what had reached the host by then. A key source takes no arguments, so it
// finds the peer through keyPeer.
uint8_t enterAfterLooking()
{
    ++keysAsked;
    messagesAtKey = keyPeer != nullptr ? keyPeer->received().size() : 0;
    return kKeyEnter;
}

class Transactions : public testing::Test {
protected:
    // The link keeps a pointer to settings, so the fixture owns them for the whole test. Attaching
    // also resets the terminal's state, which is why the tests can expect sequence number 1 in
    // their first request.
    void SetUp() override
    {
        attachTerminalTo(settings, peer.port());
        keyPeer = &peer;
        keysAsked = 0;
        setKeySource(enterAfterLooking);
    }
    // The key source goes first, then the pointer it reads, so that neither outlives the peer of
    // this fixture.
    void TearDown() override
    {
        setKeySource(nullptr);
        keyPeer = nullptr;
        peer.settle();
    }

    // Runs f and keeps what the operator read in shown, without the link's
    // connect traces; returns f's result.
    template <typename F> uint8_t run(F &&f)
    {
        // None of the tests expects 0xEE, so a result that was never assigned cannot pass for a
        // real one.
        uint8_t result = 0xEE;
        // Just the successful connects to this peer's port are removed; the trace of a refused
        // connect stays in shown.
        shown = withoutConnectTrace(shownWhile([&] { result = f(); }), peer.port());
        return result;
    }
    uint8_t operatorTransaction(const uint8_t *body, uint16_t length)
    {
        return run([&] { return runOperatorTransactionScreen(body, length); });
    }
    uint8_t report(const Bytes &body, uint16_t length)
    {
        return run([&] { return requestReport(body.data(), length); });
    }

    // The host answers the next request with result and the bytes from 14.
    void hostAnswers(uint8_t result, const Bytes &fromOffset14 = {})
    {
        // The result byte sits at offset 13, directly behind the 13-byte header. Everything is
        // captured by value because the script runs later, when the arguments of this call are
        // gone. One call serves one request, so a test with two transactions queues two answers.
        peer.then(answering([=](const Bytes &request) { return answerTo(request, result, fromOffset14); }));
    }

    HostPeer peer;
    TerminalSettings settings{};
    std::string shown;
};

// Each transaction leaves two messages at the host: the request and a confirmation whose body is
// the message type and the result. The second request has sequence number 2, so the confirmation
// between them used up no number.
TEST_F(Transactions, AnOperatorBodyGoesOutAsTypeFiftyNineWithItsFirstBytesOnly)
{
    hostAnswers(0);
    const Bytes body = loginBody();
    EXPECT_EQ(operatorTransaction(body.data(), 23), 0);
    hostAnswers(0);
    const uint8_t logout[30] = {2};
    EXPECT_EQ(operatorTransaction(logout, 1), 0);
    peer.settle();

    const std::vector<Bytes> got = peer.received();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], message(59, 1, 12, Bytes(body.begin(), body.begin() + 23)));
    // 13 bytes of header and the 23 bytes of the body that were asked for; the other 7 of the
    // 30-byte area stay behind.
    EXPECT_EQ(got[0].size(), 36u);
    EXPECT_EQ(got[2], message(59, 2, 12, {2}));
    EXPECT_EQ(bodyOf(got[3]), (Bytes{59, 0}));
    EXPECT_EQ(keysAsked, 0);  // no user code came back: nothing to read
}

// The length is checked before the link is used, so the host sees no connection at all, not even
// one without a message.
TEST_F(Transactions, AnOperatorBodyOfNoneOrMoreThanTwentyNineBytesIsNotSent)
{
    const Bytes body(30, 4);
    EXPECT_EQ(operatorTransaction(body.data(), 30), 1);
    EXPECT_EQ(operatorTransaction(body.data(), 0), 1);
    EXPECT_EQ(operatorTransaction(nullptr, 5), 1);
    EXPECT_EQ(peer.connections(), 0);
}

TEST_F(Transactions, TheNewUserCodeIsShownAfterTheConfirmationReachedTheHost)
{
    // The list starts at offset 14: the 6 at offset 16 is the length of the code, and its
    // characters begin at offset 18.
    hostAnswers(0, Bytes{0, 0, 6, 0, '0', '0', '0', '1', '0', '7'});
    Bytes body(30, 0);
    body[0] = 3;
    EXPECT_EQ(operatorTransaction(body.data(), 23), 0);
    EXPECT_EQ(keysAsked, 1);
    EXPECT_EQ(messagesAtKey, 2u);  // request and confirmation, before the key
    EXPECT_NE(shown.find("\nCODIGO USUARIO:\n000107"), std::string::npos);
}

TEST_F(Transactions, AnAnswerThatStopsBeforeItsResultByteAcceptsNothing)
{
    // The host's header alone: a result byte read past its end would be 0.
    peer.then(answering([](const Bytes &request) {
        return message(typeOf(request), sequenceOf(request), terminalOf(request), {});
    }));
    Bytes body(30, 0);
    body[0] = 3;
    EXPECT_EQ(operatorTransaction(body.data(), 23), 1);
    EXPECT_EQ(keysAsked, 0) << "no user code is shown";
    // The unusable answer is still confirmed, with kProtocolMessageInvalid where the result would
    // stand, so the host does not take the transaction for accepted.
    EXPECT_EQ(bodyOf(peer.received().back()), (Bytes{59, kProtocolMessageInvalid}));
}

TEST_F(Transactions, AUserCodeIsCutToNineteenCharactersAndToWhatArrived)
{
    // The length claims 40 characters, 30 arrive and 19 may be shown. Finding 19 sevens but not 20
    // in a row pins the cut to exactly that place.
    hostAnswers(0, textAt(18, std::string(30, '7'), Bytes{0, 0, 40}));
    Bytes body(30, 0);
    body[0] = 3;
    EXPECT_EQ(operatorTransaction(body.data(), 23), 0);
    EXPECT_NE(shown.find("\nCODIGO USUARIO:\n" + std::string(19, '7')), std::string::npos);
    EXPECT_EQ(shown.find(std::string(20, '7')), std::string::npos);

    // The length says 9, the message ends after 3 characters.
    peer.then(answering([](const Bytes &request) {
        Bytes answer = answerTo(request, 0, Bytes{0, 0, 9, 0, 'A', 'B', 'C'});
        return answer;
    }));
    EXPECT_EQ(operatorTransaction(body.data(), 23), 0);
    EXPECT_NE(shown.find("\nCODIGO USUARIO:\nABC"), std::string::npos) << shown;
}

// The operator transaction reports a refusal as 1, whatever the host's code was; the code itself
// reaches the screen as text and the host in the confirmation. A report request returns the code
// instead.
TEST_F(Transactions, ARefusalWithARowIsShownFromTheTable)
{
    hostAnswers(8);
    const Bytes body = loginBody();
    EXPECT_EQ(operatorTransaction(body.data(), 23), 1);
    EXPECT_EQ(shown, "\nEnviando\nTransacao\nCARTAO OPERADOR NAO CADASTRADO");
    peer.settle();
    EXPECT_EQ(bodyOf(peer.received().back()), (Bytes{59, 8}));
}

TEST_F(Transactions, ARefusalWithoutARowShowsTheHostsOwnTextOrNothing)
{
    hostAnswers(40, Bytes{0});
    const Bytes body = loginBody();
    EXPECT_EQ(operatorTransaction(body.data(), 23), 1);
    EXPECT_EQ(shown, "\nEnviando\nTransacao");

    // Without a row in the table, byte 14 gives the length of the host's own text, here 33, and
    // the text starts at offset 16. Its first 20 characters end just before a space, so the line
    // breaks there and the space is dropped.
    hostAnswers(40, textAt(16, "SENHA BLOQUEADA APOS 3 TENTATIVAS", Bytes{33}));
    EXPECT_EQ(operatorTransaction(body.data(), 23), 1);
    EXPECT_EQ(shown, "\nEnviando\nTransacao\n                \n                "
                     "\nSENHA BLOQUEADA APOS\n3 TENTATIVAS");
}

TEST_F(Transactions, CodeThirtyNineLogsTheOperatorOut)
{
    terminalState().loggedIn = 1;
    hostAnswers(39);
    const uint8_t body[] = {5, 0, 0, 0};
    EXPECT_EQ(operatorTransaction(body, sizeof body), 1);
    EXPECT_EQ(terminalState().loggedIn, 0);
    EXPECT_NE(shown.find("\nLOGIN EXPIROU"), std::string::npos);
    EXPECT_EQ(lastMessagePauseMs(), 3000);
}

TEST_F(Transactions, NoHostMeansOneAndNoOperatorMessage)
{
    // The ports are changed after the settings were attached, and the next connect uses them
    // because the link reads the settings through its pointer. Both are the same, so there is one
    // attempt and one refusal.
    settings.port1 = settings.port2 = closedPort();
    const Bytes body = loginBody();
    EXPECT_EQ(operatorTransaction(body.data(), 23), 1);
    EXPECT_NE(shown.find("\tWSAECONNREFUSED\n"), std::string::npos);
    EXPECT_EQ(shown.find("Enviando"), std::string::npos);
}

// The terminal statement of 15/03/07 with master password 271828.
Bytes reportBody()
{
    // Inside this namespace this function hides the reportBody of hosttest, which returns 17
    // bytes; this one returns 23. The six digits occupy bytes 9 to 14, so a request of 17 bytes
    // carries them in full.
    Bytes body(23, 0);
    body[0] = 34;
    body[1] = 15;
    body[2] = 3;
    body[3] = 7;
    body[4] = 15;
    body[5] = 3;
    body[6] = 7;
    body[7] = 6;
    std::memcpy(&body[9], "271828", 6);
    return body;
}

TEST_F(Transactions, AReportIsAskedForAndItsTextPrintedAsItStands)
{
    // The percent signs check that the host's text is printed as data. Used as a format string, %s
    // and %n would read and write through arguments that do not exist.
    const std::string receipt = "EXTRATO 15/03/07\nVENDAS: 3 %s %n %d\nTOTAL R$ 30,00";
    hostAnswers(0, textAt(55, receipt));
    const Bytes body = reportBody();
    EXPECT_EQ(report(body, 17), 0);
    EXPECT_EQ(shown, "\nComunicando...\n              \nEnviando\nTransacao\nImprimindo\nRecibo\n\n" +
                         receipt + "\n\n\n\n");
    peer.settle();
    EXPECT_EQ(peer.received().at(0), message(54, 1, 12, Bytes(body.begin(), body.begin() + 17)));
}

TEST_F(Transactions, AReceiptIsCutToTheBytesReceivedAndCannotDriveTheTerminal)
{
    // No terminator: the message ends inside the text.
    peer.then(answering([](const Bytes &request) {
        Bytes answer = answerTo(request, 0, textAt(55, "LINHA 1\x1b[2J\aFIM"));
        answer.pop_back();
        // The length field has to follow the shortened message. With the old value the link would
        // wait for one more byte until its time-out.
        putLe32(answer, 0, static_cast<uint32_t>(answer.size() - 4));
        return answer;
    }));
    const Bytes body = reportBody();
    EXPECT_EQ(report(body, 17), 0);
    // The escape and bell characters each come out as a question mark, so the rest of the
    // sequence, "[2J", is plain text and does not clear the screen.
    EXPECT_NE(shown.find("\nRecibo\n\nLINHA 1?[2J?FIM\n\n\n\n"), std::string::npos) << shown;

    // A response that ends before the text: an empty receipt, nothing more.
    hostAnswers(0, Bytes{1, 2, 3});
    EXPECT_EQ(report(body, 17), 0);
    EXPECT_NE(shown.find("\nRecibo\n\n\n\n\n\n"), std::string::npos);
}

// The refusal decides before the text is looked at: the bytes at offset 55 are a valid receipt,
// yet they are not printed. The host's code 13 is returned unchanged.
TEST_F(Transactions, ARefusedReportIsShownAndPrintsNothing)
{
    hostAnswers(13, textAt(55, "NAO IMPRIMIR"));
    const Bytes body = reportBody();
    EXPECT_EQ(report(body, 23), 13);
    EXPECT_NE(shown.find("\nSERVICO NAO DISPONIVEL"), std::string::npos);
    EXPECT_EQ(shown.find("NAO IMPRIMIR"), std::string::npos);
    peer.settle();
    EXPECT_EQ(bodyOf(peer.received().back()), (Bytes{54, 13}));
}

// A statement is message type 50 with its text at offset 18, where a report is type 54 with its
// text at 55; the body is sent just as the caller gave it.
TEST_F(Transactions, AStatementPrintsTheTextAtEighteen)
{
    hostAnswers(0, textAt(18, "SALDO R$ 12,50"));
    const uint8_t body[] = {9, 8, 7};
    EXPECT_EQ(run([&] { return requestStatement(body, sizeof body); }), 0);
    EXPECT_EQ(shown, "\nEnviando\nTransacao\nImprimindo\nConsulta\n\nSALDO R$ 12,50\n\n\n\n");
    peer.settle();
    EXPECT_EQ(peer.received().at(0), message(50, 1, 12, {9, 8, 7}));
}

TEST(ShowHostText, BreaksAtTheLastSpaceBeforeTwentyAndShowsAtMostForty)
{
    struct Case {
        std::string text;
        uint16_t length;
        std::string line1;
        std::string line2;  // "-" for no second line
    };
    // The break looks for a space up to index 20, the one right behind a full line. "USUARIO
    // BLOQUEADO PROCURE" would need 25 characters, so it breaks at the space at index 17. In the
    // long text the space at index 19 is dropped and 20 more characters follow, up to index 39.
    const Case cases[] = {
        {"SENHA INVALIDA", 14, "SENHA INVALIDA", "-"},
        {"EXATAMENTE VINTE CAR", 20, "EXATAMENTE VINTE CAR", "-"},
        {"USUARIO BLOQUEADO PROCURE O GERENTE", 35, "USUARIO BLOQUEADO", "PROCURE O GERENTE"},
        {"ABCDEFGHIJKLMNOPQRS TUVWXYZ", 27, "ABCDEFGHIJKLMNOPQRS", "TUVWXYZ"},
        {"ABCDEFGHIJKLMNOPQRST UVWXYZ", 27, "ABCDEFGHIJKLMNOPQRST", "UVWXYZ"},  // a full first line
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 26, "ABCDEFGHIJKLMNOPQRST", "UVWXYZ"},   // no space: cut at 20
        {"UM DOIS TRES QUATRO CINCO SEIS SETE OITO NOVE DEZ", 50, "UM DOIS TRES QUATRO",
         "CINCO SEIS SETE OITO"},                                    // 40 at most
        {"CORTADO PELO TAMANHO RECEBIDO", 12, "CORTADO PELO", "-"},  // the length given
        {std::string("ZERO\0DEPOIS", 11), 11, "ZERO", "-"},          // a zero ends it
        {"TAB\tE\x1b"
         "ESC",
         9, "TAB E ESC", "-"},  // control characters as spaces
    };
    for (const Case &c : cases) {
        const std::string expected =
            "\n                \n                \n" + c.line1 + (c.line2 == "-" ? "" : "\n" + c.line2);
        // The text goes in as pointer and length, so it needs no terminator, and the length may be
        // shorter than the text.
        EXPECT_EQ(shownWhile([&] { showHostText(c.text.data(), c.length); }), expected) << c.text;
    }
}

// Both functions return 0 when they showed a text and the code itself when they have none, so a
// caller can go on to another source. Their tables differ: code 12 has a text as a host result,
// but showProtocolError prints nothing and returns 12.
TEST(HostResults, EveryCodeWithARowShowsItAndTheOthersAreReturned)
{
    // The counter is wider than the code; a uint8_t would wrap from 255 to 0 and the loop would
    // not end.
    for (unsigned code = 0; code < 256; ++code) {
        const uint8_t byte = static_cast<uint8_t>(code);
        const bool hasRow = code <= 25 || code == 34 || code == 39 || code == 99;
        EXPECT_EQ(hostResultHasText(byte), hasRow) << code;
        uint8_t returned = 0;
        EXPECT_EQ(shownWhile([&] { returned = showHostResult(byte); }).empty(), !hasRow) << code;
        EXPECT_EQ(returned, hasRow ? 0 : code) << code;
        const bool hasProtocolRow = code <= 11;
        EXPECT_EQ(shownWhile([&] { returned = showProtocolError(byte); }).empty(), !hasProtocolRow) << code;
        EXPECT_EQ(returned, hasProtocolRow ? 0 : code) << code;
    }

    struct Row {
        uint8_t code;
        const char *shown;
        uint16_t pause;
    };
    const Row rows[] = {
        {0, "\nTRANSACAO FINALIZADA", 2000},
        {2, "\nTERMINAL NAO CADASTRADO", 2000},
        {3, "\nTRANSACAO INVALIDA", 2000},
        {4, "\nSEM LISTA PARA TRANSFERENCIA", 2000},
        {25, "\nCARTAO POSSUI MAIS RECARGAS", 2000},
        {34, "\nACK PENDENTE", 3000},
        {39, "\nLOGIN EXPIROU", 3000},
        {99, "\nERRO INESPERADO", 2000},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(shownWhile([&] { showHostResult(row.code); }), row.shown);
        // The pause is recorded even though the waiting itself is switched off for the tests. The
        // cast makes gtest print the code as a number, not as a character.
        EXPECT_EQ(lastMessagePauseMs(), row.pause) << unsigned(row.code);
    }
    EXPECT_EQ(shownWhile([] { showProtocolError(11); }), "\nERRO SEQUENCIAL MENS. DE LISTA");
    EXPECT_EQ(shownWhile([] { showProtocolError(6); }), "\nLIMITE DE BENEFICIOS EXCEDIDO");
}

TEST(HostResults, OnlyThirtyNineLogsOut)
{
    for (unsigned code = 0; code < 256; ++code) {
        // Set again for each code, so that the logout by 39 does not carry over to the codes after
        // it.
        terminalState().loggedIn = 1;
        shownWhile([code] { showHostResult(static_cast<uint8_t>(code)); });
        EXPECT_EQ(terminalState().loggedIn, code == 39 ? 0 : 1) << code;
    }
}

}  // namespace

// The refusal is returned as 5, and by then the response buffer must be empty as well. The 0xA5
// bytes are all nonzero, so any of them left behind would be found.
TEST_F(Transactions, ATransitSaleLeavesNoneOfItsResponseBehind)
{
    // A refusal that still carries bytes where the recharge data would be.
    hostAnswers(5, Bytes(150, 0xA5));
    TransitSale sale{};
    sale.productKey = kTransitProductVc;
    sale.cardSerial = 0x1A2B3C4D;
    EXPECT_EQ(run([&] { return requestTransitRecharge(sale); }), 5);
    EXPECT_EQ(hostResponseLength(), 0u);
    const uint8_t *response = responseBuffer();
    // The whole capacity is searched, not just the reported length, which is already 0 and would
    // hide leftovers. ASSERT stops at the first one and names its position.
    for (uint16_t index = 0; index < kResponseCapacity; ++index) {
        ASSERT_EQ(response[index], 0) << "byte " << index;
    }
}
