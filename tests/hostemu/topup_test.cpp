// The host's side of the mobile top-up against vmx-host-emu as a program:
// the sample catalogue as the carrier and value queries answer it, the
// online sales it takes and refuses, and the ledger after the confirmation.
#include "host_fixture.h"

#include <sqlite3.h>

namespace hostemu {
namespace {

// Low byte first, so le16(10) gives 0A 00.
Bytes le16(uint16_t v) {
    return {uint8_t(v), uint8_t(v >> 8)};
}

// The left operand is taken by value and extended, which lets a body be written as one chain of
// fields in wire order.
Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes le32Bytes(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// The online sale's body as the terminal builds it.
Bytes saleBody(uint32_t product, uint32_t value, const std::string &phone, const std::string &checkDigits,
               uint16_t network, uint16_t carrier) {
    // With a ten-digit phone number the fields fall at fixed places: product at 0, value at 4,
    // phone at 14 and the count of check digits at 24. The check digits follow from 26, and
    // network and carrier move back by as many bytes as there are digits.
    return le32Bytes(product) + le32Bytes(value) + le32Bytes(100) + le16(10) +
           Bytes(phone.begin(), phone.end()) + le16(uint16_t(checkDigits.size())) +
           Bytes(checkDigits.begin(), checkDigits.end()) + le16(network) + le16(carrier);
}

std::string hostText(const Bytes &answer) {
    // The length of the text is at byte 14 and the text starts at 16. An answer too short for that
    // has no text, and a length larger than the rest of the answer is cut to what is there.
    if (answer.size() < 16) return "";
    return std::string(answer.begin() + 16,
                       answer.begin() + 16 + std::min<size_t>(answer[14], answer.size() - 16));
}

class HostTopUp : public ::testing::Test {
protected:
    HostTopUp() : host(sampleArgs()) {}

    Bytes run(uint8_t type, const Bytes &body = {}) {
        return host.transact(request(type, host.nextSequence(), kTerminal, body));
    }

    // The ledger: type, amount, reference, state, code.
    std::vector<std::string> ledger() {
        std::vector<std::string> rows;
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(host.path("host.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt *q = nullptr;
            // ifnull is needed because joining a NULL in SQL makes the whole row NULL, and a sale
            // not yet confirmed may have no code.
            sqlite3_prepare_v2(db,
                               "SELECT type || ' ' || amount || ' ' || reference || ' ' || state || ' ' ||"
                               " ifnull(code, '-') FROM sales ORDER BY id",
                               -1, &q, nullptr);
            // The statement stays null if it could not be prepared, and the ledger then reads as
            // empty.
            while (q && sqlite3_step(q) == SQLITE_ROW)
                rows.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(q, 0)));
            sqlite3_finalize(q);
        }
        sqlite3_close(db);
        return rows;
    }

    HostProgram host;
};

TEST_F(HostTopUp, TheCarrierListAndTheValuesOfEachArea) {
    const Bytes carriers = run(56);
    // 21 bytes come before the list, the last of them the count, and each carrier takes 30.
    ASSERT_EQ(carriers.size(), 21u + 4 * 30);
    EXPECT_EQ(carriers[13], 0);
    EXPECT_EQ(le32(carriers, 16), 0u);
    EXPECT_EQ(carriers[20], 4);
    // Within an entry the product is at 4, the length of the name at 8 and the name at 10.
    const uint8_t *first = &carriers[21];
    EXPECT_EQ(std::string(first + 10, first + 10 + first[8]), "VIVO");
    EXPECT_EQ(le32(carriers, 21 + 4), 501u);

    // VIVO in area 11: four values and a free value from R$ 10,00 to R$ 150,00.
    const Bytes saoPaulo = run(57, le16(1) + le16(1) + Bytes{11});
    ASSERT_EQ(saoPaulo.size(), 26u + 4 * 8);
    EXPECT_EQ(saoPaulo[16], 0);
    EXPECT_EQ(le32(saoPaulo, 17), 1000u);
    EXPECT_EQ(le32(saoPaulo, 21), 15000u);
    EXPECT_EQ(saoPaulo[25], 4);
    // The fourth value starts at 26 + 24 = 50, and the second number of its pair at 54.
    EXPECT_EQ(le32(saoPaulo, 26 + 8 * 3), 5000u);
    EXPECT_EQ(le32(saoPaulo, 26 + 8 * 3 + 4), 100u);
    // Any other area: two values and no free value.
    const Bytes other = run(57, le16(1) + le16(1) + Bytes{21});
    // An upper bound of 0 is how the answer says that the area takes no free value.
    EXPECT_EQ(le32(other, 21), 0u);
    EXPECT_EQ(other[25], 2);
    // CLARO asks for two check digits.
    EXPECT_EQ(run(57, le16(1) + le16(2) + Bytes{31})[16], 2);
    // A carrier the catalogue does not hold, a body cut short.
    EXPECT_EQ(run(57, le16(9) + le16(9) + Bytes{11})[13], 3);
    // The area byte is left off here.
    EXPECT_EQ(run(57, le16(1) + le16(1))[13], 3);
}

TEST_F(HostTopUp, OnlineSalesTheCarrierTakesAndTheOnesItRefuses) {
    struct Case {
        const char *what;
        Bytes body;
        uint8_t code;
        const char *text;  // the host's text of a refusal with one
    };
    // The area is the first two digits of the phone number: 2000 is taken for 11 but refused for
    // 21. The free value's upper bound is inclusive, so 15000 passes and 15001 does not. Refusals
    // with 44 bring a text to show; those with 3 are checked by code alone.
    const Case cases[] = {
        {"a listed value", saleBody(501, 2000, "1198765432", "", 1, 1), 0, nullptr},
        {"a free value within the bounds", saleBody(501, 12345, "1198765432", "", 1, 1), 0, nullptr},
        {"a free value on the upper bound", saleBody(501, 15000, "1198765432", "", 1, 1), 0, nullptr},
        {"a free value above it", saleBody(501, 15001, "1198765432", "", 1, 1), 44, "VALOR NAO PERMITIDO"},
        {"a free value where the area has none", saleBody(501, 2000, "2198765432", "", 1, 1), 44,
         "VALOR NAO PERMITIDO"},
        {"check digits the carrier asks for", saleBody(502, 2000, "2133334444", "07", 1, 2), 0, nullptr},
        {"check digits missing", saleBody(502, 2000, "2133334444", "", 1, 2), 44,
         "DIGITO VERIFICADOR INVALIDO"},
        {"another carrier's product", saleBody(502, 2000, "1198765432", "", 1, 1), 3, nullptr},
        {"a carrier not in the catalogue", saleBody(501, 2000, "1198765432", "", 7, 7), 3, nullptr},
        {"a number with a letter", saleBody(501, 2000, "11987A5432", "", 1, 1), 3, nullptr},
    };
    for (const Case &c : cases) {
        const Bytes answer = run(55, c.body);
        ASSERT_GE(answer.size(), 14u) << c.what;
        EXPECT_EQ(answer[13], c.code) << c.what;
        // The length at the front leaves out its own four bytes, so an answer of 14 bytes says 10.
        EXPECT_EQ(le32(answer, 0), answer.size() - 4) << c.what;
        if (c.text) {
            EXPECT_EQ(hostText(answer), c.text) << c.what;
        }
    }
    // Bodies that are not whole: cut short, or more check digits announced
    // than they hold.
    Bytes cut = saleBody(501, 2000, "1198765432", "", 1, 1);
    // This takes the high byte of the carrier, the last field.
    cut.pop_back();
    EXPECT_EQ(run(55, cut)[13], 3);
    Bytes overstated = saleBody(502, 2000, "2133334444", "07", 1, 2);
    // Byte 24 is the low byte of the check digit count, which now claims 5 where the body holds 2.
    overstated[24] = 5;
    EXPECT_EQ(run(55, overstated)[13], 3);
    // The four are the listed value, the two free values within the bounds and the sale with its
    // check digits.
    EXPECT_EQ(ledger().size(), 4u) << "only the accepted sales are booked";
}

TEST_F(HostTopUp, ANinetyOneReversesAnOnlineSaleAndRollsBackAFixedOne) {
    const Bytes receipt = run(55, saleBody(501, 3000, "1198765432", "", 1, 1));
    ASSERT_EQ(receipt[13], 0);
    // The fee is added only in the total, 30,00 + 0,50 = 30,50; the ledger below books 3000
    // without it.
    EXPECT_NE(
        textAt(receipt, 16).find("TELEFONE (11) 9876-5432\nVALOR R$ 30,00\nTARIFA R$ 0,50\nTOTAL R$ 30,50\n"),
        std::string::npos)
        << textAt(receipt, 16);

    for (uint8_t type : {uint8_t(55), uint8_t(53)}) {
        const Bytes body = type == 55 ? saleBody(501, 1000, "1155556666", "", 1, 1)
                                      : le32Bytes(56) + le32Bytes(75) + le32Bytes(100) + Bytes{0, 0};
        // The sale and its confirmation must carry the same number, so it is drawn once and kept.
        const uint32_t sequence = host.nextSequence();
        // The raw client is used because the confirmation has to report 91 instead of success.
        Client c(host.port());
        ASSERT_TRUE(c.send(request(type, sequence, kTerminal, body)));
        ASSERT_EQ(c.receive()[13], 0);
        ASSERT_TRUE(c.send(confirmation(sequence, kTerminal, type, 91)));
        EXPECT_EQ(c.receive()[13], 0);
    }
    // The same 91 ends differently by type: the online sale becomes reversed, the fixed one rolled
    // back, and the earlier sale stays done. The fixed sale has an empty reference, hence the two
    // spaces, and its 9000 is not a field of the body sent.
    EXPECT_EQ(ledger(),
              (std::vector<std::string>{"55 3000 1198765432 done 0", "55 1000 1155556666 reversed 91",
                                        "53 9000  rolled back 91"}));
}

}  // namespace
}  // namespace hostemu
