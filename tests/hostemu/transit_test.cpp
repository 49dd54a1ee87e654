// The transit recharge sale (type 52) as the host answers it, the sale
// ledger it keeps, and the statement drawn from it. The host's clock is
// 2007-03-15 09:05, so the day is 15/03/07.
#include "host_fixture.h"

#include "card_model.h"

#include <sqlite3.h>

namespace hostemu {
namespace {

constexpr uint32_t kSerial = 0x1A2B3C4D;

Bytes saleBody(uint32_t product, uint32_t amount, const card_model::CardMemory &card) {
    Bytes body(13, 0);
    putLe32(body, 0, product);
    putLe32(body, 4, kSerial);
    body[8] = 2;
    putLe32(body, 9, amount);
    const auto image = card_model::imageOf(card);
    body.insert(body.end(), image.begin(), image.end());
    return body;
}

// (state, code) of every sale, oldest first.
std::vector<std::pair<std::string, int>> ledger(const std::string &path) {
    sqlite3 *db = nullptr;
    std::vector<std::pair<std::string, int>> rows;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return rows;
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, "SELECT state, ifnull(code, -1) FROM sales ORDER BY id", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW)
        rows.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)),
                          sqlite3_column_int(s, 1));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
}

// The confirmed result of every transit sale's transaction, oldest first.
std::vector<int> confirmedResults(const std::string &path) {
    sqlite3 *db = nullptr;
    std::vector<int> results;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return results;
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT ifnull(confirmed_result, -1) FROM transactions WHERE type = 52 ORDER BY id",
                       -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) results.push_back(sqlite3_column_int(s, 0));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return results;
}

class TransitSales : public ::testing::Test {
protected:
    TransitSales() : host(sampleArgs()), card(card_model::distinctCard(kSerial)) {
        host.transact(request(59, host.nextSequence(), kTerminal, loginBody(kOperator, kPassword)));
    }
    Bytes sale(uint32_t product, uint32_t amount, uint8_t confirmed) {
        Client c(host.port());
        const uint32_t sequence = host.nextSequence();
        c.send(request(52, sequence, kTerminal, saleBody(product, amount, card)));
        Bytes answer = c.receive();
        if (answer.size() >= 14 && answer[13] == 0) {
            c.send(confirmation(sequence, kTerminal, 52, confirmed));
            c.receive();
        }
        return answer;
    }

    HostProgram host;
    card_model::CardMemory card;
};

TEST_F(TransitSales, AnAcceptedSaleCarriesTheIssuersRechargeDataAndAReceipt) {
    const Bytes answer = sale(59, 1250, 0);
    ASSERT_GE(answer.size(), 146u);
    EXPECT_EQ(answer[13], 0);
    // The recharge data the library's write takes, from offset 15: purse 2
    // (selector 2) raised by the amount.
    std::array<uint8_t, card_model::kRechargeBytes> recharge{};
    std::copy_n(answer.begin() + 15, recharge.size(), recharge.begin());
    EXPECT_EQ(card_model::purseOf(recharge[card_model::kSelectorAt]), 2);
    const card_model::CardMemory after = card_model::cardAfterRecharge(card, recharge.data());
    EXPECT_EQ(card_model::secondBalance(after), card_model::secondBalance(card) + 1250);
    EXPECT_EQ(card_model::firstBalance(after), card_model::firstBalance(card));
    const std::string receipt = textAt(answer, 145);
    EXPECT_NE(receipt.find("RECARGA VALE COMUM\nCARTAO 0439041101\nVALOR R$ 12,50"), std::string::npos)
        << receipt;
    host.stop();
    EXPECT_EQ(ledger(host.path("host.db")), (std::vector<std::pair<std::string, int>>{{"done", 0}}));
}

TEST_F(TransitSales, RefusalsRecordNoSale) {
    struct Case {
        const char *what;
        Bytes body;
        uint8_t code;
    };
    Bytes shortBody = saleBody(59, 100, card);
    shortBody.resize(178);
    const Case cases[] = {
        {"a body one byte short", shortBody, 3},
        {"an unknown product", saleBody(61, 100, card), 3},
        {"VC without an amount", saleBody(59, 0, card), 17},
        {"VE without an amount", saleBody(60, 0, card), 17},
    };
    for (const Case &c : cases) {
        const Bytes answer = host.transact(request(52, host.nextSequence(), kTerminal, c.body));
        ASSERT_GE(answer.size(), 14u) << c.what;
        EXPECT_EQ(answer[13], c.code) << c.what;
    }
    host.stop();
    EXPECT_TRUE(ledger(host.path("host.db")).empty());
}

TEST_F(TransitSales, TheConfirmationSettlesTheSaleAndASilentOneLeavesItPending) {
    sale(2, 0, 0);      // VT: the host's credit
    sale(60, 300, 25);  // the purse's sector refused its key: nothing of it written
    {
        Client c(host.port());
        c.send(request(52, host.nextSequence(), kTerminal, saleBody(59, 500, card)));
        ASSERT_EQ(c.receive()[13], 0);  // and no confirmation ever comes
    }
    host.stop();
    EXPECT_EQ(ledger(host.path("host.db")),
              (std::vector<std::pair<std::string, int>>{{"done", 0}, {"rolled back", 25}, {"pending", -1}}));
}

