// The benefit side of the host: load grants (type 25) against the card's
// load reference with their ledger, and log uploads (type 4) stored block
// by block with the master upload's receipt.
#include "host_fixture.h"

#include <sqlite3.h>

namespace hostemu {
namespace {

constexpr uint32_t kSampleCard = 0x00012345;  // R$ 15,00 to load in the sample
constexpr uint32_t kOtherCard = 0x00000099;
constexpr uint32_t kEmptyCard = 0x00000777;

// card number, holder value, balance, serial, the card's reference, zeros.
Bytes loadBody(uint32_t card, uint16_t reference, uint32_t balance = 2500) {
    Bytes body(24, 0);
    putLe32(body, 0, card);
    body[4] = 0x02;
    putLe32(body, 6, balance);
    for (int i = 0; i < 8; ++i) body[10 + i] = uint8_t(0x10 + i);
    body[18] = uint8_t(reference);
    body[19] = uint8_t(reference >> 8);
    return body;
}

struct Grant {
    uint16_t reference;
    uint32_t amount;
    bool operator==(const Grant &) const = default;
};
std::ostream &operator<<(std::ostream &out, const Grant &g) {
    return out << "{reference " << g.reference << ", amount " << g.amount << "}";
}

// A block of a log upload: the header, then entries of 50 bytes whose
// amount (bytes 32-34, low byte first) is `amount`.
Bytes logBlock(uint16_t block, uint16_t blocks, uint16_t entries, uint8_t kind, uint32_t amount = 0) {
    Bytes body = {uint8_t(block), 0, uint8_t(blocks), 0, uint8_t(entries), 0};
    for (uint16_t e = 0; e < entries; ++e) {
        Bytes entry(50, uint8_t(e));
        entry[0] = kind;
        entry[32] = uint8_t(amount), entry[33] = uint8_t(amount >> 8), entry[34] = uint8_t(amount >> 16);
        body.insert(body.end(), entry.begin(), entry.end());
    }
    return body;
}

// The rows of a query, each as its columns joined by spaces.
std::vector<std::string> rows(const std::string &path, const char *sql) {
    sqlite3 *db = nullptr;
    std::vector<std::string> out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return out;
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
        std::string line;
        for (int c = 0; c < sqlite3_column_count(s); ++c) {
            const unsigned char *t = sqlite3_column_text(s, c);
            line += (c ? " " : "") + std::string(t ? reinterpret_cast<const char *>(t) : "-");
        }
        out.push_back(line);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

class BenefitHost : public ::testing::Test {
protected:
    BenefitHost() : host(sampleArgs({"--benefit-credit", "0x99:700"})) {}

    // A message and its answer; the confirmation (of `confirmedType`) is
    // sent only when a result is given.
    Bytes exchange(uint8_t type, const Bytes &body, std::optional<uint8_t> confirm, uint32_t sequence = 0,
                   uint8_t confirmedType = 25) {
        Client c(host.port());
        if (sequence == 0) sequence = host.nextSequence();
        c.send(request(type, sequence, kTerminal, body));
        Bytes answer = c.receive();
        if (confirm) {
            c.send(confirmation(sequence, kTerminal, confirmedType, *confirm));
            EXPECT_EQ(c.receive().size(), 14u);
        }
        return answer;
    }
    Grant load(uint32_t card, uint16_t reference, std::optional<uint8_t> confirm) {
        const Bytes answer = exchange(25, loadBody(card, reference), confirm);
        EXPECT_EQ(answer.size(), 36u);
        if (answer.size() < 36) return {0, 0};
        EXPECT_EQ(answer[13], 0);
        EXPECT_EQ(Bytes(answer.begin() + 20, answer.end()), Bytes(16, 0));
        return {uint16_t(answer[14] | answer[15] << 8), le32(answer, 16)};
    }

    HostProgram host;
};

TEST_F(BenefitHost, AGrantIsOfferedAgainUntilConfirmedAndThenConsumed) {
    struct Step {
        uint32_t card;
        uint16_t cardReference;
        std::optional<uint8_t> confirm;
        Grant expected;
    };
    const Step steps[] = {
        {kSampleCard, 5, uint8_t(4), {6, 1500}},    // fresh: above the card's reference; the load failed
        {kSampleCard, 5, std::nullopt, {6, 1500}},  // offered again; no confirmation comes
        {kSampleCard, 5, uint8_t(0), {6, 1500}},    // offered again, loaded
        {kSampleCard, 6, uint8_t(1), {6, 0}},       // consumed: the card's own reference, nothing
        {kEmptyCard, 9, uint8_t(1), {9, 0}},        // no credit at all
        {kOtherCard, 2, std::nullopt, {3, 700}},    // loaded, but its confirmation was lost ...
        {kOtherCard, 3, uint8_t(1), {3, 0}},        // ... the card shows the reference: taken
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(testing::Message() << "card " << step.card << " at reference " << step.cardReference);
        EXPECT_EQ(load(step.card, step.cardReference, step.confirm), step.expected);
    }
    host.stop();
    EXPECT_EQ(
        rows(host.path("host.db"),
             "SELECT card, reference, amount, balance, confirmed_result FROM benefit_loads ORDER BY id"),
        (std::vector<std::string>{"74565 6 1500 2500 4", "74565 6 1500 2500 -", "74565 6 1500 2500 0",
                                  "74565 6 0 2500 1", "1911 9 0 2500 1", "153 3 700 2500 0",
                                  "153 3 0 2500 1"}));
    EXPECT_EQ(
        rows(host.path("host.db"), "SELECT card, pending, last_reference FROM benefit_credits ORDER BY card"),
        (std::vector<std::string>{"153 0 3", "74565 0 6"}));
}

TEST_F(BenefitHost, ANewCreditIsGrantedAboveTheLastReferenceGranted) {
    EXPECT_EQ(load(kOtherCard, 2, uint8_t(0)), (Grant{3, 700}));
    host.stop();
    HostProgram again({"--benefit-credit", "153:250"}, host.dir());
    // The card reports an older reference than the host granted last.
    const Bytes answer = [&] {
        Client c(again.port());
        c.send(request(25, 40, kTerminal, loadBody(kOtherCard, 1)));
        return c.receive();
    }();
    ASSERT_EQ(answer.size(), 36u);
    EXPECT_EQ(answer[14], 4);
    EXPECT_EQ(le32(answer, 16), 250u);
}

TEST_F(BenefitHost, AMasterUploadIsStoredBlockByBlockAndItsLastBlockCarriesTheReceipt) {
    const uint32_t sequence = host.nextSequence();
    const Bytes first = exchange(4, logBlock(1, 2, 25, 1, 100), uint8_t(0), sequence);
    EXPECT_EQ(first.size(), 14u);
    EXPECT_EQ(first[13], 0);
    const Bytes last = exchange(4, logBlock(2, 2, 3, 1, 0x010203), uint8_t(0), sequence);
    ASSERT_GT(last.size(), 55u);
    EXPECT_EQ(last[13], 0);
    // 25 × R$ 1,00 + 3 × 66051 centavos
    EXPECT_EQ(textAt(last, 55), "DESCARGA MESTRE\nREGISTROS: 28\nTOTAL R$ 2006,53");

    const Bytes user = exchange(4, logBlock(1, 1, 2, 0, 100), uint8_t(0));
    EXPECT_EQ(user.size(), 14u);  // a user log gets no receipt
    const Bytes failed = exchange(4, logBlock(1, 1, 1, 0), uint8_t(6));
    Client c(host.port());  // the failed upload told as type 4, result 23
    c.send(confirmation(le32(failed, 5), kTerminal, 4, 23));
    EXPECT_EQ(c.receive().size(), 14u);

    host.stop();
    EXPECT_EQ(rows(host.path("host.db"), "SELECT sequence, block, blocks, entries, master, length(payload),"
                                         " confirmed_result FROM benefit_log_blocks ORDER BY id"),
              (std::vector<std::string>{"1 1 2 25 1 1250 0", "1 2 2 3 1 150 0", "2 1 1 2 0 100 0",
                                        "3 1 1 1 0 50 23"}));
    EXPECT_EQ(rows(host.path("host.db"), "SELECT type, sequence, result, confirmed_result FROM transactions"
                                         " WHERE type = 4 ORDER BY id"),
              (std::vector<std::string>{"4 1 0 0", "4 1 0 0", "4 2 0 0", "4 3 0 23"}));
}

// Each block of a master upload is confirmed on the upload's one sequence
// number; a confirmation resent is taken once per block, and the failure
// told as type 4 once, after its block's own.
TEST_F(BenefitHost, EachBlocksConfirmationAndTheFailureToldAreTakenOnce) {
    const uint32_t sequence = host.nextSequence();
    exchange(4, logBlock(1, 3, 25, 1, 100), uint8_t(0), sequence);
    EXPECT_EQ(host.transact(confirmation(sequence, kTerminal, 25, 0))[13], 0);  // resent
    exchange(4, logBlock(2, 3, 25, 1, 100), uint8_t(0), sequence);
    for (const auto &[type, result] :
         {std::pair{25, 5}, std::pair{4, 23}, std::pair{4, 23}, std::pair{25, 0}})
        EXPECT_EQ(host.transact(confirmation(sequence, kTerminal, uint8_t(type), uint8_t(result)))[13], 0);
    host.stop();
    EXPECT_EQ(
        rows(host.path("host.db"), "SELECT block, confirmed_result FROM benefit_log_blocks ORDER BY id"),
        (std::vector<std::string>{"1 0", "2 23"}));
    EXPECT_EQ(rows(host.path("host.db"),
                   "SELECT c.confirmed_type, c.result FROM confirmations c JOIN transactions t"
                   " ON t.id = c.transaction_id WHERE t.type = 4 ORDER BY t.id, c.rowid"),
              (std::vector<std::string>{"25 0", "25 0", "4 23"}));
}

// A load that failed after an accepted upload sends the same user records
// again, with another sequence (and the card's certificate byte and the
// terminal's access code may differ): each record is taken once. Equal
// records within one upload are as many records.
TEST_F(BenefitHost, AUserRecordUploadedTwiceIsTakenOnce) {
    auto userBlock = [](std::vector<uint32_t> amounts, uint8_t accessDigit, uint8_t certificateByte) {
        Bytes body = {1, 0, 1, 0, uint8_t(amounts.size()), 0};
        for (uint32_t amount : amounts) {
            Bytes entry(50, 0);
            entry[1] = 3;
            entry[10] = 0x1C, entry[11] = 0x25;  // the day
            putLe32(entry, 14, 0x00012345);
            for (size_t i = 20; i < 24; ++i) entry[i] = accessDigit;
            entry[27] = certificateByte;
            entry[32] = uint8_t(amount), entry[33] = uint8_t(amount >> 8), entry[34] = uint8_t(amount >> 16);
            body.insert(body.end(), entry.begin(), entry.end());
        }
        return body;
    };
    exchange(4, userBlock({250, 250, 400}, '1', 7), uint8_t(0));
    exchange(4, userBlock({250, 250, 400}, '1', 7), uint8_t(0));           // sent again
    exchange(4, userBlock({250, 250, 250, 400, 90}, '2', 9), uint8_t(0));  // two more

    host.stop();
    EXPECT_EQ(
        rows(host.path("host.db"), "SELECT card, occurrence, sequence FROM benefit_log_records ORDER BY id"),
        (std::vector<std::string>{"74565 0 1", "74565 1 1", "74565 0 1", "74565 2 3", "74565 0 3"}));
    EXPECT_EQ(rows(host.path("host.db"), "SELECT count(*) FROM benefit_log_blocks"),
              (std::vector<std::string>{"3"}))
        << "every block is kept as it came";
}

TEST_F(BenefitHost, BodiesThatAreNotWholeAreRefusedAndNothingIsStored) {
    Bytes shortBlock = logBlock(1, 1, 2, 0);
    shortBlock.pop_back();
    const Bytes refused[] = {
        exchange(4, shortBlock, std::nullopt),
        exchange(4, logBlock(2, 1, 1, 1), std::nullopt),
        exchange(4, logBlock(1, 1, 26, 1), std::nullopt),
        exchange(4, Bytes{1, 0, 1, 0}, std::nullopt),
        exchange(25, Bytes(23, 0), std::nullopt),
    };
    for (const Bytes &answer : refused) {
        ASSERT_EQ(answer.size(), 14u);
        EXPECT_EQ(answer[13], 3);
    }
    host.stop();
    EXPECT_TRUE(rows(host.path("host.db"), "SELECT id FROM benefit_log_blocks").empty());
    EXPECT_TRUE(rows(host.path("host.db"), "SELECT id FROM benefit_loads").empty());
}

TEST_F(BenefitHost, ScriptedFaultsFireOnTheBenefitTypes) {
    host.control("result 12 on=25");
    const Bytes answer = exchange(25, loadBody(kSampleCard, 5), std::nullopt);
    ASSERT_EQ(answer.size(), 14u);
    EXPECT_EQ(answer[13], 12);
    host.control("silent on=4");
    Client c(host.port());
    c.send(request(4, host.nextSequence(), kTerminal, logBlock(1, 1, 1, 0)));
    EXPECT_TRUE(c.receive(500).empty());
    // The refused load granted nothing: the next request gets the grant.
    EXPECT_EQ(load(kSampleCard, 5, uint8_t(0)), (Grant{6, 1500}));
    host.stop();
    const std::string transcript = [&] {
        std::ifstream f(host.path("transcript.txt"));
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }();
    EXPECT_NE(transcript.find(" in  21 00 00 00 19 "), std::string::npos) << transcript;
    EXPECT_NE(transcript.find(" in  41 00 00 00 04 "), std::string::npos) << transcript;
}

}  // namespace
}  // namespace hostemu
