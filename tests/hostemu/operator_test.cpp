// Operator transactions (type 59) against the host's database.
#include "host_fixture.h"

namespace hostemu {
namespace {

// Runs operator transactions against a running host process and checks the result codes, the texts
// and what the host remembers afterwards. The fixture gives each test a new process with a
// database of its own; run() wraps a body in a request with the next sequence number, and
// transact() sends it, reads the answer and confirms it on one connection. Failure counts,
// passwords and the login live in the host and outlast a connection, so the order of calls within
// a test decides the codes expected later.
class HostOperators : public ::testing::Test {
protected:
    HostOperators() : host(sampleArgs()) {}

    // The answer to an operator body, confirmed as the terminal does.
    Bytes run(const Bytes &body) {
        return host.transact(request(59, host.nextSequence(), kTerminal, body));
    }
    // An answer too short to hold the result at offset 13, as after a time-out, becomes 0xFF, so
    // the comparison fails instead of reading out of bounds.
    uint8_t code(const Bytes &body) {
        const Bytes answer = run(body);
        return answer.size() > 13 ? answer[13] : 0xFF;
    }
    // The host's own text of a refusal: length at 14, text from 16.
    static std::string hostText(const Bytes &answer) {
        if (answer.size() < 16) return "";
        // The length byte is capped by what arrived: a length of 26 with 20 bytes after offset 16
        // gives 20 characters.
        return std::string(answer.begin() + 16,
                           answer.begin() + 16 + std::min<size_t>(answer[14], answer.size() - 16));
    }

