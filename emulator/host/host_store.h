// The host's state in SQLite: the terminals it knows, the operators with
// their salted password hashes and lock state, the master password's hash,
// who is logged in on which terminal, and a record of every transaction it
// handled. Every statement takes its values as bound parameters.
//
//   settings(name PRIMARY KEY, value)             master_password_hash
//   terminals(code PRIMARY KEY, last_sequence)
//   operators(code PRIMARY KEY, password_hash, failed_logins, locked,
//             cancelled, created_at)
//   sessions(terminal PRIMARY KEY, operator, since)
//   transactions(id, at, terminal, operator, type, op, result, sequence,
//                confirmed_result, confirmed_at)
//   sales(id, at, terminal, operator, type, sequence, product, amount,
//         reference, state, code, settled_at)
//   confirmations(transaction, confirmed_type, result, at)
//
// The sale ledger: every sale the host accepted, recorded as pending when it
// answers. The terminal's confirmation settles it: 0 marks it done, 66 (the
// terminal stopped in the middle of it and could not tell what came of it)
// marks it unknown, any other code (a card write that failed, a check of
// the answer that failed) marks it rolled back with that code, unless the
// code says the card holds the credit all the same (a transit write that
// failed after the value block: done) or may hold it (unknown). One whose
// confirmation never comes stays pending.
//
// A confirmation is taken once: the first one of a confirmed type for an
// exchange (the latest transaction of its type and sequence) is recorded in
// confirmations and acted on; a resent one, from a terminal that did not
// hear the answer or restarted, is answered and changes nothing.
//
// Times are the host clock's "YYYY-MM-DD HH:MM:SS". Not thread-safe: the
// server calls it under its own lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace vmx::hostemu {

struct OperatorRecord {
    uint32_t code = 0;
    std::string passwordHash;
    int failedLogins = 0;
    bool locked = false;
    bool cancelled = false;
};

struct TransactionRecord {
    int64_t id = 0;
    std::string at;
    uint32_t terminal = 0;
    std::optional<uint32_t> op;  // the operator it concerns, when any
    uint8_t type = 0;
    std::optional<uint8_t> operation;  // byte 0 of an operator body
    uint8_t result = 0;
    uint32_t sequence = 0;
    std::optional<uint8_t> confirmedResult;  // empty until confirmed
};

inline constexpr const char *kSalePending = "pending";
inline constexpr const char *kSaleDone = "done";
inline constexpr const char *kSaleRolledBack = "rolled back";
inline constexpr const char *kSaleReversed = "reversed";
inline constexpr const char *kSaleUnknown = "unknown";
// The confirmation code of a sale whose outcome the terminal could not know.
inline constexpr uint8_t kOutcomeUnknownCode = 66;

struct SaleRecord {
    int64_t id = 0;
    std::string at;
    uint32_t terminal = 0;
    std::optional<uint32_t> op;
    uint8_t type = 0;
    uint32_t sequence = 0;
    uint32_t product = 0;   // the sale's own product code (transit: the product key)
    uint32_t amount = 0;    // centavos
    std::string reference;  // what was sold to: a card serial, a phone, a plate
    std::string state = kSalePending;
    std::optional<uint8_t> code;  // the confirmation's code, once settled
};

// The state a sale's confirmation code gives it: 0 done, 66 unknown, any
// other rolled back. A transit sale's own codes are read apart
// (transitSettledState): some of them leave the credit on the card.
inline const char *settledState(uint8_t code) {
    return code == 0 ? kSaleDone : code == kOutcomeUnknownCode ? kSaleUnknown : kSaleRolledBack;
}

struct Header;

// The ledger row, pending, of the sale that the message with this header
// asks for, made by op at the time at; the caller adds what was sold
// (product, amount, reference).
SaleRecord pendingSaleOf(const Header &request, std::optional<uint32_t> op, const std::string &at);

class HostStore {
public:
    HostStore() = default;
    ~HostStore();
    HostStore(const HostStore &) = delete;
    HostStore &operator=(const HostStore &) = delete;

    // Opens (creating when missing) the database and its tables.
    bool open(const std::string &path, std::string *error);
    // The last failure's text, for the log.
    std::string lastError() const;

    // Groups the changes of one message: all or none reach the file.
    bool begin();
    bool commit();
    void rollback();

    bool addTerminal(uint32_t code);
    bool terminalKnown(uint32_t code, bool &known);
    bool lastSequence(uint32_t terminal, uint32_t &sequence);
    // Keeps the highest sequence a terminal has used.
    bool noteSequence(uint32_t terminal, uint32_t sequence);

    bool findOperator(uint32_t code, std::optional<OperatorRecord> &found);
    bool anyOperator(bool &any);
    // A new operator with the next free code.
    bool createOperator(const std::string &passwordHash, const std::string &at, uint32_t &code);
    // Adds an operator with a given code (the sample) unless it exists.
    bool createOperatorWithCode(uint32_t code, const std::string &passwordHash, const std::string &at,
                                bool &created);
    bool setPassword(uint32_t code, const std::string &passwordHash);
    bool setLoginState(uint32_t code, int failedLogins, bool locked);
    bool cancelOperator(uint32_t code);

    bool masterHash(std::string &hash);  // empty when none is set
    bool setMasterHash(const std::string &hash);

    bool sessionOf(uint32_t terminal, std::optional<uint32_t> &op);
    bool startSession(uint32_t terminal, uint32_t op, const std::string &at);
    bool endSession(uint32_t terminal);
    bool endSessionsOf(uint32_t op);

    bool record(const TransactionRecord &row, int64_t &id);
    // The latest transaction of this terminal, type and sequence; found
    // tells whether there was one.
    bool latestTransaction(uint32_t terminal, uint32_t sequence, uint8_t type,
                           std::optional<TransactionRecord> &found);
    // A confirmation of confirmedType for the transaction with this id:
    // first tells whether it is the first such (it is then recorded, and the
    // transaction takes its result), or one taken before.
    bool takeConfirmation(int64_t transaction, uint8_t confirmedType, uint8_t result, const std::string &at,
                          bool &first);
    // Transactions of a terminal between two days ("YYYY-MM-DD", inclusive),
    // of one operator when given, oldest first.
    bool transactionsBetween(uint32_t terminal, const std::string &firstDay, const std::string &lastDay,
                             std::optional<uint32_t> op, std::vector<TransactionRecord> &rows);

    // A new pending sale.
    bool recordSale(const SaleRecord &sale, int64_t &id);
    // The confirmation of a sale: the latest pending sale of this terminal,
    // type and sequence takes the code and the state given (settledState);
    // found tells whether there was one.
    bool settleSale(uint32_t terminal, uint32_t sequence, uint8_t type, uint8_t code, const char *state,
                    const std::string &at, std::optional<SaleRecord> &found);
    // Sets a sale's state (e.g. reversed), keeping its code.
    bool setSaleState(int64_t id, const std::string &state, const std::string &at);
    // Sales of a terminal between two days ("YYYY-MM-DD", inclusive), of one
    // operator when given, oldest first.
    bool salesBetween(uint32_t terminal, const std::string &firstDay, const std::string &lastDay,
                      std::optional<uint32_t> op, std::vector<SaleRecord> &rows);

    // The open database, for the tables of a part of the host that keeps
    // its own (the top-up catalogue).
    sqlite3 *database() {
        return db_;
    }

private:
    bool exec(const char *sql);
    bool failure();
    sqlite3 *db_ = nullptr;
    std::string error_;
};

}  // namespace vmx::hostemu
