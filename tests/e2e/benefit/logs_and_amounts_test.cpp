// The logs on their way to the host, and the amounts a load refuses: a
// master card's log in blocks on one sequence number with its counters
// reset only after the last block was taken; a user card's log without the
// record that fails its counter test; grants that cannot be logged or would
// overflow the balance, refused before the card is touched.
#include "benefit_fixture.h"

#include "library/bytes.h"

#include <set>

namespace benefite2e {
namespace {

// Drives the terminal's upload and load calls from end to end, then judges them by three records:
// the bytes the scripted peer received, the console text, and the files left on the emulated card.
// Each test puts a card in the slot, queues the peer's answers, makes the call and only then reads
// those records. Upload bodies are checked as a 6-byte header followed by 50-byte entries, with
// numbers stored low byte first. The master tests also share a list of counter snapshots, filled
// by the peer's script as blocks arrive.
constexpr uint16_t kHeader = 6;
constexpr uint16_t kEntry = 50;

// Does no bounds check, so the block tests assert the body's size before reading fields. The bytes
// 2C 01 give 0x2C + 0x01 * 256 = 300.
uint16_t le16(const Bytes &bytes, size_t at)
{
    return uint16_t(bytes[at] | bytes[at + 1] << 8);
}
uint32_t le24(const Bytes &bytes, size_t at)
{
    return bytes[at] | bytes[at + 1] << 8 | uint32_t(bytes[at + 2]) << 16;
}

// ---- master logs -----------------------------------------------------------

struct MasterCase {
    const char *name;
    int records;
    // One element per expected block. Its length is also the number of connections the test
    // queues, so an empty list means the host is never called.
    std::vector<uint16_t> entriesPerBlock;
};

void PrintTo(const MasterCase &c, std::ostream *out)
{
    *out << c.name;
}

class MasterLogs : public BenefitEndToEnd, public ::testing::WithParamInterface<MasterCase> {
protected:
    // The card's A002 as it stood when each block reached the host.
    std::vector<Bytes> limitsAtBlock;

    // Reads the file from the card in the slot on every call, so results taken before, during and
    // after an upload can be compared.
    Bytes limitsInSlot() const
    {
        return fileOf(cardInSlot(), vmx::emu::kApplicationDirectory, 0xA002);
    }

    // One block's connection: the host notes the card's counters, answers
    // with result (the receipt on the last block) and takes the confirmation.
    void hostTakesBlock(bool last, uint8_t result = 0)
    {
        // Only queues the script; its body runs when a connection arrives. The flags are therefore
        // captured by value, since the call that queued them has returned by then.
        peer.then([this, last, result](hosttest::PeerConnection &connection) {
            const Bytes request = connection.readMessage();
            if (request.empty()) return;
            // Taken before the answer goes out, so the snapshot shows the card while this block is
            // still unacknowledged.
            limitsAtBlock.push_back(limitsInSlot());
            const Bytes receipt =
                last ? hosttest::textAt(55, "DESCARGA MESTRE\nREGISTROS: n\nTOTAL R$ x") : Bytes{};
            connection.send(hosttest::answerTo(request, result, receipt));
            // Keeps accepting messages until an empty read ends the connection, so the number of
            // confirmations is not fixed here.
            for (Bytes confirmation; !(confirmation = connection.readMessage()).empty();)
                connection.send(hosttest::answerTo(confirmation, 0));
        });
    }
};

TEST_P(MasterLogs, GoUpInBlocksOnOneSequenceAndResetTheCountersAfterTheLast)
{
    const MasterCase &c = GetParam();
    insertCard(masterCard(c.records));
    const Bytes before = limitsInSlot();
    ASSERT_EQ(le16(before, 3), uint16_t(c.records));
    for (size_t block = 0; block < c.entriesPerBlock.size(); ++block)
        hostTakesBlock(block + 1 == c.entriesPerBlock.size());

    EXPECT_EQ(shown([] { return uploadMasterLog(); }), 0) << console;
    peer.settle();

    const std::vector<Bytes> blocks = received(4);
    // Must stop the test on a mismatch, because the loop below uses the same index into the
    // expected entries and the snapshots.
    ASSERT_EQ(blocks.size(), c.entriesPerBlock.size());
    std::set<uint32_t> sequences;
    std::set<uint16_t> recordsSent;
    int entriesSent = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
        SCOPED_TRACE("block " + std::to_string(b + 1));
        sequences.insert(hosttest::sequenceOf(blocks[b]));
        const Bytes body = hosttest::bodyOf(blocks[b]);
        // For 26 records the two bodies are 6 + 50 * 25 = 1256 and 6 + 50 = 56 bytes.
        ASSERT_EQ(body.size(), size_t(kHeader + kEntry * c.entriesPerBlock[b]));
        // The header holds the block's number counted from 1, the number of blocks, and the
        // entries in this block.
        EXPECT_EQ(le16(body, 0), b + 1);
        EXPECT_EQ(le16(body, 2), blocks.size());
        EXPECT_EQ(le16(body, 4), c.entriesPerBlock[b]);
        for (uint16_t e = 0; e < c.entriesPerBlock[b]; ++e) {
            const size_t at = kHeader + size_t(kEntry) * e;
            EXPECT_EQ(body[at], 1) << "a master entry";
            const uint16_t n = le16(body, at + 25);  // the record's sequence
            EXPECT_EQ(le24(body, at + 32), vmx::emu::masterRecordAmount(n));
            EXPECT_TRUE(recordsSent.insert(n).second) << "record " << n << " sent twice";
            ++entriesSent;
        }
        EXPECT_EQ(limitsAtBlock[b], before) << "the counters stand while blocks remain";
    }
    // With 300 records, 254 are expected, numbered 300 - 254 + 1 = 47 to 300. As no number may
    // repeat, 254 entries between those two ends leave no room for a gap.
    const int held = std::min(c.records, 254);
    EXPECT_EQ(entriesSent, held);
    if (held > 0) {
        // The newest records, the ones the card's cyclic file still holds.
        EXPECT_EQ(*recordsSent.begin(), uint16_t(c.records - held + 1));
        EXPECT_EQ(*recordsSent.rbegin(), uint16_t(c.records));
    }
    // At most one rather than exactly one, because the case without records sends no block and
    // leaves the set empty.
    EXPECT_LE(sequences.size(), 1u) << "one sequence number for the whole upload";

