// One prepared SQLite statement for the parts of the host that keep tables of
// their own: values are always bound, never written into the SQL. A failed
// prepare or bind makes every later step fail, so callers test the steps.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vmx::hostemu {

class Query {
public:
    Query(sqlite3 *db, const char *sql) {
        ok_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) == SQLITE_OK;
    }
    ~Query() {
        sqlite3_finalize(s_);
    }
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;
    Query &bind(int at, int64_t v) {
        ok_ = ok_ && sqlite3_bind_int64(s_, at, v) == SQLITE_OK;
        return *this;
    }
    Query &bind(int at, const std::string &text) {
        ok_ = ok_ && sqlite3_bind_text(s_, at, text.c_str(), int(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
        return *this;
    }
    Query &bind(int at, const std::vector<uint8_t> &bytes) {
        ok_ =
            ok_ && sqlite3_bind_blob(s_, at, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT) == SQLITE_OK;
        return *this;
    }
    // True with a row; ok() tells a finished query from a failed one.
    bool row() {
        if (!ok_) return false;
        const int rc = sqlite3_step(s_);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) ok_ = false;
        return rc == SQLITE_ROW;
    }
    // Runs a statement that returns no row.
    bool run() {
        row();
        return ok_;
    }
    bool ok() const {
        return ok_;
    }
    bool isNull(int column) const {
        return sqlite3_column_type(s_, column) == SQLITE_NULL;
    }
    int64_t integer(int column) const {
        return sqlite3_column_int64(s_, column);
    }
    std::vector<uint8_t> blob(int column) const {
        const auto *bytes = static_cast<const uint8_t *>(sqlite3_column_blob(s_, column));
        return bytes ? std::vector<uint8_t>(bytes, bytes + sqlite3_column_bytes(s_, column))
                     : std::vector<uint8_t>{};
    }
    std::string text(int column) const {
        const unsigned char *t = sqlite3_column_text(s_, column);
        return t ? reinterpret_cast<const char *>(t) : "";
    }

private:
    sqlite3_stmt *s_ = nullptr;
    bool ok_ = false;
};

}  // namespace vmx::hostemu