    HostProgram host;
};

TEST_F(HostOperators, LoginAcceptedAnswersNoTextAndNoUserCode) {
    const Bytes answer = run(loginBody(kOperator, kPassword));
    // 14 bytes up to the result, then two empty fields of two bytes each, the text's at 14 and the
    // user code's at 16.
    ASSERT_EQ(answer.size(), 18u);
    EXPECT_EQ(answer[4], 59);
    EXPECT_EQ(answer[13], 0);
    EXPECT_EQ(answer[14], 0);
    EXPECT_EQ(answer[16], 0);
}

TEST_F(HostOperators, RefusedLoginSaysTheSameForAWrongPasswordAndAnUnknownUser) {
    for (const Bytes &body : {loginBody(kOperator, "654321"), loginBody("000777", kPassword)}) {
        const Bytes answer = run(body);
        ASSERT_GE(answer.size(), 16u);
        EXPECT_EQ(answer[13], 40);
        EXPECT_EQ(hostText(answer), "USUARIO OU SENHA INVALIDOS");
        EXPECT_EQ(le32(answer, 0), answer.size() - 4);
    }
}

TEST_F(HostOperators, ThreeWrongPasswordsLockUntilTheMasterUnlocks) {
    EXPECT_EQ(code(loginBody(kOperator, "000000")), 40);
    EXPECT_EQ(code(loginBody(kOperator, "000001")), 40);
    // The third failure in a row already answers 41 itself, not just the attempt after it.
    const Bytes third = run(loginBody(kOperator, "000002"));
    EXPECT_EQ(third[13], 41);
    EXPECT_EQ(hostText(third), "SENHA BLOQUEADA PROCURE O SUPERVISOR");
    EXPECT_EQ(code(loginBody(kOperator, kPassword)), 41) << "the right password does not open a locked one";

    EXPECT_EQ(code(unlockBody("111111", kOperator, "424242")), 42) << "the master password is checked";
    EXPECT_EQ(code(unlockBody(kMaster, kOperator, "424242")), 0);
    EXPECT_EQ(code(loginBody(kOperator, kPassword)), 40) << "unlocking sets the new password";
    EXPECT_EQ(code(loginBody(kOperator, "424242")), 0);
}

TEST_F(HostOperators, SuccessfulLoginClearsTheCountOfFailures) {
    EXPECT_EQ(code(loginBody(kOperator, "000000")), 40);
    EXPECT_EQ(code(loginBody(kOperator, "000000")), 40);
    EXPECT_EQ(code(loginBody(kOperator, kPassword)), 0);
    // Had the two earlier failures still counted, this would be the third and answer 41.
    EXPECT_EQ(code(loginBody(kOperator, "000000")), 40);
    EXPECT_EQ(code(loginBody(kOperator, "000000")), 40);
    EXPECT_EQ(code(loginBody(kOperator, kPassword)), 0);
}

TEST_F(HostOperators, RegistrationAnswersTheNewUserCode) {
    const Bytes answer = run(registerBody(kMaster, "555555"));
    // 18 bytes as in an accepted login plus six digits; the sample already holds 000001, so the
    // next code is 000002.
    ASSERT_EQ(answer.size(), 24u);
    EXPECT_EQ(answer[13], 0);
    EXPECT_EQ(answer[14], 0);
    EXPECT_EQ(answer[16], 6);
    const std::string newCode(answer.begin() + 18, answer.begin() + 24);
    EXPECT_EQ(newCode, "000002");
    EXPECT_EQ(code(loginBody(newCode, "555555")), 0);

    // Each registration its own code.
    const Bytes next = run(registerBody(kMaster, "666666"));
    EXPECT_EQ(std::string(next.begin() + 18, next.begin() + 24), "000003");

    const Bytes refused = run(registerBody("123123", "777777"));
    EXPECT_EQ(refused[13], 42);
    EXPECT_EQ(hostText(refused), "SENHA MESTRE INVALIDA");
}

TEST_F(HostOperators, PasswordChangeNeedsTheCurrentPasswordAndAWrongOneCountsAsAFailure) {
    const Bytes wrong = run(changeBody(kOperator, "000000", "112233"));
    EXPECT_EQ(wrong[13], 40);
    EXPECT_EQ(hostText(wrong), "USUARIO OU SENHA INVALIDOS");
    // This probe is itself a failed login and adds to the refused change before it.
    EXPECT_EQ(code(loginBody(kOperator, "112233")), 40) << "the refused change changed nothing";
    // Two failures so far: one more locks.
    EXPECT_EQ(code(changeBody(kOperator, "000000", "112233")), 41);
    // Puts the old password back, so that the change below can give it as the current one.
    EXPECT_EQ(code(unlockBody(kMaster, kOperator, kPassword)), 0);

    EXPECT_EQ(code(changeBody(kOperator, kPassword, "112233")), 0);
    EXPECT_EQ(code(loginBody(kOperator, kPassword)), 40);
    EXPECT_EQ(code(loginBody(kOperator, "112233")), 0);
}

TEST_F(HostOperators, LogoutNeedsALogin) {
    EXPECT_EQ(code(logoutBody()), 39);
    EXPECT_EQ(code(loginBody(kOperator, kPassword)), 0);
    const Bytes answer = run(logoutBody());
    EXPECT_EQ(answer[13], 0);
    EXPECT_EQ(answer.size(), 18u);
    EXPECT_EQ(code(logoutBody()), 39);
}

TEST_F(HostOperators, CancelledUserCannotLogInAndIsLoggedOut) {
    EXPECT_EQ(code(loginBody(kOperator, kPassword)), 0);
    EXPECT_EQ(code(cancelBody("000000", kOperator)), 42);
    EXPECT_EQ(code(cancelBody(kMaster, kOperator)), 0);
    EXPECT_EQ(code(logoutBody()), 39) << "the cancelled operator's session ended";
    // The same code as for a user who never existed.
    EXPECT_EQ(code(loginBody(kOperator, kPassword)), 40);
    const Bytes unknown = run(cancelBody(kMaster, "000099"));
    EXPECT_EQ(unknown[13], 43);
    EXPECT_EQ(hostText(unknown), "USUARIO NAO CADASTRADO");
    EXPECT_EQ(code(unlockBody(kMaster, kOperator, "123123")), 43) << "a cancelled user stays cancelled";
}

TEST_F(HostOperators, LoginTheTerminalDidNotTakeLeavesNoOneLoggedIn) {
    // Done by hand because transact() confirms with 0; the number is kept since the confirmation
    // repeats the request's.
    const uint32_t sequence = host.nextSequence();
    Client c(host.port());
    ASSERT_TRUE(c.send(request(59, sequence, kTerminal, loginBody(kOperator, kPassword))));
    ASSERT_EQ(c.receive()[13], 0);
    // The terminal's check of the answer failed: it confirms with 4.
    ASSERT_TRUE(c.send(confirmation(sequence, kTerminal, 59, 4)));
    EXPECT_EQ(c.receive()[13], 0);
    c.close();
    EXPECT_EQ(code(logoutBody()), 39);
}

TEST_F(HostOperators, MalformedBodiesAreRefusedAsInvalid) {
    Bytes shortLogin = loginBody(kOperator, kPassword);
    // Bytes 0 to 14 keep the password's length byte at 13 but none of its digits, which start at
    // 15.
    shortLogin.resize(15);
    Bytes letters = loginBody("00A001", kPassword);
    Bytes badLength = loginBody(kOperator, kPassword);
    badLength[13] = 5;
    for (const Bytes &body : {shortLogin, letters, badLength}) EXPECT_EQ(code(body), 3);
    // DOWNLOAD, and what no menu sends.
    EXPECT_EQ(code({7}), 9);
    EXPECT_EQ(code({200}), 9);
    // No kind byte at all: the request ends after its 13-byte header.
    EXPECT_EQ(code({}), 9);
}

}  // namespace
}  // namespace hostemu
