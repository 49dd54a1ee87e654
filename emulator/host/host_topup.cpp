// The emulated host's mobile top-up: fixed-value sale, carrier and value queries, online sale.

#include "host_topup.h"

#include "sqlite_query.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace vmx::hostemu {

namespace {

// Answers the four top-up message types from a catalogue in the host's database and a built-in
// list of fixed products. answerTopUp makes sure the catalogue exists, then hands the request to
// one handler, which fills answer and returns a result code with a database-failure flag. Both
// sales build their answer before they write the pending ledger row, so after a failed write
// answer is already filled and must be dropped. reverseNotPrinted belongs to a later step, once a
// confirmation has settled the sale.
uint16_t getU16(const uint8_t *b) {
    return uint16_t(b[0] | b[1] << 8);
}
void putU16(uint8_t *b, uint16_t v) {
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
}

// The fixed-value products the terminals carry in their menus.
struct FixedProduct {
    // A sale must match group and product together: the EMBRATEL rows share group 56 and the
    // TELEFONICA rows group 60, so the group alone would not tell them apart. The amount is in
    // centavos, so 1500 is R$15,00.
    uint32_t group, product, amount;
    const char *text;
};
const FixedProduct kFixedProducts[] = {
    {65, 65, 1500, "TIM R$15,00"},        {62, 62, 2500, "TIM R$25,00"},
    {63, 63, 3500, "TIM R$35,00"},        {64, 64, 5000, "TIM R$50,00"},
    {101, 101, 1500, "CLARO R$15,00"},    {87, 87, 2000, "CLARO R$20,00"},
    {89, 89, 3000, "CLARO R$30,00"},      {98, 98, 3500, "CLARO R$35,00"},
    {88, 88, 5000, "CLARO R$50,00"},      {90, 90, 5500, "CLARO R$55,00"},
    {56, 71, 1000, "EMBRATEL R$10,00"},   {56, 81, 2000, "EMBRATEL R$20,00"},
    {56, 73, 3000, "EMBRATEL R$30,00"},   {56, 82, 5000, "EMBRATEL R$50,00"},
    {56, 75, 9000, "EMBRATEL R$90,00"},   {60, 79, 1500, "TELEFONICA R$15,00"},
    {60, 77, 2000, "TELEFONICA R$20,00"}, {60, 102, 2500, "TELEFONICA R$25,00"},
    {60, 78, 3000, "TELEFONICA R$30,00"},
};

// IF NOT EXISTS lets this script run before every top-up message without disturbing rows already
// there. topup_values has no primary key, so it accepts the same value twice for one area.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS topup_carriers(network INTEGER NOT NULL, carrier INTEGER NOT NULL,"
    " product INTEGER NOT NULL, name TEXT NOT NULL, PRIMARY KEY(network, carrier));"
    "CREATE TABLE IF NOT EXISTS topup_areas(network INTEGER NOT NULL, carrier INTEGER NOT NULL,"
    " area_code INTEGER NOT NULL, check_digits INTEGER NOT NULL, minimum INTEGER NOT NULL,"
    " maximum INTEGER NOT NULL, PRIMARY KEY(network, carrier, area_code));"
    "CREATE TABLE IF NOT EXISTS topup_values(network INTEGER NOT NULL, carrier INTEGER NOT NULL,"
    " area_code INTEGER NOT NULL, value INTEGER NOT NULL, fee INTEGER NOT NULL);";

// The sample catalogue: four carriers; São Paulo (11) with a free value for
// VIVO, check digits for CLARO, and the other areas with fewer values.
const char kSample[] =
    "INSERT INTO topup_carriers VALUES(1, 1, 501, 'VIVO'), (1, 2, 502, 'CLARO'), (1, 3, 503, 'TIM'),"
    " (2, 1, 601, 'OI');"
    "INSERT INTO topup_areas VALUES(1, 1, 11, 0, 1000, 15000), (1, 1, 0, 0, 0, 0),"
    " (1, 2, 0, 2, 1500, 10000), (1, 3, 0, 0, 0, 0), (2, 1, 0, 4, 0, 0);"
    "INSERT INTO topup_values VALUES(1, 1, 11, 1000, 0), (1, 1, 11, 2000, 0), (1, 1, 11, 3000, 50),"
    " (1, 1, 11, 5000, 100), (1, 1, 0, 1500, 0), (1, 1, 0, 2500, 0),"
    " (1, 2, 0, 2000, 0), (1, 2, 0, 4000, 100),"
    " (1, 3, 0, 1500, 0), (1, 3, 0, 3500, 0), (1, 3, 0, 5000, 0),"
    " (2, 1, 0, 1000, 0), (2, 1, 0, 2000, 0);";

// Only the carriers table decides whether the sample is written. While one carrier remains, areas
// or values that were emptied by hand stay empty.
bool prepareCatalogue(sqlite3 *db) {
    if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    Query count(db, "SELECT COUNT(*) FROM topup_carriers");
    // COUNT(*) gives a row even for an empty table, so a missing row here means that the query
    // failed.
    if (!count.row()) return false;
    return count.integer(0) != 0 || sqlite3_exec(db, kSample, nullptr, nullptr, nullptr) == SQLITE_OK;
}

struct Carrier {
    uint16_t network = 0, carrier = 0;
    uint32_t product = 0;
    std::string name;
};

// The loop ends both at the last row and on an error, so the result comes from ok() and out may
// hold a partial list when it is false.
bool carriers(sqlite3 *db, std::vector<Carrier> &out) {
    Query q(db, "SELECT network, carrier, product, name FROM topup_carriers ORDER BY network, carrier");
    while (q.row())
        out.push_back({uint16_t(q.integer(0)), uint16_t(q.integer(1)), uint32_t(q.integer(2)), q.text(3)});
    return q.ok();
}

// An unknown carrier is not a failure: found stays empty and the result is still true. Callers
// must test both.
bool findCarrier(sqlite3 *db, uint16_t network, uint16_t carrier, std::optional<Carrier> &found) {
    Query q(db, "SELECT product, name FROM topup_carriers WHERE network = ?1 AND carrier = ?2");
    q.bind(1, network).bind(2, carrier);
    if (q.row()) found = Carrier{network, carrier, uint32_t(q.integer(0)), q.text(1)};
    return q.ok();
}

// minimum and maximum bound a freely chosen value, in centavos. A maximum of 0 means that only the
// listed values are sold.
struct AreaOffer {
    uint8_t areaCode = 0;  // the row's: 0 for every other area
    uint8_t checkDigits = 0;
    uint32_t minimum = 0, maximum = 0;
    std::vector<std::pair<uint32_t, uint32_t>> values;  // value, fee
};

// What a carrier offers in an area: the area's own row, else the row of 0.
bool findOffer(sqlite3 *db, uint16_t network, uint16_t carrier, uint8_t area,
               std::optional<AreaOffer> &found) {
    // Both the area's own row and row 0 can match. Descending order puts the specific one first:
    // with the sample, carrier 1 of network 1 gets row 11 for area 11, and row 0 for area 21.
    Query q(db,
            "SELECT area_code, check_digits, minimum, maximum FROM topup_areas"
            " WHERE network = ?1 AND carrier = ?2 AND area_code IN (?3, 0) ORDER BY area_code DESC LIMIT 1");
    q.bind(1, network).bind(2, carrier).bind(3, area);
    if (!q.row()) return q.ok();
    AreaOffer offer;
    offer.areaCode = uint8_t(q.integer(0));
    offer.checkDigits = uint8_t(q.integer(1));
    offer.minimum = uint32_t(q.integer(2));
    offer.maximum = uint32_t(q.integer(3));
    Query v(db, "SELECT value, fee FROM topup_values WHERE network = ?1 AND carrier = ?2 AND area_code = ?3"
                " ORDER BY value");
    // The values are read under the code of the row that was chosen, not the area asked for. Area
    // 21 therefore gets the values stored under 0, while an area with its own row inherits none of
    // them.
    v.bind(1, network).bind(2, carrier).bind(3, offer.areaCode);
    while (v.row()) offer.values.emplace_back(uint32_t(v.integer(0)), uint32_t(v.integer(1)));
    if (!v.ok()) return false;
    found = offer;
    return true;
}

// The remainder is padded to two digits, so 1505 becomes "R$ 15,05" and not "R$ 15,5".
std::string money(uint32_t centavos) {
    char text[32];
    std::snprintf(text, sizeof text, "R$ %u,%02u", unsigned(centavos / 100), unsigned(centavos % 100));
    return text;
}

std::string receiptHead(const TopUpRequest &r, const char *title) {
    char text[160];
    // The field widths only pad, so the remainders are what keep the numbers to four and six
    // digits: terminal 12345 prints as 2345. Text beyond the buffer is cut.
    std::snprintf(text, sizeof text, "REDE QUELMARINDO\n%s\nTERMINAL %04u NSU %06u\n%s\n", title,
                  unsigned(r.header.terminal % 10000), unsigned(r.header.sequence % 1000000),
                  r.stamp.c_str());
    return text;
}

Bytes refused(const Header &h, const char *text) {
    return hostTextAnswer(h, kResultTopUpRefused, text);
}

struct Outcome {
    uint8_t code;
    bool storeFailed;
};

// Completes the pending row with what was sold. A failed write replaces the accepted code with
// kResultUnexpected and raises storeFailed, whatever the handler has put in its answer.
Outcome recordSale(HostStore &store, const TopUpRequest &r, uint32_t product, uint32_t amount,
                   const std::string &reference) {
    SaleRecord sale = pendingSaleOf(r.header, r.op, r.stamp);
    sale.product = product;
    sale.amount = amount;
    sale.reference = reference;
    int64_t id = 0;
    return store.recordSale(sale, id) ? Outcome{kResultAccepted, false} : Outcome{kResultUnexpected, true};
}

Outcome fixedSale(HostStore &store, const TopUpRequest &r, Bytes &answer) {
    const Bytes &b = r.body;
    // The whole 14-byte body is required, although only the first eight bytes are read here.
    if (b.size() < 14) {
        answer = resultOnly(r.header, kResultInvalid);
        return {kResultInvalid, false};
    }
    const uint32_t group = getU32(&b[0]), product = getU32(&b[4]);
    for (const FixedProduct &p : kFixedProducts) {
        if (p.group != group || p.product != product) continue;
        const std::string text = receiptHead(r, "RECARGA CELULAR") + p.text + "\n";
        answer = textAnswer(r.header, kReportTextOffset, text);
        // The amount recorded is the table's, since the request names only the product. There is
        // no phone number to keep, so the reference is empty.
        return recordSale(store, r, product, p.amount, "");
    }
    answer = resultOnly(r.header, kResultInvalid);
    return {kResultInvalid, false};
}

Outcome carrierList(sqlite3 *db, const TopUpRequest &r, Bytes &answer) {
    std::vector<Carrier> list;
    if (!carriers(db, list)) return {kResultUnexpected, true};
    constexpr size_t kRecord = 30, kListOffset = 20;
    // One byte is set aside for the count. Carriers that do not fit in the largest answer are left
    // off the end, in network and carrier order.
    const size_t room = (kLargestAnswer - kListOffset - 1) / kRecord;
    if (list.size() > room) list.resize(room);
    answer = resultOnly(r.header, kResultAccepted);
    // The zero fill supplies the gap before the count, the unused byte 9 of a record and the
    // padding after a short name. The four sample carriers give 20 + 1 + 4 x 30 = 141 bytes.
    answer.resize(kListOffset + 1 + list.size() * kRecord, 0);
    answer[kListOffset] = uint8_t(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        uint8_t *rec = &answer[kListOffset + 1 + i * kRecord];
        putU16(rec, list[i].network);
        putU16(rec + 2, list[i].carrier);
        putU32(rec + 4, list[i].product);
        // The name starts at byte 10 of a 30-byte record, so more than 20 bytes would run into the
        // next record.
        const size_t n = std::min<size_t>(list[i].name.size(), 20);
        rec[8] = uint8_t(n);
        std::copy_n(list[i].name.begin(), n, rec + 10);
    }
    // resultOnly wrote the length of a bare result, so it has to be set again now that the answer
    // has grown.
    setLength(answer);
    return {kResultAccepted, false};
}

Outcome valueList(sqlite3 *db, const TopUpRequest &r, Bytes &answer) {
    const Bytes &b = r.body;
    if (b.size() < 5) {
        answer = resultOnly(r.header, kResultInvalid);
        return {kResultInvalid, false};
    }
    const uint16_t network = getU16(&b[0]), carrier = getU16(&b[2]);
    std::optional<Carrier> found;
    std::optional<AreaOffer> offer;
    if (!findCarrier(db, network, carrier, found) || !findOffer(db, network, carrier, b[4], offer))
        return {kResultUnexpected, true};
    // An unknown carrier and a carrier without a row for the area get the same plain result here.
    // onlineSale tells the two apart and sends a text for the second.
    if (!found || !offer) {
        answer = resultOnly(r.header, kResultInvalid);
        return {kResultInvalid, false};
    }
    constexpr size_t kListOffset = 16, kHead = 10, kEntry = 8;
    const size_t room = (kLargestAnswer - kListOffset - kHead) / kEntry;
    if (offer->values.size() > room) offer->values.resize(room);
    answer = resultOnly(r.header, kResultAccepted);
    answer.resize(kListOffset + kHead + offer->values.size() * kEntry, 0);
    // Taken after the resize, which may move the buffer and would leave an earlier pointer
    // dangling.
    uint8_t *list = &answer[kListOffset];
    list[0] = offer->checkDigits;
    putU32(list + 1, offer->minimum);
    putU32(list + 5, offer->maximum);
    list[9] = uint8_t(offer->values.size());
    for (size_t i = 0; i < offer->values.size(); ++i) {
        putU32(list + kHead + i * kEntry, offer->values[i].first);
        putU32(list + kHead + i * kEntry + 4, offer->values[i].second);
    }
    setLength(answer);
    return {kResultAccepted, false};
}

// An empty range passes, which is what a sale without check digits needs.
bool allDigits(const uint8_t *b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (b[i] < '0' || b[i] > '9') return false;
    return true;
}

// product 0 | value 4 | 100 8 | 10 12 | phone 14..23 | d 24 | digits 26 | network, carrier
Outcome onlineSale(HostStore &store, const TopUpRequest &r, Bytes &answer) {
    const Bytes &b = r.body;
    auto invalid = [&] {
        answer = resultOnly(r.header, kResultInvalid);
        return Outcome{kResultInvalid, false};
    };
    constexpr size_t kPhone = 14, kPhoneLength = 10, kDigitCount = 24, kDigits = 26, kWithoutDigits = 30;
    // Must come before the digit count is read from bytes 24 and 25.
    if (b.size() < kWithoutDigits) return invalid();
    const size_t d = getU16(&b[kDigitCount]);
    // The exact size bounds the reads that follow. With two check digits the body is 32 bytes, the
    // network stands at 28 and the carrier at 30.
    if (b.size() != kWithoutDigits + d || getU16(&b[12]) != kPhoneLength) return invalid();
    const uint32_t product = getU32(&b[0]), value = getU32(&b[4]);
    const uint16_t network = getU16(&b[kDigits + d]), carrier = getU16(&b[kDigits + d + 2]);
    if (!allDigits(&b[kPhone], kPhoneLength) || !allDigits(&b[kDigits], d)) return invalid();
    const std::string phone(b.begin() + kPhone, b.begin() + kPhone + kPhoneLength);
    // Relies on the digit check above: "11" gives 1 x 10 + 1 = 11, and the result stays within 0
    // to 99.
    const uint8_t area = uint8_t((phone[0] - '0') * 10 + (phone[1] - '0'));

    sqlite3 *db = store.database();
    std::optional<Carrier> found;
    std::optional<AreaOffer> offer;
    if (!findCarrier(db, network, carrier, found) || !findOffer(db, network, carrier, area, offer))
        return {kResultUnexpected, true};
    // The product in the request must be the one the catalogue gives this carrier, otherwise the
    // request counts as malformed and gets no text.
    if (!found || found->product != product) return invalid();
    if (!offer) {
        answer = refused(r.header, "DDD NAO ATENDIDO PELA OPERADORA");
        return {kResultTopUpRefused, false};
    }
    // The catalogue holds how many digits a carrier asks for, so it is the count that is compared.
    // In the sample CLARO asks for two, and a request with none is refused.
    if (d != offer->checkDigits) {
        answer = refused(r.header, "DIGITO VERIFICADOR INVALIDO");
        return {kResultTopUpRefused, false};
    }
    uint32_t fee = 0;
    bool offered = false;
    // The loop runs to the end, so if a value is listed twice the fee of the last row read
    // applies.
    for (const auto &[listed, listedFee] : offer->values) {
        if (listed == value) offered = true, fee = listedFee;
    }
    // A value passes if it is listed or falls within the free range, both ends included. For VIVO
    // in area 11, 4500 is not listed but lies between 1000 and 15000, so it is sold with a fee of
    // 0; 500 is refused.
    if (!offered && !(offer->maximum != 0 && value >= offer->minimum && value <= offer->maximum)) {
        answer = refused(r.header, "VALOR NAO PERMITIDO");
        return {kResultTopUpRefused, false};
    }
    std::string text = receiptHead(r, "RECARGA ONLINE") + found->name + "\n";
    // Splits the ten digits as 2, 4 and 4: 1123456789 prints as (11) 2345-6789.
    text += "TELEFONE (" + phone.substr(0, 2) + ") " + phone.substr(2, 4) + "-" + phone.substr(6) + "\n";
    text += "VALOR " + money(value) + "\nTARIFA " + money(fee) + "\nTOTAL " + money(value + fee) + "\n";
    answer = textAnswer(r.header, kHostTextOffset, text);
    // The ledger amount leaves out the fee, which appears only on the receipt. The phone number is
    // the row's reference.
    return recordSale(store, r, product, value, phone);
}

}  // namespace

