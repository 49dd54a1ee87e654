// The emulated host's SQLite store: terminals, operators, logins and the record of transactions.

#include "host_store.h"
#include "host_wire.h"

#include <sqlite3.h>

namespace vmx::hostemu {

namespace {

// One prepared statement with its bound values; a failed prepare or bind
// makes every later step fail, so callers test only the step.
class Statement {
public:
    // The length -1 makes SQLite read the text up to its terminator. After a failed prepare
    // statement_ stays null and ok_ false, which the other methods build on.
    Statement(sqlite3 *db, const char *sql) {
        ok_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) == SQLITE_OK;
    }
    ~Statement() {
        // Finalizing null does nothing, so a failed prepare needs no test here. It also ends a
        // SELECT left after its first row, as the lookups below do.
        sqlite3_finalize(statement_);
    }
    // Two copies would finalize the same handle twice.
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // Indexes count from 1, like the ?1 in the SQL. After one failure the later binds are skipped
    // and ok_ stays false, so a chain of calls can go unchecked up to the step.
    Statement &bind(int index, int64_t value) {
        ok_ = ok_ && sqlite3_bind_int64(statement_, index, value) == SQLITE_OK;
        return *this;
    }
    Statement &bind(int index, const std::string &text) {
        // SQLITE_TRANSIENT has SQLite copy the text at once, so a temporary string, as in
        // settleSale, may be gone before the step.
        ok_ = ok_ && sqlite3_bind_text(statement_, index, text.c_str(), int(text.size()), SQLITE_TRANSIENT) ==
                         SQLITE_OK;
        return *this;
    }
    // An empty optional becomes SQL NULL; a value is widened and goes to the integer overload. The
    // day queries rely on the NULL to switch off their operator filter.
    template <typename T> Statement &bind(int index, const std::optional<T> &value) {
        if (value) return bind(index, int64_t(*value));
        ok_ = ok_ && sqlite3_bind_null(statement_, index) == SQLITE_OK;
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE, or an error code.
    int step() {
        return ok_ ? sqlite3_step(statement_) : SQLITE_ERROR;
    }
    // For statements that give no rows: a SELECT that finds one returns SQLITE_ROW and would count
    // as failed here.
    bool run() {
        return step() == SQLITE_DONE;
    }

    // Columns count from 0, unlike the bind indexes, and hold values only after a step that
    // returned SQLITE_ROW. NULL reads as 0, so ask isNull first where a column may be empty.
    int64_t integer(int column) {
        return sqlite3_column_int64(statement_, column);
    }
    bool isNull(int column) {
        return sqlite3_column_type(statement_, column) == SQLITE_NULL;
    }
    // Copies the text, since SQLite's own buffer lasts only until the next step or finalize. NULL
    // becomes an empty string.
    std::string text(int column) {
        const unsigned char *t = sqlite3_column_text(statement_, column);
        return t ? std::string(reinterpret_cast<const char *>(t)) : std::string();
    }

private:
    sqlite3_stmt *statement_ = nullptr;
    bool ok_ = false;
};

// Runs on each open and leaves existing tables as they are, so a column added here does not reach
// a database already on disk. In transactions, operator is the operator's code and op the
// operation byte. The primary key of confirmations is what lets takeConfirmation tell a first
// confirmation from a repeated one.
constexpr const char *kSchema =
    "CREATE TABLE IF NOT EXISTS settings("
    "  name TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS terminals("
    "  code INTEGER PRIMARY KEY, last_sequence INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS operators("
    "  code INTEGER PRIMARY KEY CHECK (code BETWEEN 1 AND 999999),"
    "  password_hash TEXT NOT NULL,"
    "  failed_logins INTEGER NOT NULL DEFAULT 0,"
    "  locked INTEGER NOT NULL DEFAULT 0,"
    "  cancelled INTEGER NOT NULL DEFAULT 0,"
    "  created_at TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sessions("
    "  terminal INTEGER PRIMARY KEY REFERENCES terminals(code),"
    "  operator INTEGER NOT NULL REFERENCES operators(code),"
    "  since TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS transactions("
    "  id INTEGER PRIMARY KEY,"
    "  at TEXT NOT NULL,"
    "  terminal INTEGER NOT NULL,"
    "  operator INTEGER,"
    "  type INTEGER NOT NULL,"
    "  op INTEGER,"
    "  result INTEGER NOT NULL,"
    "  sequence INTEGER NOT NULL,"
    "  confirmed_result INTEGER,"
    "  confirmed_at TEXT);"
    "CREATE INDEX IF NOT EXISTS transactions_by_day ON transactions(terminal, at);"
    "CREATE INDEX IF NOT EXISTS transactions_by_sequence ON transactions(terminal, sequence, type);"
    "CREATE TABLE IF NOT EXISTS sales("
    "  id INTEGER PRIMARY KEY,"
    "  at TEXT NOT NULL,"
    "  terminal INTEGER NOT NULL,"
    "  operator INTEGER,"
    "  type INTEGER NOT NULL,"
    "  sequence INTEGER NOT NULL,"
    "  product INTEGER NOT NULL,"
    "  amount INTEGER NOT NULL,"
    "  reference TEXT NOT NULL,"
    "  state TEXT NOT NULL,"
    "  code INTEGER,"
    "  settled_at TEXT);"
    "CREATE INDEX IF NOT EXISTS sales_by_day ON sales(terminal, at);"
    "CREATE TABLE IF NOT EXISTS confirmations("
    "  transaction_id INTEGER NOT NULL REFERENCES transactions(id),"
    "  confirmed_type INTEGER NOT NULL,"
    "  result INTEGER NOT NULL,"
    "  at TEXT NOT NULL,"
    "  PRIMARY KEY (transaction_id, confirmed_type));"
    "CREATE INDEX IF NOT EXISTS sales_by_sequence ON sales(terminal, sequence, type);";

// saleFrom reads these by position, 0 to 10: change the order in both together.
constexpr const char *kSaleColumns =
    "id, at, terminal, operator, type, sequence, product, amount, reference, state, code";

// Expects s to stand on a row selected with kSaleColumns. Operator and code are the nullable ones,
// left empty rather than read as 0, since code 0 means a sale that was done.
SaleRecord saleFrom(Statement &s) {
    SaleRecord row;
    row.id = s.integer(0);
    row.at = s.text(1);
    row.terminal = uint32_t(s.integer(2));
    if (!s.isNull(3)) row.op = uint32_t(s.integer(3));
    row.type = uint8_t(s.integer(4));
    row.sequence = uint32_t(s.integer(5));
    row.product = uint32_t(s.integer(6));
    row.amount = uint32_t(s.integer(7));
    row.reference = s.text(8);
    row.state = s.text(9);
    if (!s.isNull(10)) row.code = uint8_t(s.integer(10));
    return row;
}

// Expects s to stand on a row selected with kTransactionColumns. The null tests keep "no operator"
// and "not confirmed yet" apart from a real 0.
TransactionRecord rowFrom(Statement &s) {
    TransactionRecord r;
    r.id = s.integer(0);
    r.at = s.text(1);
    r.terminal = uint32_t(s.integer(2));
    if (!s.isNull(3)) r.op = uint32_t(s.integer(3));
    r.type = uint8_t(s.integer(4));
    if (!s.isNull(5)) r.operation = uint8_t(s.integer(5));
    r.result = uint8_t(s.integer(6));
    r.sequence = uint32_t(s.integer(7));
    if (!s.isNull(8)) r.confirmedResult = uint8_t(s.integer(8));
    return r;
}

// A step that went through, with or without a row.
bool stepped(int rc) {
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

// The order is the one rowFrom reads by number, 0 to 8.
constexpr const char *kTransactionColumns =
    "id, at, terminal, operator, type, op, result, sequence, confirmed_result";

}  // namespace

HostStore::~HostStore() {
    sqlite3_close(db_);
}

// Call it before the other database methods, which work on the db_ it sets. When the schema fails
// the connection stays open, and the destructor closes it.
bool HostStore::open(const std::string &path, std::string *error) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // SQLite may give back a handle even when opening fails: its message must be read before
        // the close, and it has to be closed all the same. A null handle means there was no memory
        // for one.
        if (error) *error = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    // Someone looking at the file with sqlite3 meanwhile only delays us.
    sqlite3_busy_timeout(db_, 2000);
    if (!exec("PRAGMA foreign_keys = ON;") || !exec(kSchema)) {
        if (error) *error = error_;
        return false;
    }
    return true;
}

std::string HostStore::lastError() const {
    return error_;
}

// Runs fixed SQL, several statements at a time if need be, without bound values. The message is
// allocated by SQLite and must be released with sqlite3_free, which accepts null.
bool HostStore::exec(const char *sql) {
    char *message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error_ = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return false;
}

// Keeps the database's word on why a statement failed.
bool HostStore::failure() {
    // sqlite3_errmsg speaks of the latest call on the connection, so this has to run right after
    // the failed one. In "return failure()" it does so before the local Statement is finalized.
    error_ = sqlite3_errmsg(db_);
    return false;
}

bool HostStore::begin() {
    // IMMEDIATE takes the write lock now, so another writer is met here, after up to two seconds
    // of waiting, and not halfway through the message. SQLite does not nest these: a second begin
    // before commit or rollback fails.
    return exec("BEGIN IMMEDIATE;");
}
bool HostStore::commit() {
    return exec("COMMIT;");
}
void HostStore::rollback() {
    // The result is dropped, but a rollback that fails replaces error_; read lastError first if
    // the earlier reason matters.
    exec("ROLLBACK;");
}

// Adding a terminal that is already there succeeds and keeps its last_sequence.
bool HostStore::addTerminal(uint32_t code) {
    Statement s(db_, "INSERT OR IGNORE INTO terminals(code) VALUES (?1)");
    if (!s.bind(1, int64_t(code)).run()) return failure();
    return true;
}

// As in the other lookups, the return value says whether the query worked and the answer comes in
// the reference. After a failure known is left as it was.
bool HostStore::terminalKnown(uint32_t code, bool &known) {
    Statement s(db_, "SELECT 1 FROM terminals WHERE code = ?1");
    const int rc = s.bind(1, int64_t(code)).step();
    if (!stepped(rc)) return failure();
    known = rc == SQLITE_ROW;
    return true;
}

// A terminal without a row gives 0, the same as one that has not used a sequence yet.
bool HostStore::lastSequence(uint32_t terminal, uint32_t &sequence) {
    Statement s(db_, "SELECT last_sequence FROM terminals WHERE code = ?1");
    const int rc = s.bind(1, int64_t(terminal)).step();
    if (!stepped(rc)) return failure();
    sequence = rc == SQLITE_ROW ? uint32_t(s.integer(0)) : 0;
    return true;
}

bool HostStore::noteSequence(uint32_t terminal, uint32_t sequence) {
    // The comparison keeps the number from going back: with 120 stored, 118 changes nothing and
    // 121 replaces it. Both calls return true, as does one for an unknown terminal.
    Statement s(db_, "UPDATE terminals SET last_sequence = ?2 WHERE code = ?1 AND last_sequence < ?2");
    if (!s.bind(1, int64_t(terminal)).bind(2, int64_t(sequence)).run()) return failure();
    return true;
}

bool HostStore::findOperator(uint32_t code, std::optional<OperatorRecord> &found) {
    Statement s(
        db_, "SELECT code, password_hash, failed_logins, locked, cancelled FROM operators WHERE code = ?1");
    const int rc = s.bind(1, int64_t(code)).step();
    if (!stepped(rc)) return failure();
    // Cleared only after the query worked. Locked and cancelled operators are found too, so the
    // caller must test those flags.
    found.reset();
    if (rc == SQLITE_ROW) {
        OperatorRecord o;
        o.code = uint32_t(s.integer(0));
        o.passwordHash = s.text(1);
        o.failedLogins = int(s.integer(2));
        o.locked = s.integer(3) != 0;
        o.cancelled = s.integer(4) != 0;
        found = o;
    }
    return true;
}

// Cancelled operators count as well, since their rows stay.
bool HostStore::anyOperator(bool &any) {
    Statement s(db_, "SELECT 1 FROM operators LIMIT 1");
    const int rc = s.step();
    if (!stepped(rc)) return failure();
    any = rc == SQLITE_ROW;
    return true;
}

bool HostStore::createOperator(const std::string &passwordHash, const std::string &at, uint32_t &code) {
    // The next code after the highest ever given: a cancelled operator's
    // code is never handed to someone else.
    Statement next(db_, "SELECT COALESCE(MAX(code), 0) + 1 FROM operators");
    // MAX over an empty table is NULL, which COALESCE turns into 0, so the first code is 1. With 7
    // as the highest code the next is 8, even if 3 was cancelled.
    if (next.step() != SQLITE_ROW) return failure();
    const int64_t candidate = next.integer(0);
    // The table's CHECK would refuse 1000000 anyway; testing first gives a clear message in place
    // of SQLite's.
    if (candidate > 999999) {
        error_ = "every operator code is taken";
        return false;
    }
    Statement s(db_, "INSERT INTO operators(code, password_hash, created_at) VALUES (?1, ?2, ?3)");
    // If another connection takes the same code after the MAX was read, the primary key makes this
    // insert fail rather than overwrite that operator.
    if (!s.bind(1, candidate).bind(2, passwordHash).bind(3, at).run()) return failure();
    code = uint32_t(candidate);
    return true;
}

bool HostStore::createOperatorWithCode(uint32_t code, const std::string &passwordHash, const std::string &at,
                                       bool &created) {
    Statement s(db_, "INSERT OR IGNORE INTO operators(code, password_hash, created_at) VALUES (?1, ?2, ?3)");
    if (!s.bind(1, int64_t(code)).bind(2, passwordHash).bind(3, at).run()) return failure();
    // One change means the row went in, zero that it was ignored. OR IGNORE also passes over a
    // code outside the table's CHECK, such as 0: created is then false though the call returns
    // true.
    created = sqlite3_changes(db_) == 1;
    return true;
}

// Changes the hash alone: failed logins and the lock stay until setLoginState. An unknown code
// updates no row and still returns true.
bool HostStore::setPassword(uint32_t code, const std::string &passwordHash) {
    Statement s(db_, "UPDATE operators SET password_hash = ?2 WHERE code = ?1");
    if (!s.bind(1, int64_t(code)).bind(2, passwordHash).run()) return failure();
    return true;
}

// Writes the count as given and does not add to it, so the caller works out the new one from
// findOperator. Passing 0 and false clears both.
bool HostStore::setLoginState(uint32_t code, int failedLogins, bool locked) {
    Statement s(db_, "UPDATE operators SET failed_logins = ?2, locked = ?3 WHERE code = ?1");
    if (!s.bind(1, int64_t(code)).bind(2, int64_t(failedLogins)).bind(3, int64_t(locked)).run())
        return failure();
    return true;
}

// The row has to stay: createOperator counts on it to keep the code from being given again. Open
// sessions are not touched; endSessionsOf removes them.
bool HostStore::cancelOperator(uint32_t code) {
    Statement s(db_, "UPDATE operators SET cancelled = 1 WHERE code = ?1");
    if (!s.bind(1, int64_t(code)).run()) return failure();
    return true;
}

bool HostStore::masterHash(std::string &hash) {
    Statement s(db_, "SELECT value FROM settings WHERE name = 'master_password_hash'");
    const int rc = s.step();
    if (!stepped(rc)) return failure();
    hash = rc == SQLITE_ROW ? s.text(0) : std::string();
    return true;
}

bool HostStore::setMasterHash(const std::string &hash) {
    Statement s(db_, "INSERT OR REPLACE INTO settings(name, value) VALUES ('master_password_hash', ?1)");
    if (!s.bind(1, hash).run()) return failure();
    return true;
}

bool HostStore::sessionOf(uint32_t terminal, std::optional<uint32_t> &op) {
    Statement s(db_, "SELECT operator FROM sessions WHERE terminal = ?1");
    const int rc = s.bind(1, int64_t(terminal)).step();
    if (!stepped(rc)) return failure();
    op.reset();
    if (rc == SQLITE_ROW) op = uint32_t(s.integer(0));
    return true;
}

// The terminal is the primary key, so a login replaces whoever was there. The foreign keys make it
// fail for a terminal or operator without a row.
bool HostStore::startSession(uint32_t terminal, uint32_t op, const std::string &at) {
    Statement s(db_, "INSERT OR REPLACE INTO sessions(terminal, operator, since) VALUES (?1, ?2, ?3)");
    if (!s.bind(1, int64_t(terminal)).bind(2, int64_t(op)).bind(3, at).run()) return failure();
    return true;
}

bool HostStore::endSession(uint32_t terminal) {
    Statement s(db_, "DELETE FROM sessions WHERE terminal = ?1");
    if (!s.bind(1, int64_t(terminal)).run()) return failure();
    return true;
}

// One operator may be logged in on several terminals, as sessions are unique by terminal only;
// this ends them all.
bool HostStore::endSessionsOf(uint32_t op) {
    Statement s(db_, "DELETE FROM sessions WHERE operator = ?1");
    if (!s.bind(1, int64_t(op)).run()) return failure();
    return true;
}

// The id and confirmedResult in r are not written: SQLite assigns the id, and the confirmation
// stays NULL until takeConfirmation.
bool HostStore::record(const TransactionRecord &r, int64_t &id) {
    Statement s(db_, "INSERT INTO transactions(at, terminal, operator, type, op, result, sequence) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (!s.bind(1, r.at)
             .bind(2, int64_t(r.terminal))
             .bind(3, r.op)
             .bind(4, int64_t(r.type))
             .bind(5, r.operation)
             .bind(6, int64_t(r.result))
             .bind(7, int64_t(r.sequence))
             .run())
        return failure();
    // This is the connection's latest insert, so it must be read before another one runs.
    id = sqlite3_last_insert_rowid(db_);
    return true;
}

bool HostStore::latestTransaction(uint32_t terminal, uint32_t sequence, uint8_t type,
                                  std::optional<TransactionRecord> &found) {
    found.reset();
    // A sequence can be recorded more than once for the same type; the highest id is the last one
    // written.
    const std::string query = std::string("SELECT ") + kTransactionColumns +
                              " FROM transactions WHERE terminal = ?1 AND sequence = ?2 AND type = ?3"
                              " ORDER BY id DESC LIMIT 1";
    Statement s(db_, query.c_str());
    const int rc = s.bind(1, int64_t(terminal)).bind(2, int64_t(sequence)).bind(3, int64_t(type)).step();
    if (!stepped(rc)) return failure();
    if (rc == SQLITE_ROW) found = rowFrom(s);
    return true;
}

bool HostStore::takeConfirmation(int64_t transaction, uint8_t confirmedType, uint8_t result,
                                 const std::string &at, bool &first) {
    Statement taken(db_, "INSERT OR IGNORE INTO confirmations(transaction_id, confirmed_type, result, at)"
                         " VALUES (?1, ?2, ?3, ?4)");
    // OR IGNORE covers a repeated key but not the foreign key, so an id without a transaction
    // fails here instead of passing for a repeat.
    if (!taken.bind(1, transaction)
             .bind(2, int64_t(confirmedType))
             .bind(3, int64_t(result))
             .bind(4, at)
             .run())
        return failure();
    first = sqlite3_changes(db_) == 1;
    // A repeat stops before the update: if type 52 was confirmed with 0 and comes again with 66,
    // the transaction keeps 0. Another confirmed type on the same transaction is a first of its
    // own and does replace confirmed_result. The insert and the update belong in one begin and
    // commit, or a failure between them would leave the confirmation taken but not shown.
    if (!first) return true;
    Statement u(db_, "UPDATE transactions SET confirmed_result = ?2, confirmed_at = ?3 WHERE id = ?1");
    if (!u.bind(1, transaction).bind(2, int64_t(result)).bind(3, at).run()) return failure();
    return true;
}

bool HostStore::transactionsBetween(uint32_t terminal, const std::string &firstDay,
                                    const std::string &lastDay, std::optional<uint32_t> op,
                                    std::vector<TransactionRecord> &rows) {
    // The first ten characters of at are the day, and in this form text order is date order.
    // "2007-03-15 23:59:59" therefore falls within a last day of "2007-03-15", where the whole
    // text would sort after it. A NULL ?4 lets every operator through, and the id settles rows of
    // the same second.
    const std::string query = std::string("SELECT ") + kTransactionColumns +
                              " FROM transactions WHERE terminal = ?1 AND substr(at, 1, 10) BETWEEN ?2 AND ?3"
                              " AND (?4 IS NULL OR operator = ?4) ORDER BY at, id";
    Statement s(db_, query.c_str());
    s.bind(1, int64_t(terminal)).bind(2, firstDay).bind(3, lastDay).bind(4, op);
    rows.clear();
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) rows.push_back(rowFrom(s));
    // The loop also ends on an error, so only SQLITE_DONE proves the list complete. After a
    // failure rows may hold a part of it.
    if (rc != SQLITE_DONE) return failure();
    return true;
}

