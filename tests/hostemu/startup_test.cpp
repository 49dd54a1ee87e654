// The start-up exchange and the messages around it, on the wire.
#include "host_fixture.h"

#include <set>

namespace hostemu {
namespace {

// Checks the start-up answer and the exchanges around it by running a host per test, sending a
// type 1 or type 2 request through transact() and decoding the answer with readStartup(). Options,
// a profile file and control lines set what the host should send; other tests cover a restart on
// the same database, an unknown terminal, the ping and profiles refused at start. A control line
// has to go out before the request that depends on it, and a host has to be stopped before another
// takes over its directory.
TEST(HostStartup, AnswerCarriesClockSequenceReferenceSelectionScheduleBenefitsAndMenu) {
    // A menu option reads node, parent, code, name: "0 5 14 EXTRATO TERMINAL" is code 14 under
    // node 5, the RELATORIOS submenu.
    HostProgram host(
        sampleArgs({"--card-selection", "14", "--reference", "0x12345678", "--schedule", "2 06:30:00",
                    "--schedule", "7 00:10:00", "--benefits", "2", "--menu", "5 0 0 RELATORIOS", "--menu",
                    "0 5 14 EXTRATO TERMINAL", "--menu", "0 0 17 VOLTAR"}));
    ASSERT_NE(host.port(), 0);
    const Bytes answer = host.transact(request(1, 0, kTerminal, startupBody()));
    ASSERT_GE(answer.size(), 18u);
    EXPECT_EQ(le32(answer, 0), answer.size() - 4);
    EXPECT_EQ(answer[4], 1);
    EXPECT_EQ(le32(answer, 5), 0u);
    EXPECT_EQ(le32(answer, 9), kTerminal);
    EXPECT_EQ(answer[13], 0);
    EXPECT_EQ(Bytes(answer.begin() + 14, answer.begin() + 18), Bytes(4, 0));

    const StartupData d = readStartup(answer);
    ASSERT_TRUE(d.whole);
    // The host's own clock started at 2007-03-15 09:05:07 a moment ago.
    EXPECT_EQ(d.day, 15);
    EXPECT_EQ(d.month, 3);
    // Years count from 1900, so 2007 is sent as 107.
    EXPECT_EQ(d.year, 107);
    EXPECT_EQ(d.hour, 9);
    // Starting at second 7 leaves 53 seconds before the minute turns; the second itself moves on,
    // so it only gets a bound.
    EXPECT_EQ(d.minute, 5);
    EXPECT_LE(d.second, 59);
    EXPECT_EQ(d.sequence, 0u);
    EXPECT_EQ(d.reference, 0x12345678u);
    EXPECT_EQ(answer[18 + 10], 0x12) << "the reference is big-endian";
    EXPECT_EQ(d.cardSelection, 14);
    ASSERT_EQ(d.schedule.size(), 2u);
    EXPECT_EQ(d.schedule[0], (std::array<uint8_t, 4>{2, 6, 30, 0}));
    EXPECT_EQ(d.schedule[1], (std::array<uint8_t, 4>{7, 0, 10, 0}));
    EXPECT_EQ(d.benefits, 2u);
    ASSERT_EQ(d.menu.size(), 3u);
    EXPECT_EQ(d.menu[0].name, "RELATORIOS");
    EXPECT_EQ(d.menu[0].node, 5);
    EXPECT_EQ(d.menu[0].code, 0);
    EXPECT_EQ(d.menu[1].parent, 5);
    EXPECT_EQ(d.menu[1].code, 14);
    EXPECT_EQ(d.menu[2].name, "VOLTAR");
}

TEST(HostStartup, SampleMenuReachesBothStatementsAndTheWayBack) {
    HostProgram host(sampleArgs());
    const StartupData d = readStartup(host.transact(request(1, 0, kTerminal, startupBody())));
    ASSERT_TRUE(d.whole);
    EXPECT_EQ(d.cardSelection, 100);
    // Node 0 stands for the top level and is there from the start; submenus are gathered in a
    // first pass, so an entry may come before its parent.
    std::set<uint8_t> nodes = {0}, reached;
    // Every entry hangs from the top level or from a submenu entry.
    for (const auto &e : d.menu)
        if (e.code == 0) nodes.insert(e.node);
    for (const auto &e : d.menu) {
        EXPECT_TRUE(nodes.count(e.parent)) << e.name << " hangs from nothing";
        EXPECT_LT(e.name.size(), 20u);
        if (e.code) reached.insert(e.code);
    }
    for (uint8_t code : {1, 2, 3, 14, 15, 17})
        EXPECT_TRUE(reached.count(code)) << "no entry for " << int(code);
}

TEST(HostStartup, SequenceGoesOnFromTheTerminalsLastTransaction) {
    HostProgram host(sampleArgs());
    host.transact(request(1, 0, kTerminal, startupBody()));
    // The logout is refused with 39, as nobody is logged in, yet its number 41 is still the one
    // remembered.
    EXPECT_EQ(host.transact(request(59, 41, kTerminal, logoutBody()))[13], 39);
    const Bytes refresh = host.transact(request(2, 0, kTerminal, startupBody()));
    EXPECT_EQ(refresh[4], 2);
    const StartupData d = readStartup(refresh);
    ASSERT_TRUE(d.whole);
    EXPECT_EQ(d.sequence, 41u);

    // A host started again on the same database still knows it.
    host.stop();
    // --seed is given again and must not reset the stored number; the directory stays the first
    // object's to remove.
    HostProgram again(sampleArgs(), host.dir());
    EXPECT_EQ(readStartup(again.transact(request(1, 0, kTerminal, startupBody()))).sequence, 41u);
}

TEST(HostStartup, UnknownTerminalIsRefusedWithCodeTwo) {
    HostProgram host(sampleArgs());
    const Bytes answer = host.transact(request(1, 0, 77, startupBody()));
    ASSERT_EQ(answer.size(), 14u);
    EXPECT_EQ(answer[13], 2);
    EXPECT_EQ(le32(answer, 9), 77u);

    // Known once the control channel says so.
    host.control("terminal 77");
    EXPECT_EQ(host.transact(request(1, 0, 77, startupBody()))[13], 0);
}

TEST(HostStartup, ConfirmationIsAnsweredWithResultOnlyAndThePingWithNothing) {
    HostProgram host(sampleArgs());
    Bytes confirmed;
    host.transact(request(1, 0, kTerminal, startupBody()), &confirmed);
    ASSERT_EQ(confirmed.size(), 14u);
    EXPECT_EQ(le32(confirmed, 0), 10u);
    EXPECT_EQ(confirmed[4], 10);
    EXPECT_EQ(le32(confirmed, 9), kTerminal);
    EXPECT_EQ(confirmed[13], 0);

    Client ping(host.port());
    ASSERT_TRUE(ping.send(request(7, 5, kTerminal)));
    EXPECT_TRUE(ping.receive(400).empty());
    // receive() comes back empty on a close as well as on a time-out; this tells that the host
    // just kept silent.
    EXPECT_FALSE(ping.closedByHost());
}

TEST(HostStartup, ProfileFileGivesTheStartupData) {
    char pattern[] = "/tmp/vmx-hostemu-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    {
        // The inner scope closes the file, so its text is written out before the host starts.
        std::ofstream profile(dir + "/profile.txt");
        // The last line ends in CR LF; the name compared below must come without the CR.
        profile << "# a small shop\nclock 2010-01-02 03:04:05\ncard-selection 24\nschedule 1 23:59:59\n"
                   "menu 1 0 15 EXTRATO OPERADOR\r\n";
    }
    // A directory passed in is not removed by HostProgram, so the test deletes it at the end.
    HostProgram host(sampleArgs({"--profile", "profile.txt"}), dir);
    const StartupData d = readStartup(host.transact(request(1, 0, kTerminal, startupBody())));
    ASSERT_TRUE(d.whole);
    EXPECT_EQ(d.cardSelection, 24);
    ASSERT_EQ(d.schedule.size(), 1u);
    EXPECT_EQ(d.schedule[0], (std::array<uint8_t, 4>{1, 23, 59, 59}));
    ASSERT_EQ(d.menu.size(), 1u);
    EXPECT_EQ(d.menu[0].name, "EXTRATO OPERADOR");

