// A load the host granted, torn by pulling the card out of its slot before
// each of the load's APDUs to the card in turn: what the card holds, the
// load's result, what the host is told, what the next opening does, and that
// the grant the host offers again sends the card only what the torn load
// left undone, so that the amount is logged once, credited exactly once and
// certified.
#include "benefit_fixture.h"

#include <algorithm>

namespace benefite2e {
namespace {

constexpr uint32_t kBalance = 2000;
constexpr uint16_t kReference = 7;
constexpr uint16_t kGranted = 8;
constexpr uint32_t kAmount = 1500;

// The load's APDUs to the card (slot 4), in order, as an untorn load sends them.
const std::vector<std::string> kLoadApdus = {
    // The log record: key 0x83 at the master file, UPDATE RECORD 3F03.
    "00 A4 00 0C 02 3F 00",
    "00 A4 00 0C 02 3F 00",
    "00 84 00 00 00",
    "80 8A 45 83 18",
    "00 A4 00 0C 02 3F 03",
    "00 DC 00 03 14",
    // Key 0x8F at A000, the load record A002, the credit on A004.
    "00 A4 00 0C 02 A0 00",
    "00 84 00 00 00",
    "80 8A 45 8F 18",
    "00 A4 00 0C 02 A0 02",
    "00 D6 00 00 10",
    "00 A4 00 0C 02 A0 04",
    "80 32 00 00 08",
    // The balance certificate: key 0x8D, UPDATE BINARY A003.
    "00 A4 00 0C 02 A0 00",
    "00 84 00 00 00",
    "80 8A 45 8D 18",
    "00 A4 00 0C 02 A0 03",
    "00 D6 00 00 08",
};

// The SAM's load code and the derivation of the card's load key.
const std::string kLoadCode = "00 20 20 96 08";
const std::string kLoadKeyDerivation = "80 F8 00 8F 10";

// A pull before APDU n, for n from first to last.
struct TornCase {
    int first, last;
    const char *lost;  // the step the pull broke
    uint8_t result;    // the load's result, and the confirmation's
    bool logged;       // the load's log record is the card's newest
    uint32_t balance;
    uint8_t adjustedOpening;  // the next opening: 0 the normal form, 1 the adjusted
    int resumesAt;            // the load APDU the grant offered again starts from
};

// Once the log record's write is under way (its file's selection on), the
// card is read back after a failed step; pulled, it cannot be, and what it
// holds is not known.
const TornCase kTornCases[] = {
    {1, 4, "the log record's key", kLoadWriteError, false, kBalance, 0, 1},
    {5, 6, "the log record", kLoadOutcomeUnknown, false, kBalance, 0, 1},
    {7, 9, "the authentication for the credit", kLoadOutcomeUnknown, true, kBalance, 0, 7},
    {10, 11, "the load record", kLoadOutcomeUnknown, true, kBalance, 0, 7},
    {12, 13, "the credit", kLoadOutcomeUnknown, true, kBalance, 0, 7},
    {14, 18, "the certificate", kLoadOutcomeUnknown, true, kBalance + kAmount, 1, 14},
};

std::vector<std::string> loadApdusFrom(int first)
{
    return std::vector<std::string>(kLoadApdus.begin() + (first - 1), kLoadApdus.end());
}

// This grant's log record: a load (kind 7) of its amount under its reference.
void expectThisLoadsRecord(const Bytes &record)
{
    ASSERT_EQ(record.size(), 20u);
    EXPECT_EQ(record[15], 7);
    EXPECT_EQ(bigEndian(record, 12, 3), kAmount);
    EXPECT_EQ(bigEndian(record, 4, 2), kGranted) << "the record names its grant";
}

// Every derivation of the load key comes after the SAM's load code.
void expectLoadCodeBeforeTheLoadKey(const std::vector<ApduExchange> &toSam)
{
    const std::vector<std::string> sent = headers(toSam);
    const auto code = std::find(sent.begin(), sent.end(), kLoadCode);
    const auto key = std::find(sent.begin(), sent.end(), kLoadKeyDerivation);
    ASSERT_NE(key, sent.end()) << "the load key was asked for";
    EXPECT_LT(code - sent.begin(), key - sent.begin()) << "VERIFY 0x96 first";
    for (const ApduExchange &apdu : toSam) {
        if (header(apdu) != kLoadKeyDerivation) continue;
        ASSERT_GE(apdu.answer.size(), 2u);
        EXPECT_EQ(Bytes(apdu.answer.end() - 2, apdu.answer.end()), (Bytes{0x90, 0x00}))
            << "the SAM gave the key";
    }
}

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
    const ContactCard fresh = userCard(cardOptions(kBalance, kReference));
    insertCard(fresh);
    open();
    hostGrants(loadGrant(kGranted, kAmount));
    EXPECT_EQ(requestLoad(), kLoadDone) << console;
    EXPECT_EQ(headers(reader.apduTranscript(vmx::emu::kBenefitSlot)), kLoadApdus);
    expectLoadCodeBeforeTheLoadKey(reader.apduTranscript(vmx::emu::kSamSlot));
    EXPECT_EQ(confirmations(), (std::vector<Bytes>{{25, 0}}));
    const UserCardState after = stateOf(cardInSlot());
    EXPECT_EQ(after.balance, kBalance + kAmount);
    EXPECT_EQ(after.reference, kGranted);
    expectThisLoadsRecord(after.newestLog);
    EXPECT_EQ(logOf(cardInSlot())[1], stateOf(fresh).newestLog) << "one record for the load";
    EXPECT_NE(console.find("SALDO ATUAL: 35,00"), std::string::npos) << console;
    EXPECT_NE(console.find("TRANSACAO CONCLUIDA"), std::string::npos) << console;