    const Bytes after = limitsInSlot();
    // The reset covers exactly bytes 3 to 7; the three bytes ahead of them must survive it.
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 3), Bytes(before.begin(), before.begin() + 3));
    EXPECT_EQ(Bytes(after.begin() + 3, after.begin() + 8), Bytes(5, 0));
    if (c.records == 0) {
        EXPECT_NE(console.find("NAO HA LOG PARA ENVIAR"), std::string::npos) << console;
        EXPECT_EQ(peer.connections(), 0);
    } else {
        EXPECT_EQ(occurrences(console, "DESCARGA MESTRE\nREGISTROS: n\nTOTAL R$ x"), 1) << console;
        EXPECT_NE(console.find("LOG ENVIADO COM SUCESSO"), std::string::npos) << console;
    }
}

INSTANTIATE_TEST_SUITE_P(Records, MasterLogs,
                         ::testing::Values(MasterCase{"none", 0, {}}, MasterCase{"one_full_block", 25, {25}},
                                           MasterCase{"one_more_than_a_block", 26, {25, 1}},
                                           MasterCase{"more_than_the_card_holds",
                                                      300,
                                                      {25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 4}}),
                         [](const auto &info) { return std::string(info.param.name); });

// A plain test on the parameterised fixture, sharing its helpers. It must not call GetParam, which
// has no value here.
TEST_F(MasterLogs, AHostRefusalOfTheSecondBlockLeavesTheCountersOnTheCard)
{
    insertCard(masterCard(26));
    const Bytes before = limitsInSlot();
    hostTakesBlock(false);
    // The first block was accepted, so this shows that a partly accepted upload still resets
    // nothing. The refusal code 6 comes back as the call's own result.
    hostTakesBlock(true, 6);

    EXPECT_EQ(shown([] { return uploadMasterLog(); }), 6) << console;
    peer.settle();
    EXPECT_EQ(received(4).size(), 2u);
    EXPECT_EQ(limitsInSlot(), before);
    const std::vector<Bytes> told = confirmations();
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), (Bytes{4, 23})) << "the host hears the upload failed";
    EXPECT_NE(console.find("ERRO AO ENVIAR LOGS"), std::string::npos) << console;
    EXPECT_EQ(console.find("LOG ENVIADO COM SUCESSO"), std::string::npos) << console;
}

// ---- a user log --------------------------------------------------------------

class UserLog : public BenefitEndToEnd {};