// The state is left at the record's default, pending, which settleSale later looks for together
// with this terminal, sequence and type.
SaleRecord pendingSaleOf(const Header &request, std::optional<uint32_t> op, const std::string &at) {
    SaleRecord sale;
    sale.at = at;
    sale.terminal = request.terminal;
    sale.op = op;
    sale.type = request.type;
    sale.sequence = request.sequence;
    return sale;
}

// State and code are stored as they come in sale; its id is ignored and the new one is returned in
// id.
bool HostStore::recordSale(const SaleRecord &sale, int64_t &id) {
    Statement s(
        db_,
        "INSERT INTO sales(at, terminal, operator, type, sequence, product, amount, reference, state, code)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    s.bind(1, sale.at).bind(2, int64_t(sale.terminal)).bind(3, sale.op).bind(4, int64_t(sale.type));
    s.bind(5, int64_t(sale.sequence)).bind(6, int64_t(sale.product)).bind(7, int64_t(sale.amount));
    s.bind(8, sale.reference).bind(9, sale.state).bind(10, sale.code);
    if (!s.run()) return failure();
    id = sqlite3_last_insert_rowid(db_);
    return true;
}

bool HostStore::settleSale(uint32_t terminal, uint32_t sequence, uint8_t type, uint8_t code,
                           const char *state, const std::string &at, std::optional<SaleRecord> &found) {
    found.reset();
    const std::string query = std::string("SELECT ") + kSaleColumns +
                              " FROM sales WHERE terminal = ?1 AND sequence = ?2 AND type = ?3 AND state = ?4"
                              " ORDER BY id DESC LIMIT 1";
    Statement s(db_, query.c_str());
    const int rc = s.bind(1, int64_t(terminal))
                       .bind(2, int64_t(sequence))
                       .bind(3, int64_t(type))
                       .bind(4, std::string(kSalePending))
                       .step();
    if (!stepped(rc)) return failure();
    if (rc == SQLITE_DONE) return true;
    SaleRecord row = saleFrom(s);
    row.state = state;
    row.code = code;
    Statement u(db_, "UPDATE sales SET state = ?2, code = ?3, settled_at = ?4 WHERE id = ?1");
    if (!u.bind(1, row.id).bind(2, row.state).bind(3, int64_t(code)).bind(4, at).run()) return failure();
    found = row;
    return true;
}

// Neither the present state nor the new text is checked, so the caller decides which changes are
// allowed. settled_at takes the time of this change, and an unknown id still returns true.
bool HostStore::setSaleState(int64_t id, const std::string &state, const std::string &at) {
    Statement u(db_, "UPDATE sales SET state = ?2, settled_at = ?3 WHERE id = ?1");
    if (!u.bind(1, id).bind(2, state).bind(3, at).run()) return failure();
    return true;
}

bool HostStore::salesBetween(uint32_t terminal, const std::string &firstDay, const std::string &lastDay,
                             std::optional<uint32_t> op, std::vector<SaleRecord> &rows) {
    // Picks days and operator as transactionsBetween does. The oldest-first order matters to the
    // statement, which drops sales from the front when they do not fit.
    const std::string query = std::string("SELECT ") + kSaleColumns +
                              " FROM sales WHERE terminal = ?1 AND substr(at, 1, 10) BETWEEN ?2 AND ?3"
                              " AND (?4 IS NULL OR operator = ?4) ORDER BY at, id";
    Statement s(db_, query.c_str());
    s.bind(1, int64_t(terminal)).bind(2, firstDay).bind(3, lastDay).bind(4, op);
    rows.clear();
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) rows.push_back(saleFrom(s));
    if (rc != SQLITE_DONE) return failure();
    return true;
}

}  // namespace vmx::hostemu