    // The card selection changed while running reaches the next start-up.
    host.control("profile card-selection 1");
    EXPECT_EQ(readStartup(host.transact(request(2, 0, kTerminal, startupBody()))).cardSelection, 1);
    host.stop();
    std::system(("rm -rf '" + dir + "'").c_str());
}

// A profile that a terminal would refuse is refused at start, with a reason.
TEST(HostStartup, UnsoundProfileIsRefusedAtStart) {
    // 256 is one more than the single byte for the card selection can hold.
    const std::vector<std::vector<std::string>> cases = {
        {"--schedule", "5 06:00:00"},               // unknown code
        {"--schedule", "2 25:00:00"},               // no such time
        {"--menu", "1 0 0 TWENTY CHARACTERS ..."},  // 20 characters and more
        {"--benefits", "9"},
        {"--card-selection", "256"},
        {"--clock", "2007-13-01 00:00:00"},
    };
    for (const auto &c : cases) {
        HostProgram host(c);
        EXPECT_EQ(host.port(), 0) << c[0] << " " << c[1];
        // The exit status is 0 until stop() collects the real one, so asking earlier would look
        // like a clean exit; with port 0 stop() itself expects nothing.
        host.stop();
        EXPECT_FALSE(host.exitedCleanly());
        EXPECT_NE(host.errors().find("vmx-host-emu:"), std::string::npos) << host.errors();
    }
}

}  // namespace
}  // namespace hostemu
