// The statements (types 54 and 50), drawn from the transactions the host
// recorded. The host's clock is 2007-03-15 09:05, so the day is 15/03/07.
#include "host_fixture.h"

namespace hostemu {
namespace {

// Each test runs against its own host program, started with terminal 2 on its command line so that
// one test can send from a second terminal. The tests log in, send messages through run, and read
// the result code at byte 13 of the answer before they look at the statement text behind it.
class HostStatements : public ::testing::Test {
protected:
    HostStatements() : host(sampleArgs({"--terminal", "2"})) {}

    Bytes run(uint8_t type, const Bytes &body, uint32_t terminal = kTerminal) {
        return host.transact(request(type, host.nextSequence(), terminal, body));
    }
    // The assertion leaves only this helper, so a test whose login fails still runs on and reports
    // its later checks too.
    void login(const std::string &user = kOperator, const std::string &password = kPassword) {
        ASSERT_EQ(run(59, loginBody(user, password))[13], 0);
    }
    static size_t count(const std::string &text, const std::string &what) {
        size_t n = 0;
        // The search goes on one character after each hit, so two matches that share a space, as "
        // 000001 " can, both count.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    HostProgram host;
};

TEST_F(HostStatements, TerminalStatementListsTheDaysTransactionsAtOffset55) {
    host.transact(request(1, 0, kTerminal, startupBody()));
    // A wrong password is refused with 40, and that refusal has to appear on the statement as a
    // transaction of its own.
    EXPECT_EQ(run(59, loginBody(kOperator, "000000"))[13], 40);
    login();
    // One left unconfirmed: the terminal never sent its confirmation.
    {
        // The raw client stops after the answer, where host.transact would go on to send the
        // confirmation.
        Client c(host.port());
        c.send(request(59, host.nextSequence(), kTerminal, changeBody(kOperator, kPassword, kPassword)));
        ASSERT_EQ(c.receive()[13], 0);
    }
    // Another terminal's business is not on this one's statement.
    run(59, loginBody(kOperator, kPassword), 2);

    const Bytes answer = run(54, reportBody(34, 15, 3, 7, kMaster));
    ASSERT_GT(answer.size(), 55u);
    EXPECT_EQ(answer[13], 0);
    EXPECT_EQ(answer.back(), 0) << "the text is zero-terminated";
    // Bytes 14 to 54 are filler: 14 + 41 = 55, where the text starts.
    EXPECT_EQ(Bytes(answer.begin() + 14, answer.begin() + 55), Bytes(41, 0));
    EXPECT_LE(answer.size(), 1200u);
    const std::string text = textAt(answer, 55);
    // Searching backwards from position 0 can match only at the start, so the heading must open
    // the text.
    EXPECT_EQ(text.rfind("REDE QUELMARINDO\nEXTRATO DO TERMINAL 0001\nDIA 15/03/07\n", 0), 0u) << text;
    EXPECT_NE(text.find("15/03 09:05 ------ INICIO        0    0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("15/03 09:05 000001 LOGIN        40    0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("15/03 09:05 000001 LOGIN         0    0\n"), std::string::npos) << text;
    // The last column shows "-" because no confirmation came; the confirmed lines above have 0
    // there.
    EXPECT_NE(text.find("15/03 09:05 000001 ALT. SENHA    0    -\n"), std::string::npos) << text;
    // The start-up, the good login and the password change make 3 accepted, and the wrong password
    // 1 refused. The unconfirmed change is counted among the accepted as well, so the total is 3 +
    // 1 = 4. The report being answered is not in it.
    EXPECT_NE(text.find("ACEITAS               3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("RECUSADAS             1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("SEM CONFIRMACAO       1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("TOTAL                 4\n"), std::string::npos) << text;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 40u) << "a receipt line is at most 40 characters";
}

TEST_F(HostStatements, OperatorStatementHoldsOnlyThatOperator) {
    const Bytes registered = run(59, registerBody(kMaster, "222222"));
    // The host picks the new operator's code and returns it as six digits at bytes 18 to 23.
    const std::string second(registered.begin() + 18, registered.begin() + 24);
    login(second, "222222");
    login();
    const Bytes answer = run(54, reportBody(36, 15, 3, 7, kMaster, second));
    ASSERT_EQ(answer[13], 0);
    const std::string text = textAt(answer, 55);
    EXPECT_NE(text.find("EXTRATO DO OPERADOR " + second + "\nTERMINAL 0001\n"), std::string::npos) << text;
    // The spaces on both sides keep the heading out of the count, since there the code is followed
    // by a line break.
    EXPECT_EQ(count(text, " " + second + " "), 2u) << text;  // registration and login
    EXPECT_EQ(count(text, " 000001 "), 0u) << text;
    EXPECT_NE(text.find("TOTAL                 2\n"), std::string::npos) << text;
}

TEST_F(HostStatements, StatementQueryCarriesTheSameTextAtOffset18) {
    login();
    // The report must go first: the query is expected to list it.
    const Bytes report = run(54, reportBody(34, 15, 3, 7, kMaster));
    const Bytes statement = run(50, reportBody(34, 15, 3, 7, kMaster));
    ASSERT_EQ(statement[13], 0);
    EXPECT_EQ(statement[4], 50);
    const std::string text = textAt(statement, 18);
    EXPECT_NE(text.find("EXTRATO DO TERMINAL 0001"), std::string::npos);
    // The statement query sees the report before it.
    EXPECT_NE(text.find(" RELATORIO "), std::string::npos) << text;
}

TEST_F(HostStatements, ADayWithoutTransactionsSaysSo) {
    login();
    const std::string text = textAt(run(54, reportBody(34, 14, 3, 7, kMaster)), 55);
    EXPECT_NE(text.find("DIA 14/03/07\n"), std::string::npos);
    EXPECT_NE(text.find("NENHUMA TRANSACAO\n"), std::string::npos) << text;
    EXPECT_NE(text.find("TOTAL                 0\n"), std::string::npos) << text;
}

TEST_F(HostStatements, RefusalsUseCodesTheTerminalHasTextsFor) {
    // This has to run before login, because 39 is the answer only while the terminal has no
    // session.
    EXPECT_EQ(run(54, reportBody(34, 15, 3, 7, kMaster))[13], 39) << "no one logged in";
    login();
    // 30 February has a day and a month that are each in range, so the host must check them
    // together. The last body stops after the date.
    struct Case {
        Bytes body;
        uint8_t code;
    } cases[] = {
        {reportBody(34, 15, 3, 7, "000000"), 1}, {reportBody(34, 99, 99, 99, kMaster), 3},
        {reportBody(34, 30, 2, 7, kMaster), 3},  {reportBody(36, 15, 3, 7, kMaster, "000099"), 8},
        {reportBody(35, 15, 3, 7, kMaster), 3},  {Bytes{34, 15, 3, 7}, 3},
    };
    for (const Case &c : cases) {
        const Bytes answer = run(54, c.body);
        ASSERT_EQ(answer.size(), 14u);
        EXPECT_EQ(answer[13], c.code);
    }
}

TEST_F(HostStatements, LongDayIsCutToFitAndStillCountsEverything) {
    login();
    // With the first login this makes 41 transactions. A line takes 40 bytes with its line break,
    // so listing all would need 1640, more than the 1200 an answer may have.
    for (int i = 0; i < 40; ++i) run(59, loginBody(kOperator, kPassword));
    const Bytes answer = run(54, reportBody(34, 15, 3, 7, kMaster));
    ASSERT_EQ(answer[13], 0);
    EXPECT_LE(answer.size(), 1200u);
    const std::string text = textAt(answer, 55);
    EXPECT_NE(text.find(" NAO LISTADAS\n"), std::string::npos) << text;
    EXPECT_NE(text.find("TOTAL                41\n"), std::string::npos) << text;
    // 55 bytes ahead of the text and one closing zero account for the whole answer, so nothing
    // follows the cut text.
    EXPECT_EQ(text.size() + 55 + 1, answer.size());
}

}  // namespace
}  // namespace hostemu
