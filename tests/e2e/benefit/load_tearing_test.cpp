// A load the host granted, torn by pulling the card out of its slot before
// each of the load's APDUs to the card in turn: what the card holds, the
// load's result, what the host is told, what the next opening does, and that
// the grant the host offers again leaves the amount credited exactly once
// and certified.
#include "benefit_fixture.h"

namespace benefite2e {
namespace {

constexpr uint32_t kBalance = 2000;
constexpr uint16_t kReference = 7;
constexpr uint16_t kGranted = 8;
constexpr uint32_t kAmount = 1500;

// The load's APDUs to the card (slot 4), in order, as an untorn load sends them.
const std::vector<std::string> kLoadApdus = {
    // The log record: key 0x83 at the master file, UPDATE RECORD 3F03.
    "00 A4 00 0C 02 3F 00", "00 A4 00 0C 02 3F 00", "00 84 00 00 00", "80 8A 45 83 18",
    "00 A4 00 0C 02 3F 03", "00 DC 00 03 14",
    // Key 0x8F at A000, the load record A002, the credit on A004.
    "00 A4 00 0C 02 A0 00", "00 84 00 00 00", "80 8A 45 8F 18",
    "00 A4 00 0C 02 A0 02", "00 D6 00 00 10",
    "00 A4 00 0C 02 A0 04", "80 32 00 00 08",
    // The balance certificate: key 0x8D, UPDATE BINARY A003.
    "00 A4 00 0C 02 A0 00", "00 84 00 00 00", "80 8A 45 8D 18",
    "00 A4 00 0C 02 A0 03", "00 D6 00 00 08",
};

// A pull before APDU n, for n from first to last.
struct TornCase {
    int first, last;
    const char *lost;        // the step the pull broke
    uint8_t result;          // the load's result, and the confirmation's
    bool logged;             // the load's log record is the card's newest
    uint32_t balance;
    uint8_t adjustedOpening; // the next opening: 0 the normal form, 1 the adjusted
};

const TornCase kTornCases[] = {
    {1, 6, "the log record", kLoadWriteError, false, kBalance, 0},
    {7, 9, "the authentication for the credit", kLoadStepFailed, true, kBalance, 0},
    {10, 11, "the load record", kLoadDebitError, true, kBalance, 0},
    {12, 13, "the credit", kLoadCreditError, true, kBalance, 0},
    {14, 18, "the certificate", kLoadCertificateError, true, kBalance + kAmount, 1},
};

class LoadTearing : public BenefitEndToEnd {
protected:
    // The card opened; the number of APDUs the opening sent it.
    int open()
    {
        reader.clearApduTranscript();
        EXPECT_EQ(openBoth(), 0) << console;
        const int opening = static_cast<int>(reader.apduTranscript(vmx::emu::kBenefitSlot).size());
        reader.clearApduTranscript();
        return opening;
    }
};

TEST_F(LoadTearing, AnUntornLoadSendsItsApdusCreditsAndCertifies)
{
    insertCard(userCard(cardOptions(kBalance, kReference)));
    open();
    hostGrants(loadGrant(kGranted, kAmount));
    EXPECT_EQ(requestLoad(), kLoadDone) << console;
    EXPECT_EQ(headers(reader.apduTranscript(vmx::emu::kBenefitSlot)), kLoadApdus);
    EXPECT_EQ(confirmations(), (std::vector<Bytes>{{25, 0}}));
    const UserCardState after = stateOf(cardInSlot());
    EXPECT_EQ(after.balance, kBalance + kAmount);
    EXPECT_EQ(after.reference, kGranted);
    ASSERT_EQ(after.newestLog.size(), 20u);
    EXPECT_EQ(after.newestLog[15], 7);
    EXPECT_EQ(bigEndian(after.newestLog, 12, 3), kAmount);
    EXPECT_NE(console.find("SALDO ATUAL: 35,00"), std::string::npos) << console;
    EXPECT_NE(console.find("TRANSACAO CONCLUIDA"), std::string::npos) << console;

    insertCard(cardInSlot());
    open();
    EXPECT_EQ(userCardImages().adjustedOpening, 0);
}

TEST_F(LoadTearing, EachPullLeavesACardThatOpensAndTheGrantOfferedAgainCreditsItOnce)
{
    ASSERT_EQ(kTornCases[std::size(kTornCases) - 1].last, static_cast<int>(kLoadApdus.size()));
    for (const TornCase &c : kTornCases) {
        for (int n = c.first; n <= c.last; ++n) {
            SCOPED_TRACE("pulled before load APDU " + std::to_string(n) + " (" + kLoadApdus[size_t(n - 1)] +
                         "): " + c.lost);
            const ContactCard fresh = userCard(cardOptions(kBalance, kReference));
            const UserCardState before = stateOf(fresh);
            insertCard(fresh);
            const int opening = open();
            vmx::emu::Fault pull;
            pull.kind = FaultKind::PullCard;
            pull.slot = vmx::emu::kBenefitSlot;
            pull.apduIndex = opening + n;
            reader.addFault(pull);
            const size_t confirmationsBefore = confirmations().size();
            hostGrants(loadGrant(kGranted, kAmount));

            EXPECT_EQ(requestLoad(), c.result) << console;
            reader.clearFaults();
            EXPECT_FALSE(reader.contactCardPresent(vmx::emu::kBenefitSlot));
            const std::vector<ApduExchange> sent = reader.apduTranscript(vmx::emu::kBenefitSlot);
            ASSERT_GE(sent.size(), size_t(n));
            EXPECT_EQ(header(sent[size_t(n - 1)]), kLoadApdus[size_t(n - 1)]);
            const std::vector<Bytes> told = confirmations();
            ASSERT_EQ(told.size(), confirmationsBefore + 1);
            EXPECT_EQ(told.back(), (Bytes{25, c.result})) << "the host hears the failure";
            EXPECT_EQ(console.find("TRANSACAO CONCLUIDA"), std::string::npos) << console;

            // What the card holds.
            const ContactCard torn = cardInSlot();
            const UserCardState held = stateOf(torn);
            EXPECT_EQ(held.balance, c.balance);
            EXPECT_EQ(held.certificate, before.certificate) << "A003 is never half written";
            if (c.logged) {
                ASSERT_EQ(held.newestLog.size(), 20u);
                EXPECT_EQ(held.newestLog[15], 7);
                EXPECT_EQ(bigEndian(held.newestLog, 12, 3), kAmount);
            } else {
                EXPECT_EQ(held.newestLog, before.newestLog);
            }

            // Put back, it opens: normally, or under the adjusted form when
            // it was credited but not certified.
            insertCard(torn);
            open();
            EXPECT_EQ(userCardImages().adjustedOpening, c.adjustedOpening);
            EXPECT_EQ(readBigEndian(userCardImages().balance, 4), c.balance);

            // The host offers the unconfirmed grant again.
            hostGrants(loadGrant(kGranted, kAmount));
            EXPECT_EQ(requestLoad(), kLoadDone) << console;
            EXPECT_EQ(confirmations().back(), (Bytes{25, 0}));
            const UserCardState loaded = stateOf(cardInSlot());
            EXPECT_EQ(loaded.balance, kBalance + kAmount) << "credited exactly once";
            EXPECT_EQ(loaded.reference, kGranted);
            insertCard(cardInSlot());
            open();
            EXPECT_EQ(userCardImages().adjustedOpening, 0) << "certified";
        }
    }
}

}  // namespace
}  // namespace benefite2e