TEST_F(UserLog, ARecordFailingItsCounterTestIsLeftOutAndNoneIsSentTwice)
{
    vmx::emu::UserCardOptions options = cardOptions(2000, 7);
    // Newest first on the card: 999 (its sequence above the card's), 250, 150.
    options.debits = {{150, vmx::emu::DebitForm::Certified},
                      {250, vmx::emu::DebitForm::Certified},
                      {999, vmx::emu::DebitForm::BadCounter}};
    insertCard(userCard(options));
    ASSERT_EQ(openBoth(), 0) << console;
    peer.then(hosttest::answering([](const Bytes &request) { return hosttest::answerTo(request, 0); }));

    EXPECT_EQ(shown([] { return uploadUserLog(); }).outcome, UserLogOutcome::Sent) << console;
    peer.settle();
    const std::vector<Bytes> uploads = received(4);
    ASSERT_EQ(uploads.size(), 1u);
    const Bytes body = hosttest::bodyOf(uploads[0]);
    // Two entries out of three debits: 6 + 2 * 50 = 106 bytes. The rejected record is the newest,
    // so the upload has to pass over it and carry on to the older ones.
    ASSERT_EQ(body.size(), size_t(kHeader + 2 * kEntry));
    EXPECT_EQ(le16(body, 0), 1);
    EXPECT_EQ(le16(body, 2), 1);
    EXPECT_EQ(le16(body, 4), 2);
    std::vector<uint32_t> amounts;
    for (int e = 0; e < 2; ++e) {
        const size_t at = kHeader + size_t(kEntry) * e;
        EXPECT_EQ(body[at + 1], 3) << "a debit";
        amounts.push_back(le24(body, at + 32));
    }
    EXPECT_EQ(amounts, (std::vector<uint32_t>{250, 150}));
    // This upload is confirmed under type 25, although its block went up as type 4; a failed
    // master upload is confirmed under type 4.
    EXPECT_EQ(confirmations(), (std::vector<Bytes>{{25, 0}}));
}

// ---- amounts -------------------------------------------------------------------

struct AmountCase {
    const char *name;
    uint32_t balance;
    uint32_t amount;
    // Expected both as the return value of the load and as the result confirmed to the host.
    uint8_t result;
};

void PrintTo(const AmountCase &c, std::ostream *out)
{
    *out << c.name;
}

class Amounts : public BenefitEndToEnd, public ::testing::WithParamInterface<AmountCase> {};

TEST_P(Amounts, ThatCannotBeLoggedOrWouldOverflowAreRefusedBeforeTheCardIsTouched)
{
    const AmountCase &c = GetParam();
    insertCard(userCard(cardOptions(c.balance, 7)));
    ASSERT_EQ(openBoth(), 0) << console;
    // Drops the APDUs of the opening, so whatever the transcript holds later was sent after this
    // point.
    reader.clearApduTranscript();
    // The grant carries reference 8, one above the card's 7; a completed load leaves 8 on the card
    // and a refused one leaves 7.
    hostGrants(loadGrant(8, c.amount));

    EXPECT_EQ(requestLoad(), c.result) << console;
    EXPECT_EQ(confirmations(), (std::vector<Bytes>{{25, c.result}}));
    const UserCardState after = stateOf(cardInSlot());
    if (c.result == kLoadInvalid) {
        EXPECT_EQ(headers(reader.apduTranscript(vmx::emu::kBenefitSlot)), std::vector<std::string>{})
            << "no APDU reached the card after the grant";
        EXPECT_EQ(after.balance, c.balance);
        EXPECT_EQ(after.reference, 7);
        EXPECT_NE(console.find(" RECARGA INVALIDA "), std::string::npos) << console;
        EXPECT_EQ(console.find("Efetuando Recarga"), std::string::npos) << console;
    } else {
        EXPECT_EQ(after.balance, c.balance + c.amount);
        EXPECT_EQ(after.reference, 8);
        EXPECT_NE(console.find("TRANSACAO CONCLUIDA"), std::string::npos) << console;
    }
}

// Cases sit on both sides of each limit. An entry's amount has three bytes, so 16777215 loads and
// 16777216 does not. On a balance of 0xFFFFFF00, adding 0xFF reaches 0xFFFFFFFF, while 0x100 would
// wrap the 32-bit sum to 0.
INSTANTIATE_TEST_SUITE_P(
    Grants, Amounts,
    ::testing::Values(AmountCase{"zero", 2000, 0, kLoadInvalid},
                      AmountCase{"two_to_the_24", 2000, 1u << 24, kLoadInvalid},
                      AmountCase{"above_two_to_the_24", 2000, 0xFFFFFFFFu, kLoadInvalid},
                      // The largest amount a log record holds loads.
                      AmountCase{"two_to_the_24_less_one", 2000, (1u << 24) - 1, kLoadDone},
                      AmountCase{"balance_would_overflow", 0xFFFFFF00u, 0x100, kLoadInvalid},
                      // Up to the last centavo the counter holds.
                      AmountCase{"balance_to_the_top", 0xFFFFFF00u, 0xFF, kLoadDone}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace benefite2e