// These must stay the same types that the switch in answerTopUp handles; one accepted here alone
// would be answered as invalid.
bool isTopUpType(uint8_t type) {
    return type == kFixedTopUp || type == kOnlineTopUp || type == kCarrierQuery || type == kTopUpValuesQuery;
}

uint8_t answerTopUp(HostStore &store, const TopUpRequest &request, Bytes &answer, bool &storeFailed) {
    if (!prepareCatalogue(store.database())) {
        storeFailed = true;
        return kResultUnexpected;
    }
    Outcome outcome{kResultInvalid, false};
    switch (request.header.type) {
    case kFixedTopUp:
        outcome = fixedSale(store, request, answer);
        break;
    case kCarrierQuery:
        outcome = carrierList(store.database(), request, answer);
        break;
    case kTopUpValuesQuery:
        outcome = valueList(store.database(), request, answer);
        break;
    case kOnlineTopUp:
        outcome = onlineSale(store, request, answer);
        break;
    default:
        answer = resultOnly(request.header, kResultInvalid);
    }
    // The flag is only raised, never cleared, so the caller has to pass it in as false.
    storeFailed = storeFailed || outcome.storeFailed;
    return outcome.code;
}

// True also covers having nothing to do: no sale, another type or another code. A fixed-value sale
// is therefore left as it is even when confirmed with 91.
bool reverseNotPrinted(HostStore &store, const std::optional<SaleRecord> &sale, const std::string &at) {
    if (!sale || sale->type != kOnlineTopUp || sale->code != kNotPrintedCode) return true;
    return store.setSaleState(sale->id, kSaleReversed, at);
}

}  // namespace vmx::hostemu
