// Hostile cards at the reader, and the dispatch of a card in slot 4: a card
// that reflects the terminal's cryptogram and a card that replays an old
// answer do not open, and nothing is read from them; a master card goes to
// the unload without the probe's failures reaching the operator, a user
// card to the benefit screen.
#include "benefit_fixture.h"

#include "terminal/benefit_screen.h"

namespace benefite2e {
namespace {

// Compared with the second command byte, so 80 8A 45 83 18 and 80 8A 45 8F 18 both count, whatever
// key they name.
constexpr uint8_t kInsAuthenticate = 0x8A;

bool isRead(const ApduExchange &apdu)
{
    // B0 is READ BINARY and B2 READ RECORD; the size check keeps a shorter command from being
    // indexed past its end.
    return apdu.command.size() >= 2 && (apdu.command[1] == 0xB0 || apdu.command[1] == 0xB2);
}

// The card's APDUs after its last authentication, and the reads among all.
struct AfterAuthentication {
    int authentications = 0;
    std::vector<std::string> after;
    // Counted over the whole transcript, so a read sent before the authentication shows here
    // although it is missing from the list above.
    int reads = 0;
};

// SELECT, 8A, B0 gives one authentication, one header after it and one read. Without an 8A the
// list stays empty too, so callers look at the counts as well.
AfterAuthentication afterAuthentication(const std::vector<ApduExchange> &apdus)
{
    AfterAuthentication seen;
    for (const ApduExchange &apdu : apdus) {
        if (isRead(apdu)) ++seen.reads;
        if (apdu.command.size() >= 2 && apdu.command[1] == kInsAuthenticate) {
            ++seen.authentications;
            // A later authentication starts the list afresh, leaving only what followed the last
            // one.
            seen.after.clear();
        } else if (seen.authentications > 0) {
            seen.after.push_back(header(apdu));
        }
    }
    return seen;
}

class HostileCards : public BenefitEndToEnd {};

TEST_F(HostileCards, AReflectingCardDoesNotOpenAndIsNotRead)
{
    const uint8_t random[8] = {0x3C, 0x5A, 0x96, 0x0F, 0xF0, 0x69, 0xA5, 0xC3};
    setTerminalRandomForTests(random);

    // An honest card opens with this random: the refusal below is the
    // reflection's.
    insertCard(userCard(cardOptions(2000, 7)));
    ASSERT_EQ(openBoth(), 0) << console;

    vmx::emu::UserCardOptions options = cardOptions(2000, 7);
    options.behaviour.kind = vmx::emu::CardBehaviour::Reflecting;
    // The card's challenge becomes the very bytes the terminal draws as its random.
    std::copy(random, random + 8, options.behaviour.fixedChallenge.begin());
    insertCard(userCard(options));
    // Drops the honest card's APDUs, whose authentications and reads would otherwise be counted
    // below.
    reader.clearApduTranscript();
    // A SAM failure would have 0x80 set in the result, so 1 is the user card's own refusal.
    EXPECT_EQ(openBoth(), 1);
    const AfterAuthentication seen = afterAuthentication(reader.apduTranscript(vmx::emu::kBenefitSlot));
    // At most one: refusing before the authentication is sent is as good as refusing its answer.
    EXPECT_LE(seen.authentications, 1);
    EXPECT_EQ(seen.after, std::vector<std::string>{});
    EXPECT_EQ(seen.reads, 0);
}

TEST_F(HostileCards, AReplayingCardOpensOnceAndNotWithItsOldAnswer)
{
    vmx::emu::UserCardOptions options = cardOptions(2000, 7);
    options.behaviour.kind = vmx::emu::CardBehaviour::Replaying;
    insertCard(userCard(options));
    ASSERT_EQ(openBoth(), 0) << "the first authentication is a good one";

    reader.clearApduTranscript();
    // The same card stays in the slot between the openings, so the first one supplies the answer
    // it replays.
    EXPECT_EQ(openBoth(), 1) << console;
    const AfterAuthentication seen = afterAuthentication(reader.apduTranscript(vmx::emu::kBenefitSlot));
    // Exactly one: the terminal has to ask before it can reject the old answer, and it does not
    // try again.
    EXPECT_EQ(seen.authentications, 1);
    EXPECT_EQ(seen.after, std::vector<std::string>{});
    EXPECT_EQ(seen.reads, 0);
}

class Dispatch : public BenefitEndToEnd {
protected:
    uint8_t dispatch()
    {
        // No opening comes first in these tests: the dispatch starts from whatever the slots hold.
        return shown([] { return benefitCardDispatch(); });
    }
};

TEST_F(Dispatch, AMasterCardIsUnloadedWithoutTheProbesFailuresOnTheConsole)
{
    // One record more than a block of 25 takes, so the unload needs a second block: 6 + 25 * 50 =
    // 1256 bytes, then 6 + 50 = 56.
    insertCard(masterCard(26));
    peer.then(hosttest::answering([](const Bytes &request) { return hosttest::answerTo(request, 0); }));
    peer.then(hosttest::answering([](const Bytes &request) {
        return hosttest::answerTo(request, 0, hosttest::textAt(55, "DESCARGA MESTRE\nREGISTROS: 26"));
    }));

    EXPECT_EQ(dispatch(), 0) << console;
    peer.settle();
    const std::vector<Bytes> blocks = received(4);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(hosttest::bodyOf(blocks[0]).size(), 6u + 25 * 50);
    EXPECT_EQ(hosttest::bodyOf(blocks[1]).size(), 6u + 1 * 50);
    EXPECT_EQ(received(25).size(), 0u) << "no load for a master card";
    EXPECT_EQ(console.find(" O CARTAO NAO "), std::string::npos) << console;
    EXPECT_EQ(console.find("ESTA RESPONDENDO"), std::string::npos) << console;
    EXPECT_EQ(console.find("DADOS INVALIDOS"), std::string::npos) << console;
    EXPECT_NE(console.find("LOG ENVIADO COM SUCESSO"), std::string::npos) << console;
    EXPECT_EQ(occurrences(console, "REGISTROS: 26"), 1) << console;
}

TEST_F(Dispatch, AUserCardGoesToTheBenefitScreenAndTakesItsLoad)
{
    insertCard(userCard(cardOptions(2000, 7)));
    // Reference 8 follows the card's 7, and 2000 + 1500 gives the 3500 checked at the end, shown
    // as 35,00.
    hostGrants(loadGrant(8, 1500));

    EXPECT_EQ(dispatch(), 0) << console;
    peer.settle();
    EXPECT_EQ(received(4).size(), 0u) << "a card without debits has no log to send";
    ASSERT_EQ(received(25).size(), 1u);
    EXPECT_EQ(confirmations(), (std::vector<Bytes>{{25, 0}}));
    for (const char *text : {"BONUS E TAXI", "Saldo R$ 20,00", "Recarga R$ 15,00", "SALDO ATUAL: 35,00",
                             "TRANSACAO CONCLUIDA", "Retire o Cartao"}) {
        EXPECT_NE(console.find(text), std::string::npos) << text << "\n" << console;
    }
    EXPECT_EQ(console.find("DESCARGA MESTRE"), std::string::npos) << console;
    EXPECT_EQ(stateOf(cardInSlot()).balance, 3500u);
}

TEST_F(Dispatch, AnEmptySlotIsNoBenefitCard)
{
    EXPECT_EQ(dispatch(), 1);
    EXPECT_EQ(peer.received().size(), 0u);
    // SetUp has put a SAM in its slot, yet the empty card slot ends the dispatch before any APDU
    // is sent.
    EXPECT_EQ(reader.apduTranscript().size(), 0u);
}

}  // namespace
}  // namespace benefite2e