    insertCard(cardInSlot());
    open();
    EXPECT_EQ(userCardImages().adjustedOpening, 0);

    // The next grant of the same amount is a load of its own, logged again.
    hostGrants(loadGrant(kGranted + 1, kAmount));
    EXPECT_EQ(requestLoad(), kLoadDone) << console;
    EXPECT_EQ(headers(reader.apduTranscript(vmx::emu::kBenefitSlot)), kLoadApdus);
    const std::vector<Bytes> log = logOf(cardInSlot());
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(bigEndian(log[0], 4, 2), kGranted + 1u);
    EXPECT_EQ(log[1], after.newestLog);
    EXPECT_EQ(stateOf(cardInSlot()).balance, kBalance + 2 * kAmount);
}

TEST_F(LoadTearing, EachPullLeavesACardThatTheGrantOfferedAgainLogsOnceCreditsOnceAndCertifies)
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
                expectThisLoadsRecord(held.newestLog);
            } else {
                EXPECT_EQ(held.newestLog, before.newestLog);
            }

            // Put back, it opens: normally, or under the adjusted form when
            // it was credited but not certified.
            insertCard(torn);
            open();
            EXPECT_EQ(userCardImages().adjustedOpening, c.adjustedOpening);
            EXPECT_EQ(readBigEndian(userCardImages().balance, 4), c.balance);

            // The host offers the unconfirmed grant again, to a SAM just
            // powered on: the card gets only what the pull left undone.
            hostGrants(loadGrant(kGranted, kAmount));
            EXPECT_EQ(requestLoad(), kLoadDone) << console;
            EXPECT_EQ(headers(reader.apduTranscript(vmx::emu::kBenefitSlot)), loadApdusFrom(c.resumesAt));
            expectLoadCodeBeforeTheLoadKey(reader.apduTranscript(vmx::emu::kSamSlot));
            EXPECT_EQ(console.find("ERRO Crypt"), std::string::npos) << console;
            EXPECT_NE(console.find("TRANSACAO CONCLUIDA"), std::string::npos) << console;
            EXPECT_EQ(confirmations().back(), (Bytes{25, 0}));
            const UserCardState loaded = stateOf(cardInSlot());
            EXPECT_EQ(loaded.balance, kBalance + kAmount) << "credited exactly once";
            EXPECT_EQ(loaded.reference, kGranted);
            const std::vector<Bytes> log = logOf(cardInSlot());
            ASSERT_GE(log.size(), 2u);
            expectThisLoadsRecord(log[0]);
            EXPECT_EQ(log[1], before.newestLog) << "logged exactly once";
            insertCard(cardInSlot());
            open();
            EXPECT_EQ(userCardImages().adjustedOpening, 0) << "certified";
        }
    }
}

