// The benefit screen loads a card only once its debits are with the host: an
// upload the host refused, never answered or answered for another message
// leaves the card as it was, the debits still on top of its log, and the
// next visit sends them before the load.
#include "benefit_fixture.h"

#include "terminal/benefit_screen.h"

#include <memory>

namespace benefite2e {
namespace {

constexpr uint32_t kBalance = 2000;
constexpr uint32_t kDebited = 2000 - 150 - 250;
constexpr uint32_t kGrant = 1500;
constexpr uint16_t kEntryAmountAt = 6 + 32;  // the first entry's amount, low byte first

enum class UploadFault { ResultOne, Silent, OtherSequence };

struct FaultCase {
    const char *name;
    UploadFault fault;
    int connections;  // both visits: an owed confirmation takes one of its own
};

void PrintTo(const FaultCase &c, std::ostream *out)
{
    *out << c.name;
}

// A host that answers each message by its type, connection after
// connection: the first log upload with the fault, later ones accepted; a
// load request with its grant; a confirmation accepted. A connection that
// went silent answers nothing more.
hosttest::ConnectionScript typedHost(std::shared_ptr<int> faultsLeft, UploadFault fault, Bytes grant)
{
    return [=](hosttest::PeerConnection &connection) {
        bool silent = false;
        for (Bytes m; !(m = connection.readMessage()).empty();) {
            if (silent) continue;
            if (hosttest::typeOf(m) == 25) {
                connection.send(hosttest::answerTo(m, 0, grant));
            } else if (hosttest::typeOf(m) != 4 || *faultsLeft == 0) {
                connection.send(hosttest::answerTo(m, 0));
            } else {
                --*faultsLeft;
                if (fault == UploadFault::Silent) {
                    silent = true;
                } else if (fault == UploadFault::ResultOne) {
                    connection.send(hosttest::answerTo(m, 1));
                } else {
                    connection.send(
                        hosttest::message(4, hosttest::sequenceOf(m) + 1, hosttest::terminalOf(m), {0}));
                }
            }
        }
    };
}

class UploadBeforeLoad : public BenefitEndToEnd, public ::testing::WithParamInterface<FaultCase> {
protected:
    uint8_t visit()
    {
        return shown([] { return benefitCardScreen(); });
    }
};

TEST_P(UploadBeforeLoad, AnUploadTheHostDidNotTakeLeavesTheCardUnloadedUntilTheNextVisitSendsIt)
{
    vmx::emu::UserCardOptions options = cardOptions(kBalance, 7);
    options.debits = {{150, vmx::emu::DebitForm::Certified}, {250, vmx::emu::DebitForm::Certified}};
    const ContactCard fresh = userCard(options);
    insertCard(fresh);
    const auto faultsLeft = std::make_shared<int>(1);
    for (int connection = 0; connection < GetParam().connections; ++connection)
        peer.then(typedHost(faultsLeft, GetParam().fault, loadGrant(8, kGrant)));

    EXPECT_NE(visit(), 0) << console;
    EXPECT_EQ(*faultsLeft, 0);
    EXPECT_TRUE(received(25).empty()) << "no load asked for";
    EXPECT_EQ(logOf(cardInSlot()), logOf(fresh)) << "the debits stay on top of the log";
    EXPECT_EQ(stateOf(cardInSlot()).balance, kDebited);
    EXPECT_NE(console.find("ERRO AO ENVIAR LOGS"), std::string::npos) << console;
    EXPECT_EQ(console.find("Saldo R$"), std::string::npos) << console;
    EXPECT_EQ(console.find("Recarga R$"), std::string::npos) << console;
    EXPECT_NE(console.find("Retire o Cartao"), std::string::npos) << console;

    EXPECT_EQ(visit(), 0) << console;
    peer.settle(GetParam().connections);
    const std::vector<Bytes> messages = peer.received();
    size_t lastUpload = messages.size();
    size_t load = messages.size();
    for (size_t at = 0; at < messages.size(); ++at) {
        if (hosttest::typeOf(messages[at]) == 4) lastUpload = at;
        if (hosttest::typeOf(messages[at]) == 25) load = at;
    }
    ASSERT_LT(lastUpload, messages.size());
    ASSERT_LT(load, messages.size());
    EXPECT_LT(lastUpload, load) << "the debits go up before the load";
    const Bytes body = hosttest::bodyOf(messages[lastUpload]);
    ASSERT_EQ(body.size(), 6u + 2 * 50);
    EXPECT_EQ(body[kEntryAmountAt], 250) << "the newest debit first";
    EXPECT_EQ(body[kEntryAmountAt + 50], 150);
    EXPECT_EQ(confirmations().back(), (Bytes{25, 0}));
    const UserCardState loaded = stateOf(cardInSlot());
    EXPECT_EQ(loaded.balance, kDebited + kGrant);
    ASSERT_EQ(loaded.newestLog.size(), 20u);
    EXPECT_EQ(loaded.newestLog[15], 7);
    EXPECT_NE(console.find("TRANSACAO CONCLUIDA"), std::string::npos) << console;
}

INSTANTIATE_TEST_SUITE_P(Faults, UploadBeforeLoad,
                         ::testing::Values(FaultCase{"the_host_answers_result_1", UploadFault::ResultOne, 3},
                                           FaultCase{"the_host_never_answers", UploadFault::Silent, 4},
                                           FaultCase{"an_answer_for_another_sequence",
                                                     UploadFault::OtherSequence, 3}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace benefite2e