// A write that failed once the value block was on the card leaves the
// credit there: the sale is booked done, its code kept. A code that names a
// write before the value and one after it is booked unknown; the rest
// wrote nothing of the value and roll back. The statement counts what is
// done.
TEST_F(TransitSales, ACardWriteThatFailedIsBookedAsWhatTheCardHolds) {
    const std::pair<uint8_t, const char *> cases[] = {
        {31, "done"},        {26, "done"},        {37, "done"},        {28, "unknown"},
        {29, "unknown"},     {33, "rolled back"}, {20, "rolled back"}, {21, "rolled back"},
        {22, "rolled back"}, {24, "rolled back"}, {25, "rolled back"}, {27, "rolled back"},
        {30, "rolled back"}, {34, "rolled back"}, {3, "rolled back"},  {1, "rolled back"},
    };
    std::vector<std::pair<std::string, int>> expected;
    uint32_t done = 0;
    for (const auto &[code, state] : cases) {
        sale(59, 100, code);
        expected.emplace_back(state, code);
        done += std::string(state) == "done" ? 100 : 0;
    }
    const Bytes answer =
        host.transact(request(54, host.nextSequence(), kTerminal, reportBody(34, 15, 3, 7, kMaster)));
    ASSERT_EQ(answer[13], 0);
    const std::string text = textAt(answer, 55);
    EXPECT_NE(text.find("VENDIDO                 R$ " + std::to_string(done / 100) + ",00\n"),
              std::string::npos)
        << text;
    host.stop();
    EXPECT_EQ(ledger(host.path("host.db")), expected);
}

// A terminal that did not hear the answer to its confirmation, or that
// restarted, sends it again: the host takes it once.
TEST_F(TransitSales, AConfirmationIsTakenOnceAndOneResentChangesNothing) {
    const uint32_t sequence = host.nextSequence();
    {
        Client c(host.port());
        c.send(request(52, sequence, kTerminal, saleBody(59, 1250, card)));
        ASSERT_EQ(c.receive()[13], 0);
        c.send(confirmation(sequence, kTerminal, 52, 0));
        c.receive();
    }
    for (uint8_t resent : {uint8_t(0), uint8_t(31)}) {
        const Bytes answer = host.transact(confirmation(sequence, kTerminal, 52, resent));
        ASSERT_EQ(answer.size(), 14u);
        EXPECT_EQ(answer[13], 0) << "acknowledged all the same";
    }
    // One for a sale the host never saw is acknowledged too, and keeps
    // nothing back: a sale that comes later on that number settles as any.
    const uint32_t unseen = host.nextSequence();
    EXPECT_EQ(host.transact(confirmation(unseen, kTerminal, 52, 1))[13], 0);
    {
        Client c(host.port());
        c.send(request(52, unseen, kTerminal, saleBody(60, 300, card)));
        ASSERT_EQ(c.receive()[13], 0);
        c.send(confirmation(unseen, kTerminal, 52, 0));
        c.receive();
    }
    host.stop();
    EXPECT_EQ(ledger(host.path("host.db")),
              (std::vector<std::pair<std::string, int>>{{"done", 0}, {"done", 0}}));
    EXPECT_EQ(confirmedResults(host.path("host.db")), (std::vector<int>{0, 0}));
}

// 66: the terminal stopped while it wrote the card and could not read it
// back. Neither done nor rolled back, and the statement says so.
TEST_F(TransitSales, ASaleWhoseOutcomeTheTerminalCouldNotKnowIsUnknownInTheStatement) {
    sale(59, 1250, 0);
    sale(60, 300, 66);
    const Bytes answer =
        host.transact(request(54, host.nextSequence(), kTerminal, reportBody(34, 15, 3, 7, kMaster)));
    ASSERT_EQ(answer[13], 0);
    const std::string text = textAt(answer, 55);
    EXPECT_NE(text.find("VE 439041101     R$ 3,00 INCERTA\n"), std::string::npos) << text;
    EXPECT_NE(text.find("VENDIDO                R$ 12,50\n"), std::string::npos) << text;
    host.stop();
    EXPECT_EQ(ledger(host.path("host.db")),
              (std::vector<std::pair<std::string, int>>{{"done", 0}, {"unknown", 66}}));
}

TEST_F(TransitSales, AStatementOfManySalesKeepsItsTotals) {
    for (int i = 0; i < 40; ++i) sale(59, 100, 0);
    const Bytes answer =
        host.transact(request(54, host.nextSequence(), kTerminal, reportBody(34, 15, 3, 7, kMaster)));
    ASSERT_EQ(answer[13], 0);
    const std::string text = textAt(answer, 55);
    EXPECT_LE(answer.size(), 1200u);
    EXPECT_NE(text.find("... MAIS "), std::string::npos) << text;
    EXPECT_NE(text.find("VENDIDO                R$ 40,00\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nTOTAL "), std::string::npos) << text;
}

}  // namespace
}  // namespace hostemu
