// The emulated host's benefit-card loads (type 25) and log uploads (type 4), kept in its own tables.

#include "host_benefit.h"

#include "sqlite_query.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace vmx::hostemu {

namespace {

constexpr size_t kLoadBodySize = 24;
constexpr size_t kLoadFieldSize = 16;
constexpr size_t kBlockHeaderSize = 6;
constexpr size_t kEntrySize = 50;
constexpr uint16_t kMostEntries = 25;
constexpr uint8_t kMasterEntry = 1;
constexpr size_t kEntryAmountAt = 32;
constexpr size_t kEntryCardAt = 14;

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS benefit_credits(card INTEGER PRIMARY KEY, pending INTEGER NOT NULL,"
    " last_reference INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS benefit_loads(id INTEGER PRIMARY KEY, at TEXT NOT NULL,"
    " terminal INTEGER NOT NULL, sequence INTEGER NOT NULL, card INTEGER NOT NULL,"
    " reference INTEGER NOT NULL, amount INTEGER NOT NULL, balance INTEGER NOT NULL,"
    " confirmed_result INTEGER, confirmed_at TEXT);"
    "CREATE INDEX IF NOT EXISTS benefit_loads_by_card ON benefit_loads(card);"
    "CREATE TABLE IF NOT EXISTS benefit_log_blocks(id INTEGER PRIMARY KEY, at TEXT NOT NULL,"
    " terminal INTEGER NOT NULL, sequence INTEGER NOT NULL, block INTEGER NOT NULL,"
    " blocks INTEGER NOT NULL, entries INTEGER NOT NULL, master INTEGER NOT NULL,"
    " payload BLOB NOT NULL, confirmed_result INTEGER);"
    "CREATE INDEX IF NOT EXISTS benefit_log_blocks_by_upload ON benefit_log_blocks(terminal, sequence);"
    "CREATE TABLE IF NOT EXISTS benefit_log_records(id INTEGER PRIMARY KEY, at TEXT NOT NULL,"
    " terminal INTEGER NOT NULL, sequence INTEGER NOT NULL, card INTEGER NOT NULL, record BLOB NOT NULL,"
    " occurrence INTEGER NOT NULL, UNIQUE(card, record, occurrence));";

// Creates only what is missing, so the public functions can run it first on each call.
bool prepareTables(sqlite3 *db) {
    return sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Least significant byte first: E8 03 is 1000.
uint16_t le16(const uint8_t *bytes) {
    return uint16_t(bytes[0] | bytes[1] << 8);
}

std::string money(uint64_t centavos) {
    // Room enough for any 64-bit amount: at most 18 digits before the comma. 123456 becomes "R$
    // 1234,56".
    char text[32];
    std::snprintf(text, sizeof text, "R$ %llu,%02u", static_cast<unsigned long long>(centavos / 100),
                  unsigned(centavos % 100));
    return text;
}

// An amount of 0 means there is nothing to load.
struct Grant {
    uint16_t reference = 0;
    uint32_t amount = 0;
};

// The grant still open for a card: its latest with an amount, unless that
// was confirmed with 0.
bool openGrant(sqlite3 *db, uint32_t card, std::optional<Grant> &grant) {
    Query q(db, "SELECT reference, amount, confirmed_result FROM benefit_loads WHERE card = ?1 AND amount > 0"
                " ORDER BY id DESC LIMIT 1");
    q.bind(1, card);
    grant.reset();
    // A null result is a grant not confirmed yet and a non-zero one a load that failed; both stay
    // open. Finding no row is no error: grant stays empty and the return value speaks for the
    // query alone.
    if (q.row() && (q.isNull(2) || q.integer(2) != 0))
        grant = Grant{uint16_t(q.integer(0)), uint32_t(q.integer(1))};
    return q.ok();
}

// The credit is consumed and the grant's reference kept as the last one.
bool consumeCredit(sqlite3 *db, uint32_t card, uint16_t reference) {
    // The two-argument max keeps last_reference from going back when an older grant is settled
    // late, so its number is not given out again.
    Query q(
        db,
        "UPDATE benefit_credits SET pending = 0, last_reference = max(last_reference, ?2) WHERE card = ?1");
    return q.bind(1, card).bind(2, reference).run();
}

// Settles or repeats an open grant first and looks at the pending credit only when none is left.
// On a database failure storeFailed is set and answer is not filled.
uint8_t answerLoad(sqlite3 *db, const BenefitRequest &r, Bytes &answer, bool &storeFailed) {
    // The fixed offsets read below end at byte 20, inside the 24 required here.
    if (r.body.size() < kLoadBodySize) {
        answer = resultOnly(r.header, kResultInvalid);
        return kResultInvalid;
    }
    const uint32_t card = getU32(r.body.data());
    const uint32_t balance = getU32(r.body.data() + 6);
    const uint16_t cardReference = le16(r.body.data() + 18);
    auto failed = [&] {
        storeFailed = true;
        return kResultUnexpected;
    };

    std::optional<Grant> open;
    if (!openGrant(db, card, open)) return failed();
    // With grant 8 open, a card reporting reference 8 has taken the load, while one reporting 7
    // has not and gets grant 8 again.
    if (open && open->reference <= cardReference) {
        // The card holds the load already: only its confirmation was lost.
        if (!consumeCredit(db, card, open->reference)) return failed();
        // IS NOT 0 also matches null, which <> 0 would not. A repeated grant has one row for each
        // request, and all of them are settled here.
        Query settle(db, "UPDATE benefit_loads SET confirmed_result = 0, confirmed_at = ?3"
                         " WHERE card = ?1 AND reference = ?2 AND confirmed_result IS NOT 0");
        if (!settle.bind(1, card).bind(2, open->reference).bind(3, r.stamp).run()) return failed();
        open.reset();
    }
    // With nothing to load, the answer carries the card's own reference and amount 0.
    Grant grant{cardReference, 0};
    if (open) {
        grant = *open;
    } else {
        Query credit(db, "SELECT pending, last_reference FROM benefit_credits WHERE card = ?1");
        credit.bind(1, card);
        if (credit.row() && credit.integer(0) > 0) {
            // One above both the host's and the card's last reference: 5 and 7 give 8. The 64-bit
            // type lets 65535 + 1 show as 65536, beyond the 16-bit field, and then no grant is
            // made.
            const int64_t next = std::max<int64_t>(credit.integer(1), cardReference) + 1;
            if (next <= 0xFFFF) grant = Grant{uint16_t(next), uint32_t(credit.integer(0))};
        }
        if (!credit.ok()) return failed();
    }

    // Written before the answer is built, so a grant is never sent without its row. The pending
    // credit stays as it is until the load is known to have succeeded.
    Query row(db, "INSERT INTO benefit_loads(at, terminal, sequence, card, reference, amount, balance)"
                  " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    row.bind(1, r.stamp).bind(2, r.header.terminal).bind(3, r.header.sequence).bind(4, card);
    row.bind(5, grant.reference).bind(6, grant.amount).bind(7, balance);
    if (!row.run()) return failed();

    answer = resultOnly(r.header, kResultAccepted);
    // The reference goes low byte first, followed by room for the amount, which must exist before
    // putU32 writes at offset 16.
    const uint8_t data[6] = {uint8_t(grant.reference), uint8_t(grant.reference >> 8), 0, 0, 0, 0};
    answer.insert(answer.end(), data, data + sizeof data);
    putU32(answer.data() + 16, grant.amount);
    answer.insert(answer.end(), kLoadFieldSize, 0);
    setLength(answer);
    return kResultAccepted;
}

// The receipt of a master upload: its entries and the sum of their amounts,
// over every block of it stored.
bool masterReceipt(sqlite3 *db, const Header &h, std::string &text) {
    Query q(db,
            "SELECT payload FROM benefit_log_blocks WHERE terminal = ?1 AND sequence = ?2 AND master = 1");
    q.bind(1, h.terminal).bind(2, h.sequence);
    uint64_t records = 0, total = 0;
    while (q.row()) {
        const Bytes payload = q.blob(0);
        // Steps through whole entries; a remainder shorter than 50 bytes would be left out.
        for (size_t at = 0; at + kEntrySize <= payload.size(); at += kEntrySize) {
            const uint8_t *amount = payload.data() + at + kEntryAmountAt;
            // The amount takes three bytes, least significant first: E8 03 00 adds 1000 centavos,
            // or R$ 10,00.
            total += uint32_t(amount[0] | amount[1] << 8 | amount[2] << 16);
            ++records;
        }
    }
    text = "DESCARGA MESTRE\nREGISTROS: " + std::to_string(records) + "\nTOTAL " + money(total);
    return q.ok();
}

// A user entry's bytes that come from the card's record and its holder
// record (the card number at 14-17): the entry with the bytes the terminal
// adds (the access code, the certificate byte) and those it leaves unset
// cleared.
Bytes recordIdentity(const uint8_t *entry) {
    Bytes identity(entry, entry + kEntrySize);
    for (size_t at : {4, 5, 20, 21, 22, 23, 24, 27, 35}) identity[at] = 0;
    return identity;
}

// Each user card record is taken once, however often it is uploaded (a load
// that failed after an accepted upload sends the same records again): by
// its card number and identity, the n-th of equal records in an upload being
// the same record as the n-th of an earlier one.
bool takeUserRecords(sqlite3 *db, const BenefitRequest &r, const uint8_t *entries, uint16_t count) {
    std::vector<Bytes> seen;
    for (uint16_t e = 0; e < count; ++e) {
        const uint8_t *entry = entries + size_t(e) * kEntrySize;
        const Bytes identity = recordIdentity(entry);
        const auto occurrence = std::count(seen.begin(), seen.end(), identity);
        seen.push_back(identity);
        Query take(db, "INSERT OR IGNORE INTO benefit_log_records(at, terminal, sequence, card, record,"
                       " occurrence) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
        take.bind(1, r.stamp).bind(2, r.header.terminal).bind(3, r.header.sequence);
        take.bind(4, getU32(entry + kEntryCardAt)).bind(5, identity).bind(6, int64_t(occurrence));
        if (!take.run()) return false;
    }
    return true;
}

uint8_t storeBlock(sqlite3 *db, const BenefitRequest &r, Bytes &answer, bool &storeFailed) {
    const Bytes &body = r.body;
    auto refuse = [&] {
        answer = resultOnly(r.header, kResultInvalid);
        return kResultInvalid;
    };
    if (body.size() < kBlockHeaderSize) return refuse();
    const uint16_t block = le16(body.data()), blocks = le16(body.data() + 2), entries = le16(body.data() + 4);
    if (entries == 0 || entries > kMostEntries || body.size() != kBlockHeaderSize + entries * kEntrySize ||
        block == 0 || blocks == 0 || block > blocks)
        return refuse();
    const bool master = body[kBlockHeaderSize] == kMasterEntry;

    Query row(
        db, "INSERT INTO benefit_log_blocks(at, terminal, sequence, block, blocks, entries, master, payload)"
            " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    row.bind(1, r.stamp).bind(2, r.header.terminal).bind(3, r.header.sequence).bind(4, block).bind(5, blocks);
    row.bind(6, entries).bind(7, master ? 1 : 0).bind(8, Bytes(body.begin() + kBlockHeaderSize, body.end()));
    if (!row.run() || (!master && !takeUserRecords(db, r, body.data() + kBlockHeaderSize, entries))) {
        storeFailed = true;
        return kResultUnexpected;
    }
    if (!master || block != blocks) {
        answer = resultOnly(r.header, kResultAccepted);
        return kResultAccepted;
    }
    std::string receipt;
    if (!masterReceipt(db, r.header, receipt)) {
        storeFailed = true;
        return kResultUnexpected;
    }
    answer = textAnswer(r.header, kBenefitReceiptOffset, receipt);
    return kResultAccepted;
}

}  // namespace

// Any type other than kBenefitTransaction is taken as a log block, so the caller must pass only
// these two. storeFailed is set on failure but never cleared, so it must start as false.
uint8_t answerBenefit(HostStore &store, const BenefitRequest &request, Bytes &answer, bool &storeFailed) {
    if (!prepareTables(store.database())) {
        storeFailed = true;
        return kResultUnexpected;
    }
    return request.header.type == kBenefitTransaction
               ? answerLoad(store.database(), request, answer, storeFailed)
               : storeBlock(store.database(), request, answer, storeFailed);
}

// Matches by terminal and sequence, so the confirmation must carry the sequence of the request it
// confirms. False means that the database failed.
bool confirmBenefit(HostStore &store, const Header &confirmation, uint8_t confirmedType, uint8_t result,
                    const std::string &at) {
    sqlite3 *db = store.database();
    if (!prepareTables(db)) return false;
    const uint32_t terminal = confirmation.terminal, sequence = confirmation.sequence;
    // The block confirmed: the latest of the upload (type 25), or the
    // upload's failure (type 4, result 23) marked on its last block.
    Query block(db, "UPDATE benefit_log_blocks SET confirmed_result = ?3 WHERE id = (SELECT max(id) FROM"
                    " benefit_log_blocks WHERE terminal = ?1 AND sequence = ?2)");
    // With no such block stored, max(id) is null, no row is changed and the statement still
    // succeeds.
    if (!block.bind(1, terminal).bind(2, sequence).bind(3, result).run()) return false;
    if (confirmedType != kBenefitTransaction) return true;

    Query load(db,
               "SELECT id, card, reference, amount FROM benefit_loads WHERE terminal = ?1 AND sequence = ?2"
               " ORDER BY id DESC LIMIT 1");
    load.bind(1, terminal).bind(2, sequence);
    // A confirmation for an unknown load is accepted; only a failed query gives false.
    if (!load.row()) return load.ok();
    const int64_t id = load.integer(0);
    const uint32_t card = uint32_t(load.integer(1)), amount = uint32_t(load.integer(3));
    const uint16_t reference = uint16_t(load.integer(2));
    Query settle(db, "UPDATE benefit_loads SET confirmed_result = ?2, confirmed_at = ?3 WHERE id = ?1");
    if (!settle.bind(1, id).bind(2, result).bind(3, at).run()) return false;
    // Just a result of 0 for a real amount consumes the credit. After any other result the grant
    // stays open and the card's next request gets it again.
    return result != 0 || amount == 0 || consumeCredit(db, card, reference);
}

// Replacing an amount keeps the card's last_reference, so later grants go on counting from it. An
// open grant is still offered before the new amount.
bool setBenefitCredit(HostStore &store, uint32_t card, uint32_t centavos, bool onlyNew, bool &created) {
    sqlite3 *db = store.database();
    created = false;
    if (!prepareTables(db)) return false;
    Query q(db, onlyNew ? "INSERT OR IGNORE INTO benefit_credits(card, pending) VALUES(?1, ?2)"
                        : "INSERT INTO benefit_credits(card, pending) VALUES(?1, ?2)"
                          " ON CONFLICT(card) DO UPDATE SET pending = excluded.pending");
    if (!q.bind(1, card).bind(2, centavos).run()) return false;
    // INSERT OR IGNORE changes no row when the card already has one, so with onlyNew this tells a
    // new card from a known one.
    created = sqlite3_changes(db) > 0;
    return true;
}

}  // namespace vmx::hostemu