// Only the amount a torn card holds finishes it; another grant is refused
// before the card is touched, and the card waits, still credited once, for
// the grant that stands for its credit.
// The card's answer to each of the load's writes held past the deadline,
// the card having carried the write out: the load stops there, and the
// card, read back, tells the host and the operator what it holds.
TEST_F(LoadTearing, ALateAnswerToAWriteIsReportedAsWhatTheCardHolds)
{
    struct Late {
        const char *write;
        int ins;
        int skip;
        uint8_t result;
        uint32_t balance;
        const char *shown;
    };
    const Late cases[] = {
        {"the log record", 0xDC, 0, kLoadDebitError, kBalance, "ERRO AO DEBITAR "},
        {"the load record", 0xD6, 0, kLoadDebitError, kBalance, "ERRO AO DEBITAR "},
        {"the credit", 0x32, 0, kLoadCertificateError, kBalance + kAmount, "ERRO DE ESCRITA"},
        {"the certificate", 0xD6, 1, kLoadDone, kBalance + kAmount, "TRANSACAO CONCLUIDA"},
    };
    for (const Late &c : cases) {
        SCOPED_TRACE(c.write);
        clearConfirmationPending();  // the last case's, which this host did not wait for
        insertCard(userCard(cardOptions(kBalance, kReference)));
        open();
        vmx::emu::Fault late;
        late.kind = FaultKind::SlowAnswer;
        late.slot = vmx::emu::kBenefitSlot;
        late.apduIns = c.ins;
        late.skip = c.skip;
        late.delayMs = 10500;  // past the card's deadline of 10 s
        reader.addFault(late);
        hostGrants(loadGrant(kGranted, kAmount));
        // The result returned is the one confirmed (this test's host stops
        // waiting for the confirmation before a load held this long ends).
        EXPECT_EQ(requestLoad(), c.result) << console;
        reader.clearFaults();
        EXPECT_NE(console.find(c.shown), std::string::npos) << console;
        const UserCardState held = stateOf(cardInSlot());
        EXPECT_EQ(held.balance, c.balance);
        EXPECT_EQ(held.reference, c.result == kLoadDone ? kGranted : kReference);
    }
}

TEST_F(LoadTearing, ACreditedCardWithoutItsCertificateTakesOnlyAGrantOfItsAmount)
{
    insertCard(userCard(cardOptions(kBalance, kReference)));
    const int opening = open();
    vmx::emu::Fault pull;
    pull.kind = FaultKind::PullCard;
    pull.slot = vmx::emu::kBenefitSlot;
    pull.apduIndex = opening + 14;
    reader.addFault(pull);
    hostGrants(loadGrant(kGranted, kAmount));
    ASSERT_EQ(requestLoad(), kLoadOutcomeUnknown) << console;
    reader.clearFaults();
    insertCard(cardInSlot());

    open();
    hostGrants(loadGrant(kGranted, kAmount + 100));
    EXPECT_EQ(requestLoad(), kLoadInvalid) << console;
    EXPECT_EQ(reader.apduTranscript(vmx::emu::kBenefitSlot).size(), 0u);
    EXPECT_EQ(confirmations().back(), (Bytes{25, kLoadInvalid}));
    EXPECT_NE(console.find(" RECARGA INVALIDA "), std::string::npos) << console;

    // A later grant of the same amount under another reference stands for
    // the credit the card holds: certified, not credited again.
    open();
    hostGrants(loadGrant(kGranted + 1, kAmount));
    EXPECT_EQ(requestLoad(), kLoadDone) << console;
    EXPECT_EQ(headers(reader.apduTranscript(vmx::emu::kBenefitSlot)), loadApdusFrom(14));
    const UserCardState loaded = stateOf(cardInSlot());
    EXPECT_EQ(loaded.balance, kBalance + kAmount);
    EXPECT_EQ(loaded.reference, kGranted + 1);
    insertCard(cardInSlot());
    open();
    EXPECT_EQ(userCardImages().adjustedOpening, 0);
}

}  // namespace
}  // namespace benefite2e
