// Each scripted fault, armed on the control channel, as the terminal meets
// it on the wire; and garbage sent to the host.
#include "host_fixture.h"

namespace hostemu {
namespace {

// Each test starts a host of its own, so sequence numbers, logins and armed faults do not carry
// over. A fault armed with control() is spent after firing once unless times= says otherwise, so
// the order of control() and the requests after it matters.
class HostFaults : public ::testing::Test {
protected:
    HostFaults() : host(sampleArgs()) {}

    Bytes startupRequest() {
        return request(1, 0, kTerminal, startupBody());
    }
    // Each call draws a new sequence number, so two calls make two separate logins and not a
    // resend of the same one.
    Bytes loginRequest() {
        return request(59, host.nextSequence(), kTerminal, loginBody(kOperator, kPassword));
    }

    HostProgram host;
};

TEST_F(HostFaults, RefuseStopsListeningUntilListen) {
    host.control("refuse");
    Client refused(host.port());
    EXPECT_FALSE(refused.connected());
    EXPECT_TRUE(refused.refused());
    host.control("listen");
    Client back(host.port());
    ASSERT_TRUE(back.connected());
    back.send(startupRequest());
    EXPECT_EQ(back.receive()[13], 0);
}

TEST(HostFaultsAtStart, RefuseForAWhileThenListenAgain) {
    // The fault is given on the command line, so the host refuses from its first moment, before a
    // control line could reach it. That is why this test does without the fixture.
    HostProgram host(sampleArgs({"--fault", "refuse 500"}));
    ASSERT_NE(host.port(), 0) << "the port is printed all the same";
    EXPECT_TRUE(Client(host.port()).refused());
    const int64_t until = nowMs() + 5000;
    bool connected = false;
    // Each try uses a temporary Client that is gone by the end of the statement. The 5 second
    // limit leaves ample room beyond the 500 given to the fault, so a slow machine does not fail
    // the test.
    while (!connected && nowMs() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        connected = Client(host.port()).connected();
    }
    EXPECT_TRUE(connected);
}

TEST_F(HostFaults, SilentAnswersNothingActsOnNothingAndStaysOpen) {
    host.control("silent");
    Client c(host.port());
    ASSERT_TRUE(c.send(loginRequest()));
    EXPECT_TRUE(c.receive(500).empty());
    EXPECT_FALSE(c.closedByHost());
    // The terminal's confirmation with 1 gets no answer either.
    ASSERT_TRUE(c.send(confirmation(1, kTerminal, 59, 1)));
    // One armed fault covers the whole connection: the login and the confirmation after it both go
    // unanswered, yet it counts as fired once.
    EXPECT_TRUE(c.receive(300).empty());
    EXPECT_FALSE(c.closedByHost());
    c.close();
    // The login was not acted on, and the fault is spent.
    EXPECT_EQ(host.transact(request(59, host.nextSequence(), kTerminal, logoutBody()))[13], 39);
}

TEST_F(HostFaults, CloseEarlySendsThatManyBytesOfTheAnswerAndCloses) {
    // An answer's header is 14 bytes: length at 0, type at 4, sequence at 5, terminal at 9, result
    // at 13. With 0 the host closes without a byte; with 7 the answer breaks off two bytes into
    // the sequence number.
    for (const int bytes : {0, 7}) {
        host.control("close " + std::to_string(bytes));
        Client c(host.port());
        ASSERT_TRUE(c.send(startupRequest()));
        Bytes got;
        // An empty piece means either a close or 2 seconds of silence, so closedByHost() is
        // checked afterwards to tell the two apart.
        for (Bytes piece; !(piece = c.receiveOnce(2000)).empty();)
            got.insert(got.end(), piece.begin(), piece.end());
        EXPECT_TRUE(c.closedByHost());
        EXPECT_EQ(got.size(), size_t(bytes));
    }
}

TEST_F(HostFaults, DelayHoldsTheAnswerBack) {
    host.control("delay 600");
    Client c(host.port());
    // Taken before the send, so the time measured below covers the host's whole delay and cannot
    // come out short of it.
    const int64_t sent = nowMs();
    ASSERT_TRUE(c.send(startupRequest()));
    EXPECT_TRUE(c.receiveOnce(300).empty()) << "nothing before the delay";
    const Bytes answer = c.receive(3000);
    EXPECT_GE(nowMs() - sent, 600);
    EXPECT_EQ(answer[13], 0);
    EXPECT_TRUE(readStartup(answer).whole);
}

TEST_F(HostFaults, SplitSendsTheAnswerInPieces) {
    // Fetched before the fault is armed; afterwards this request would use the fault up.
    const Bytes whole = host.transact(startupRequest());
    host.control("split 40 100");
    Client c(host.port());
    ASSERT_TRUE(c.send(startupRequest()));
    const Bytes first = c.receiveOnce(2000);
    EXPECT_EQ(first.size(), 40u);
    Bytes all = first;
    // Until four bytes are in, the length field cannot be read. It does not count itself, so the
    // message is complete at 4 plus its value: a field of 96 means 100 bytes.
    while (all.size() < 4 || all.size() < 4 + le32(all, 0)) {
        const Bytes piece = c.receiveOnce(2000);
        ASSERT_FALSE(piece.empty()) << "the answer stopped after " << all.size() << " bytes";
        // At most 40, not exactly 40, because the last piece holds whatever remains.
        EXPECT_LE(piece.size(), 40u);
        all.insert(all.end(), piece.begin(), piece.end());
    }
    // Same answer but for the clock's seconds.
    ASSERT_EQ(all.size(), whole.size());
    EXPECT_TRUE(readStartup(all).whole);
}

TEST_F(HostFaults, WrongHeaderFieldsAndResultCodes) {
    struct Case {
        std::string fault;
        size_t at;          // offset of the field looked at
        uint32_t expected;  // its value, four bytes (one for the type and the result)
        bool oneByte;
    } cases[] = {
        {"wrong-terminal", 9, kTerminal + 1, false},
        {"wrong-terminal 4242", 9, 4242, false},
        {"wrong-type", 4, 60, true},
        {"wrong-type 54", 4, 54, true},
        {"wrong-sequence", 5, 0, false},  // filled in below
        {"result 25", 13, 25, true},
        {"result 99", 13, 99, true},
    };
    // The loop variable is not const because the wrong-sequence case gets its expected value here:
    // the login's own number plus one, known only once the request is built.
    for (Case &c : cases) {
        host.control(c.fault);
        const Bytes sent = loginRequest();
        if (c.fault == "wrong-sequence") c.expected = le32(sent, 5) + 1;
        Client client(host.port());
        ASSERT_TRUE(client.send(sent));
        const Bytes answer = client.receive();
        ASSERT_GE(answer.size(), 14u) << c.fault;
        EXPECT_EQ(c.oneByte ? answer[c.at] : le32(answer, c.at), c.expected) << c.fault;
        // The length field must stay true under each of these faults, so that the terminal reads a
        // whole message and trips over the altered field alone.
        EXPECT_EQ(le32(answer, 0), answer.size() - 4) << c.fault;
    }
}

TEST_F(HostFaults, ResultWithTheHostsOwnText) {
    host.control("result 45 CAIXA FECHADO PARA O DIA");
    const Bytes answer = host.transact(loginRequest());
    ASSERT_GE(answer.size(), 16u);
    EXPECT_EQ(answer[13], 45);
    // Byte 14 holds the text's length, 24 here, and the text runs from byte 16 to the end, which
    // makes an answer of 40 bytes.
    EXPECT_EQ(answer[14], 24);
    EXPECT_EQ(std::string(answer.begin() + 16, answer.end()), "CAIXA FECHADO PARA O DIA");
    // Instead of acting: no one logged in.
    EXPECT_EQ(host.transact(request(59, host.nextSequence(), kTerminal, logoutBody()))[13], 39);
}

TEST_F(HostFaults, MalformedStartupData) {
    struct Case {
        std::string fault;
        // A plain function pointer is enough because the lambdas capture nothing; each looks only
        // at the part its fault alters.
        void (*check)(const StartupData &, const Bytes &);
    } cases[] = {
        {"schedule-items 7", [](const StartupData &d, const Bytes &) { EXPECT_EQ(d.schedule.size(), 7u); }},
        {"schedule-code 5",
         [](const StartupData &d, const Bytes &) {
             ASSERT_EQ(d.schedule.size(), 1u);
             EXPECT_EQ(d.schedule[0][0], 5);
         }},
        {"benefits 9", [](const StartupData &d, const Bytes &) { EXPECT_EQ(d.benefits, 9u); }},
        {"menu-entries 0", [](const StartupData &d, const Bytes &) { EXPECT_TRUE(d.menu.empty()); }},
        {"menu-entries 31", [](const StartupData &d, const Bytes &) { EXPECT_EQ(d.menu.size(), 31u); }},
        {"long-name 20",
         [](const StartupData &d, const Bytes &) {
             ASSERT_FALSE(d.menu.empty());
             EXPECT_EQ(d.menu[0].name.size(), 20u);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        host.control(c.fault);
        const Bytes answer = host.transact(startupRequest());
        ASSERT_EQ(answer[13], 0);
        const StartupData d = readStartup(answer);
        EXPECT_TRUE(d.whole) << "the counts are wrong, the bytes are all there";
        c.check(d, answer);
    }
    // Spent: the next start-up data are sound again.
    const StartupData sound = readStartup(host.transact(startupRequest()));
    // The unaltered data have an empty schedule and eight menu entries, unlike what the schedule
    // and menu faults above produce, so a fault still armed would show here.
    EXPECT_TRUE(sound.whole);
    EXPECT_TRUE(sound.schedule.empty());
    EXPECT_EQ(sound.menu.size(), 8u);
}

TEST_F(HostFaults, MessageShorterThanItsLengthField) {
    host.control("overstate 10");
    Client c(host.port());
    ASSERT_TRUE(c.send(startupRequest()));
    Bytes got;
    // The host keeps the connection open, so the loop ends on 500 ms of silence and not on a
    // close.
    for (Bytes piece; !(piece = c.receiveOnce(500)).empty();)
        got.insert(got.end(), piece.begin(), piece.end());
    ASSERT_GE(got.size(), 18u);
    // The field claims ten bytes more than follow it: for 100 bytes sent it says 106 where 96
    // would be true. A terminal that trusts it waits for bytes that do not come.
    EXPECT_EQ(le32(got, 0), got.size() - 4 + 10);
    EXPECT_FALSE(c.closedByHost()) << "the host waits for the confirmation";
}

TEST_F(HostFaults, WithheldConfirmationAnswerThenTheResendIsAnswered) {
    host.control("withhold-confirmation");
    const uint32_t sequence = host.nextSequence();
    Client c(host.port());
    ASSERT_TRUE(c.send(request(59, sequence, kTerminal, loginBody(kOperator, kPassword))));
    // The login itself is answered as usual; only the answer to its confirmation is held back.
    EXPECT_EQ(c.receive()[13], 0);
    ASSERT_TRUE(c.send(confirmation(sequence, kTerminal, 59, 0)));
    EXPECT_TRUE(c.receive(500).empty());
    EXPECT_FALSE(c.closedByHost());
    c.close();

    // The terminal resends it on a connection of its own.
    Client resend(host.port());
    // The same sequence number as before, now on a new connection: the host must match the
    // confirmation by number, not by the connection the login came on. The fault is spent, so this
    // one is answered.
    ASSERT_TRUE(resend.send(confirmation(sequence, kTerminal, 59, 0)));
    const Bytes answer = resend.receive();
    ASSERT_EQ(answer.size(), 14u);
    EXPECT_EQ(answer[4], 10);
    EXPECT_EQ(le32(answer, 5), sequence);
    EXPECT_EQ(answer[13], 0);
}

TEST_F(HostFaults, OnTypeTimesAndClear) {
    // Fires on type 59 only, twice.
    host.control("result 13 on=59 times=2");
    // A start-up request is type 1, so it passes untouched and does not use up one of the two
    // firings. The third login below shows the count running out.
    EXPECT_EQ(host.transact(startupRequest())[13], 0);
    EXPECT_EQ(host.transact(loginRequest())[13], 13);
    EXPECT_EQ(host.transact(loginRequest())[13], 13);
    EXPECT_EQ(host.transact(loginRequest())[13], 0);
    // Until cleared.
    host.control("result 12 times=0");
    // times=0 sets no limit, so the fault goes on firing until it is cleared.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(host.transact(loginRequest())[13], 12);
    host.control("clear");
    EXPECT_EQ(host.transact(loginRequest())[13], 0);
    // A fault on the confirmation's answer.
    host.control("result 7 on=10");
    Bytes confirmed;
    // Type 10 is the confirmation, so the login goes through unharmed and the fault lands on the
    // second answer, which transact() hands back through its extra argument.
    host.transact(loginRequest(), &confirmed);
    ASSERT_EQ(confirmed.size(), 14u);
    EXPECT_EQ(confirmed[13], 7);
}

TEST_F(HostFaults, ControlLinesThatAreNoneAreRefusedAndReported) {
    // Among these are an unknown name, a missing number, a result that does not fit in one byte, a
    // start-up fault tied to the login type and options with no fault before them.
    for (const char *line : {"explode", "delay", "delay 1000000", "schedule-items 3 on=59", "split 0",
                             "result 300", "times=2", "profile menu-clear"})
        host.control(line);
    const std::string errors = host.errors();
    EXPECT_NE(errors.find("unknown fault 'explode'"), std::string::npos) << errors;
    EXPECT_NE(errors.find("no fault named"), std::string::npos) << errors;
    EXPECT_NE(errors.find("no menu entry"), std::string::npos) << errors;
    // None of them armed anything.
    const Bytes answer = host.transact(startupRequest());
    EXPECT_EQ(answer[13], 0);
    EXPECT_TRUE(readStartup(answer).whole);
}

TEST_F(HostFaults, GarbageIsRefusedCleanlyAndTheHostGoesOn) {
    Bytes tooShort = request(59, 1, kTerminal);
    // Only the length field is overwritten; the message stays 13 bytes. Without a body its true
    // length is 9, the type, sequence and terminal, which is also the least the host accepts.
    putLe32(tooShort, 0, 3);
    Bytes tooLong = request(59, 1, kTerminal);
    putLe32(tooLong, 0, 5000);
    for (const Bytes &garbage : {tooShort, tooLong}) {
        Client c(host.port());
        ASSERT_TRUE(c.send(garbage));
        EXPECT_TRUE(c.closedWithin(2000));
    }
    // A message cut short by a terminal that goes away.
    {
        Client c(host.port());
        const Bytes whole = startupRequest();
        // The client goes out of scope right after this, which closes the connection with ten
        // bytes sent and the rest still owed.
        c.send(Bytes(whole.begin(), whole.begin() + 10));
    }
    // A request that arrives in pieces is collected whole.
    Client pieces(host.port());
    const Bytes whole = startupRequest();
    // Three bytes at a time is less than the length field itself, so the host has to collect even
    // that over several reads. The pause keeps the pieces from being merged on the way.
    for (size_t at = 0; at < whole.size(); at += 3) {
        pieces.send(Bytes(whole.begin() + long(at), whole.begin() + long(std::min(at + 3, whole.size()))));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const Bytes answer = pieces.receive();
    ASSERT_GE(answer.size(), 14u);
    EXPECT_EQ(answer[13], 0);
    // Read while the host still runs, after the last answer, so the refusals and the cut message
    // must be in the file by then.
    const std::string transcript = [&] {
        std::ifstream f(host.path("transcript.txt"));
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }();
    EXPECT_NE(transcript.find("refused: length field 3 outside 9 to 1496, closed"), std::string::npos);
    EXPECT_NE(transcript.find("refused: length field 5000 outside 9 to 1496, closed"), std::string::npos);
    EXPECT_NE(transcript.find("cut message (10 bytes"), std::string::npos) << transcript;
}

}  // namespace
}  // namespace hostemu
