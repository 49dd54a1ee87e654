// What the host keeps: its database, looked into directly, and its
// transcript of the wire.
#include "host_fixture.h"

#include <sqlite3.h>

namespace hostemu {
namespace {

// Every text and number of every row of the database, one value a line.
std::string everyValue(const std::string &path) {
    sqlite3 *db = nullptr;
    std::string all;
    // A database that cannot be opened gives an empty string, in which no secret would be found
    // either. A caller that checks for absence must first find a value it knows to be there.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return all;
    sqlite3_stmt *tables = nullptr;
    // The table names come from the database itself, so a table added later is searched without a
    // change here.
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &tables, nullptr);
    while (sqlite3_step(tables) == SQLITE_ROW) {
        // The name is copied because SQLite's pointer lasts only until the statement's next step.
        const std::string table = reinterpret_cast<const char *>(sqlite3_column_text(tables, 0));
        sqlite3_stmt *rows = nullptr;
        sqlite3_prepare_v2(db, ("SELECT * FROM \"" + table + "\"").c_str(), -1, &rows, nullptr);
        while (sqlite3_step(rows) == SQLITE_ROW)
            for (int i = 0; i < sqlite3_column_count(rows); ++i) {
                // SQLite turns numbers into text here and returns a null pointer for NULL, which
                // must not reach the string.
                const unsigned char *v = sqlite3_column_text(rows, i);
                all += table + "." + sqlite3_column_name(rows, i) + "=" +
                       (v ? reinterpret_cast<const char *>(v) : "NULL") + "\n";
            }
        sqlite3_finalize(rows);
    }
    // Statements are finalized before the close, since sqlite3_close refuses while one is still
    // open.
    sqlite3_finalize(tables);
    sqlite3_close(db);
    return all;
}

std::string fileText(const std::string &path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(HostStore, SampleIsPrintedWhenMadeAndOnlyThen) {
    HostProgram host(sampleArgs());
    ASSERT_EQ(host.printed().size(), 1u);
    EXPECT_EQ(host.printed()[0],
              "sample: terminal 1; operator 000001 password 123456; master password 999999; "
              "benefit card 0x00012345 with R$ 15,00 to load");
    host.stop();
    // Started on the first program's directory, the host finds the database already made and must
    // not announce the sample again.
    HostProgram again(sampleArgs(), host.dir());
    EXPECT_TRUE(again.printed().empty());
}

TEST(HostStore, PasswordsAreKeptOnlyAsSaltedHashes) {
    HostProgram host(sampleArgs());
    host.transact(request(59, 1, kTerminal, registerBody(kMaster, "246810")));
    // The old password is searched for below as well as the new one, so a change may not leave
    // either behind.
    host.transact(request(59, 2, kTerminal, changeBody(kOperator, kPassword, "135791")));
    host.stop();
    const std::string values = everyValue(host.path("host.db"));
    // Finding the registered operator proves the dump has content, without which the searches for
    // secrets would pass on nothing. The line break ends the value, so 2 does not match 25.
    ASSERT_NE(values.find("operators.code=2\n"), std::string::npos) << values;
    for (const char *secret : {"123456", "999999", "246810", "135791"})
        EXPECT_EQ(values.find(secret), std::string::npos) << secret << " stored in the clear";
    // Two operators, two different salts, even for the same password.
    size_t hashes = 0;
    for (size_t at = values.find("password_hash=pbkdf2-sha256$"); at != std::string::npos;
         at = values.find("password_hash=pbkdf2-sha256$", at + 1))
        ++hashes;
    // One hash belongs to the sample operator and one to the registered one. The hash under
    // settings.value has another column name and is not counted here.
    EXPECT_EQ(hashes, 2u);
    EXPECT_NE(values.find("settings.value=pbkdf2-sha256$"), std::string::npos);
}

TEST(HostStore, SessionsLocksAndRecordsOutliveARestart) {
    HostProgram host(sampleArgs());
    const Bytes registered = host.transact(request(59, 1, kTerminal, registerBody(kMaster, "246810")));
    const std::string code(registered.begin() + 18, registered.begin() + 24);
    // Three wrong passwords in a row lock the new operator.
    for (uint32_t s = 2; s <= 4; ++s) host.transact(request(59, s, kTerminal, loginBody(code, "000000")));
    // The sample operator's login leaves a session open for the second program to find.
    host.transact(request(59, 5, kTerminal, loginBody(kOperator, kPassword)));
    host.stop();

    HostProgram again(sampleArgs(), host.dir());
    // The password is right this time, so 41 can come only from the lock kept in the database.
    EXPECT_EQ(again.transact(request(59, 6, kTerminal, loginBody(code, "246810")))[13], 41) << "still locked";
    const std::string text =
        textAt(again.transact(request(54, 7, kTerminal, reportBody(34, 15, 3, 7, kMaster))), 55);
    // Five transactions from before the restart and the refused login after it make 6.
    EXPECT_NE(text.find("TOTAL                 6\n"), std::string::npos) << text;
    // The refused login opened no session, so this logout can only end the one from before the
    // restart.
    EXPECT_EQ(again.transact(request(59, 8, kTerminal, logoutBody()))[13], 0) << "the session was kept";
}

TEST(HostStore, TranscriptHasEveryMessageInHexWithPasswordsMasked) {
    HostProgram host(sampleArgs());
    host.control("delay 10");
    const Bytes login = request(59, 3, kTerminal, loginBody(kOperator, kPassword));
    Bytes confirmed;
    const Bytes answer = host.transact(login, &confirmed);
    host.stop();
    const std::string transcript = fileText(host.path("transcript.txt"));

    // The masked range includes maskFrom and excludes maskTo; with both left at 0 nothing is
    // masked.
    auto hex = [](const Bytes &b, size_t maskFrom = 0, size_t maskTo = 0) {
        std::string out;
        char digits[4];
        for (size_t i = 0; i < b.size(); ++i) {
            std::snprintf(digits, sizeof digits, "%02X", b[i]);
            out += (i ? " " : "") + ((i >= maskFrom && i < maskTo) ? std::string("**") : std::string(digits));
        }
        return out;
    };
    // The password's six digits stand at 15 to 20 of the body.
    EXPECT_NE(transcript.find(" #1 in  " + hex(login, 13 + 15, 13 + 21) + "\n"), std::string::npos)
        << transcript;
    EXPECT_NE(transcript.find(" #1 out " + hex(answer) + "\n"), std::string::npos) << transcript;
    // The confirmation carries the login's sequence number, 3, and travels on the same connection,
    // hence #1 again.
    EXPECT_NE(transcript.find(" #1 in  " + hex(confirmation(3, kTerminal, 59, 0)) + "\n"), std::string::npos);
    EXPECT_NE(transcript.find(" #1 out " + hex(confirmed) + "\n"), std::string::npos);
    EXPECT_NE(transcript.find(" #1 --  fault: delay 10\n"), std::string::npos);
    // The control command belongs to no terminal connection and is logged under #0; the delay it
    // causes is logged under the connection it struck.
    EXPECT_NE(transcript.find(" #0 --  control: delay 10\n"), std::string::npos);
    // These are the ASCII codes of 123456, the form an unmasked password would take in the hex.
    EXPECT_EQ(transcript.find("31 32 33 34 35 36"), std::string::npos) << "the password leaked";
    // Each line starts with the date and the time to the millisecond.
    EXPECT_EQ(transcript.find_first_not_of("0123456789-"), 10u);
    // Ten characters of date, a space and eight of time put the point at 19; three digits of
    // milliseconds then end at 22.
    EXPECT_EQ(transcript[23], ' ');
    EXPECT_EQ(transcript[19], '.');
}

}  // namespace
}  // namespace hostemu
