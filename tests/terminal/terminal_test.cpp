// The terminal as a whole: start-up, the idle pass with its login rule and
// dispatch, the operator menu and the statements, against the reader
// emulator on a pseudo-terminal and a host on 127.0.0.1. What is checked is
// what the operator saw and what reached the host.
#include "terminal_fixture.h"

#include "host/host_message.h"
#include "host/host_peer.h"
#include "library/console.h"
#include "reader/serial_port.h"
#include "reader_emulator.h"
#include "reader_on_com1.h"
#include "state/build_settings.h"
#include "state/settings.h"
#include "terminal/operators.h"
#include "terminal/reports.h"
#include "terminal/settings_menu.h"
#include "terminal/terminal_app.h"

#include <cstring>

namespace {

using hosttest::Bytes;
using hosttest::HostPeer;
using hosttest::PeerConnection;
using shelltest::ConsoleCapture;
using shelltest::entry;
using shelltest::kEnter;
using shelltest::kEsc;
using shelltest::keys;
using shelltest::KeyScript;

// An operator or report body: n bytes, zero but for the fields given.
Bytes body(uint8_t first, size_t n, std::initializer_list<std::pair<size_t, std::string>> fields = {})
{
    Bytes out(n, 0);
    out[0] = first;
    for (const auto &[at, text] : fields) std::copy(text.begin(), text.end(), out.begin() + at);
    return out;
}

std::string six(const std::string &digits)
{
    return std::string("\x06\x00", 2) + digits;
}

class Terminal : public shelltest::ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        ASSERT_TRUE(readertest::startReaderOnCom1(reader));
        TerminalSettings settings = hosttest::settingsFor(peer.port());
        settings.readerFlag = 1;
        settings.serial = SerialSettings{1, 115200, 8, 0, 0};
        ASSERT_EQ(saveSettings(settings), 0);  // the time line reads the file
        liveSettings() = settings;
        liveSettings().readerFlag = 0;  // until a test opens the reader
        resetTerminalState();
        attachHostSettings(&liveSettings(), 0);
        clearConfirmationPending();
    }

    void TearDown() override
    {
        KeyScript::stop();
        closeSerialPort();
        peer.settle();
        reader.stop();
        unsetenv("VELMORANDIX_COM1");
        ShellTest::TearDown();
    }

    void openReader(bool withCard)
    {
        liveSettings().readerFlag = 1;
        ASSERT_EQ(openSerialPort(liveSettings().serial), 1);
        if (withCard) reader.insertCard(vmx::emu::makeSampleCard(0x1A2B3C4D, 1250, 300, 0, 0));
    }

    // The menu that a start-up exchange would have loaded.
    static void loadMenu(std::initializer_list<MenuEntry> entries)
    {
        TerminalState &state = terminalState();
        state.menuCount = 0;
        for (const MenuEntry &e : entries) state.menuTable[state.menuCount++] = e;
    }

    static void standardMenu()
    {
        loadMenu(
            {entry(0, "RELATORIO", 14, 0), entry(0, "EXTRATO OPERADOR", 15, 0), entry(0, "CARTAO", 24, 0)});
    }

    // The host answers the next request with a result and the bytes from 14.
    void hostAnswers(uint8_t result, const Bytes &fromOffset14 = {}, bool answerConfirmation = true)
    {
        peer.then(hosttest::answering(
            [=](const Bytes &request) { return hosttest::answerTo(request, result, fromOffset14); },
            answerConfirmation));
    }

    // The request bodies the host received, without the confirmations.
    std::vector<Bytes> requestBodies()
    {
        peer.settle();
        std::vector<Bytes> bodies;
        for (const Bytes &message : peer.received())
            if (hosttest::typeOf(message) != kHostConfirmation) bodies.push_back(hosttest::bodyOf(message));
        return bodies;
    }

    HostPeer peer;
    vmx::emu::Reader reader;
};

// ---- Idle screen ---------------------------------------------------------

TEST_F(Terminal, TheIdlePromptFollowsTheCardSelection)
{
    const struct {
        uint8_t selection;
        const char *lines;
    } cases[] = {
        {1, "\nSALDO - FAVOR\nINSERIR CARTAO"},
        {14, "\nRECARGA - FAVOR\nINSERIR CARTAO"},
        {24, "\nPOR FAVOR\nINSERIR CARTAO"},
        {100, "\nPRESSIONE ENTER\nOU INSIRA O CARTAO"},
        {0, "\nPRESSIONE ENTER\n "},
        {7, "\nPRESSIONE ENTER\n "},
    };
    for (const auto &c : cases) {
        ConsoleCapture console;
        terminalState().cardSelection = c.selection;
        showIdlePrompt();
        EXPECT_EQ(console.text(), c.lines) << int(c.selection);
    }
}

TEST_F(Terminal, TheTimeLineShowsTheFilesTerminalCodeAndTheLocalClock)
{
    liveSettings().terminalCode = 9876;  // typed, not saved: not shown
    ConsoleCapture console;
    showTimeLine();
    const std::string line = console.text();
    const ClockRecord &clock = terminalState().clock;
    char expected[32];
    std::snprintf(expected, sizeof expected, "\n0012 %02x/%02x %02x:%02x:%02x", unsigned(clock.day),
                  unsigned(clock.month), unsigned(clock.hour), unsigned(clock.minute),
                  unsigned(clock.second));
    EXPECT_EQ(line, expected);
    // Each field two decimal digits: the BCD clock printed with %02x.
    const std::string shape = "\n0012 99/99 99:99:99";
    ASSERT_EQ(line.size(), shape.size());
    for (size_t index = 0; index < shape.size(); ++index) {
        if (shape[index] == '9') {
            EXPECT_TRUE(line[index] >= '0' && line[index] <= '9') << "position " << index << " of " << line;
        } else {
            EXPECT_EQ(line[index], shape[index]) << "position " << index;
        }
    }
}

// ---- Idle pass: login rule and dispatch ------------------------------------

TEST_F(Terminal, BeforeTheHostIsKnownEnterInitialisesAndACardDoesNothing)
{
    openReader(true);
    KeyScript::type({kNoKey});
    idlePass();
    EXPECT_EQ(peer.connections(), 0);

    reader.removeCard();
    hosttest::StartupData data;
    data.schedule = {};
    peer.then(hosttest::answering([data](const Bytes &request) { return data.answerTo(request); }));
    ConsoleCapture console;
    KeyScript::type({kEnter});
    idlePass();
    ASSERT_EQ(requestBodies().size(), 1u);
    EXPECT_EQ(hosttest::typeOf(peer.received()[0]), kHostStartupFull);
    EXPECT_EQ(terminalState().menuCount, 3);
    EXPECT_TRUE(console.shows("\nPRESSIONE ENTER\n "));
    EXPECT_TRUE(console.shows("\nConectando Servidor"));
    EXPECT_EQ(KeyScript::left(), 0u);
}

TEST_F(Terminal, WithAMenuEnterOrACardAsksForLoginFirst)
{
    standardMenu();
    openReader(false);
    for (bool card : {false, true}) {
        if (card) reader.insertCard(vmx::emu::makeSampleCard(0x1A2B3C4D, 1250, 300, 0, 0));
        ConsoleCapture console;
        KeyScript::type({card ? kNoKey : kEnter, kEsc});  // Esc in the operator menu
        idlePass();
        EXPECT_TRUE(console.shows("\nFAVOR FAZER    LOGIN   ")) << "card " << card;
        EXPECT_TRUE(console.shows("AUTENTICACAO\n-----------------------------\n1 - LOGIN DO USUARIO"));
        EXPECT_FALSE(console.shows("1-RELATORIO")) << "no menu after the login screen";
        EXPECT_EQ(KeyScript::left(), 0u);
    }
    EXPECT_EQ(terminalState().loggedIn, 0);
    EXPECT_EQ(peer.connections(), 0);
}

TEST_F(Terminal, ALoginTheHostAcceptsLogsTheTerminalIn)
{
    standardMenu();
    hostAnswers(0);
    ConsoleCapture console;
    KeyScript::type(keys({"\r", "1", "42\r", "314159\r"}));
    idlePass();
    EXPECT_EQ(terminalState().loggedIn, 1);
    ASSERT_EQ(requestBodies().size(), 1u);
    EXPECT_EQ(requestBodies()[0], body(1, 23, {{3, six("000042")}, {13, six("314159")}}));
    EXPECT_EQ(hosttest::typeOf(peer.received()[0]), kHostOperatorTransaction);
    EXPECT_TRUE(console.shows("\nTerminal Logado"));
    EXPECT_FALSE(console.shows("314159"));
}

TEST_F(Terminal, ARefusedLoginLeavesTheTerminalLoggedOutAndAsksAgain)
{
    standardMenu();
    hostAnswers(8);
    KeyScript::type(keys({"\r", "1", "42\r", "314159\r"}));
    idlePass();
    EXPECT_EQ(terminalState().loggedIn, 0);

    ConsoleCapture console;
    KeyScript::type({kEnter, kEsc});
    idlePass();
    EXPECT_TRUE(console.shows("\nFAVOR FAZER    LOGIN   "));
}

TEST_F(Terminal, AtOpensTheOperatorMenuWithoutTheLoginMessage)
{
    standardMenu();
    terminalState().loggedIn = 1;
    hostAnswers(0);
    ConsoleCapture console;
    KeyScript::type(keys({"@", "2"}));
    idlePass();
    EXPECT_FALSE(console.shows("FAVOR FAZER"));
    EXPECT_TRUE(console.shows("\nLogOut Ok"));
    EXPECT_EQ(terminalState().loggedIn, 0);
    EXPECT_EQ(requestBodies(), std::vector<Bytes>{Bytes{2}});
}

TEST_F(Terminal, LoggedInEnterOpensTheMenuAndRunsTheChosenStatement)
{
    standardMenu();
    terminalState().loggedIn = 1;
    hostAnswers(0, hosttest::textAt(55, "EXTRATO DO TERMINAL 12"));
    ConsoleCapture console;
    KeyScript::type(keys({"\r", "1", "150307\r", "123456\r"}));
    idlePass();
    EXPECT_TRUE(console.shows("\n1-RELATORIO\n2-EXTRATO OPERADOR"));
    EXPECT_TRUE(console.shows("\nRelatorio"));
    EXPECT_TRUE(console.shows("EXTRATO DO TERMINAL 12"));
    EXPECT_EQ(requestBodies(),
              std::vector<Bytes>{body(34, 17, {{1, "\x0f\x03\x07\x0f\x03\x07"}, {7, six("123456")}})});
    EXPECT_EQ(KeyScript::left(), 0u);
}

TEST_F(Terminal, SelectionTwentyFourRunsOnlyForACard)
{
    standardMenu();
    terminalState().loggedIn = 1;
    terminalState().cardSelection = 14;
    openReader(true);
    {
        // A card runs the card selection: here the terminal's statement.
        ConsoleCapture console;
        KeyScript::type({kNoKey, kEsc});
        idlePass();
        EXPECT_TRUE(console.shows("\nRelatorio\nExtrato do dia:"));
        EXPECT_EQ(KeyScript::left(), 0u);
    }
    {
        // A menu entry of code 24 chosen after Enter runs nothing.
        reader.removeCard();
        ConsoleCapture console;
        KeyScript::type(keys({"\r", "3"}));
        idlePass();
        EXPECT_FALSE(console.shows("Relatorio"));
        EXPECT_EQ(KeyScript::left(), 0u);
    }
    EXPECT_EQ(peer.connections(), 0);
}

TEST_F(Terminal, CardSelectionHundredOpensTheMenuForACard)
{
    standardMenu();
    terminalState().loggedIn = 1;
    terminalState().cardSelection = kSelectionOpenMenu;
    openReader(true);
    ConsoleCapture console;
    KeyScript::type({kNoKey, '2', kEsc});
    idlePass();
    EXPECT_TRUE(console.shows("\n1-RELATORIO\n2-EXTRATO OPERADOR"));
    EXPECT_TRUE(console.shows("\nRelatorio\nExtrato do dia:"));
    EXPECT_EQ(KeyScript::left(), 0u);
}

TEST_F(Terminal, ADueJobRunsAndEndsThePass)
{
    terminalState().periodicIntervalSeconds = 1;
    terminalState().periodicLastRunSecond = 0;
    peer.then([](PeerConnection &connection) {
        connection.readMessage();
        connection.waitForClose();
    });
    ConsoleCapture console;
    KeyScript::type({kNoKey});
    idlePass();
    peer.settle();
    ASSERT_EQ(peer.received().size(), 1u);
    EXPECT_EQ(hosttest::typeOf(peer.received()[0]), kHostPeriodicPing);
    EXPECT_FALSE(console.shows("PRESSIONE ENTER")) << "the pass ended with the job";
}

TEST_F(Terminal, AConfirmationLeftOwedIsOfferedAgainOnABackOffAndAKeyIsServedFirst)
{
    standardMenu();
    hostAnswers(0, {}, false);
    KeyScript::type(keys({"\r", "1", "42\r", "314159\r"}));
    idlePass();
    peer.settle();
    ASSERT_TRUE(isConfirmationPending());
    const Bytes owed = peer.received().back();
    ASSERT_EQ(hosttest::typeOf(owed), kHostConfirmation);
    const size_t before = peer.received().size();
    const auto sent = [&] {
        peer.settle();
        return peer.received().size() - before;
    };

    // The tries, seconds after the one that left it owed: 4, then 8 later
    // (the host does not answer the first), then 16 later (it refuses the
    // second); a pass before each sends nothing, nor does one with a key.
    const uint32_t start = getTicks();
    offerOwedConfirmations(start);
    offerOwedConfirmations(start + 3500);
    EXPECT_EQ(sent(), 0u);
    KeyScript::type({'@', '7'});
    idlePass();
    EXPECT_EQ(sent(), 0u) << "a pass with a key does not offer it";

    peer.then(hosttest::confirmationOnly(false));
    offerOwedConfirmations(getTicks() + 4000);
    EXPECT_EQ(sent(), 1u);
    offerOwedConfirmations(getTicks() + 7500);
    EXPECT_EQ(sent(), 1u);
    peer.then(
        hosttest::answering([](const Bytes &request) { return hosttest::answerTo(request, 96); }, false));
    offerOwedConfirmations(getTicks() + 8000);
    EXPECT_EQ(sent(), 2u);
    ASSERT_TRUE(isConfirmationPending()) << "a refusal does not take it";
    offerOwedConfirmations(getTicks() + 15500);
    EXPECT_EQ(sent(), 2u);

    peer.then(hosttest::confirmationOnly());
    offerOwedConfirmations(getTicks() + 16000);
    EXPECT_EQ(sent(), 3u);
    EXPECT_FALSE(isConfirmationPending());
    for (size_t at = before; at < peer.received().size(); ++at) EXPECT_EQ(peer.received()[at], owed);
}

// ---- Operator menu -------------------------------------------------------

TEST_F(Terminal, EachOperatorOperationSendsItsFields)
{
    const struct {
        const char *what;
        std::vector<uint8_t> typed;
        Bytes sent;
    } cases[] = {
        {"register", keys({"3", "111111\r", "222222\r", "222222\r"}),
         body(3, 23, {{1, six("111111")}, {13, six("222222")}})},
        {"change password", keys({"4", "42\r", "111111\r", "222222\r", "222222\r"}),
         body(4, 29, {{3, six("000042")}, {13, six("111111")}, {21, six("222222")}})},
        {"cancel user", keys({"5", "111111\r", "7\r"}),
         body(5, 20, {{1, six("111111")}, {9, six("000007")}})},
        {"unlock password", keys({"6", "111111\r", "7\r", "333333\r", "333333\r"}),
         body(6, 28, {{1, six("111111")}, {9, six("000007")}, {19, six("333333")}})},
    };
    for (const auto &c : cases) {
        hostAnswers(0);
        KeyScript::type(c.typed);
        uint8_t loggedIn = 0;
        EXPECT_EQ(operatorMenu(&loggedIn), 0) << c.what;
        peer.settle();
        ASSERT_FALSE(peer.received().empty());
        EXPECT_EQ(hosttest::bodyOf(peer.received()[peer.received().size() - 2]), c.sent) << c.what;
        EXPECT_EQ(loggedIn, 0) << c.what;
        EXPECT_EQ(KeyScript::left(), 0u) << c.what;
    }
}

TEST_F(Terminal, NothingIsSentWhenAnEntryIsLeftOrTheConfirmationDiffers)
{
    const struct {
        const char *what;
        std::vector<uint8_t> typed;
        const char *shown;
    } cases[] = {
        {"Esc in the list", {kEsc}, ""},
        {"Esc in the user code", {'1', kEsc}, ""},
        {"Esc in the password", {'1', '4', '2', kEnter, kEsc}, ""},
        {"register, confirmation one digit off", keys({"3", "111111\r", "222222\r", "222223\r"}),
         "\nSenha nao Confere"},
        {"change, confirmation differs", keys({"4", "42\r", "111111\r", "222222\r", "999999\r"}),
         "\nSenha nao Confere"},
        {"unlock, Esc in the confirmation", keys({"6", "111111\r", "7\r", "333333\r", "\x1b"}), ""},
    };
    for (const auto &c : cases) {
        ConsoleCapture console;
        KeyScript::type(c.typed);
        uint8_t loggedIn = 0;
        EXPECT_EQ(operatorMenu(&loggedIn), 1) << c.what;
        EXPECT_TRUE(console.shows(c.shown)) << c.what;
        EXPECT_EQ(KeyScript::left(), 0u) << c.what;
    }
    EXPECT_EQ(peer.connections(), 0);
}

TEST_F(Terminal, DownloadIsOfferedAndDoesNothing)
{
    ConsoleCapture console;
    KeyScript::type({'7'});
    uint8_t loggedIn = 1;
    EXPECT_EQ(operatorMenu(&loggedIn), 0);
    EXPECT_EQ(loggedIn, 1);
    EXPECT_EQ(peer.connections(), 0);
    EXPECT_FALSE(console.shows("Logado"));
}

// ---- Statements ----------------------------------------------------------

TEST_F(Terminal, AnOperatorsStatementCarriesTheUserCode)
{
    hostAnswers(0, hosttest::textAt(55, "EXTRATO 42"));
    KeyScript::type(keys({"010203\r", "123456\r", "42\r"}));
    EXPECT_EQ(operatorStatement(), 0);
    EXPECT_EQ(requestBodies(),
              std::vector<Bytes>{
                  body(36, 23, {{1, "\x01\x02\x03\x01\x02\x03"}, {7, six("123456")}, {15, six("000042")}})});
}

TEST_F(Terminal, ADateIsSentAsTypedWithoutAComplaint)
{
    hostAnswers(0, hosttest::textAt(55, "NADA"));
    KeyScript::type(keys({"999999\r", "123456\r"}));
    EXPECT_EQ(terminalStatement(), 0);
    EXPECT_EQ(requestBodies(),
              std::vector<Bytes>{body(34, 17, {{1, "\x63\x63\x63\x63\x63\x63"}, {7, six("123456")}})});
}

TEST_F(Terminal, EscInAStatementsEntrySendsNothing)
{
    const std::vector<uint8_t> attempts[] = {
        {kEsc}, keys({"010203\r", "\x1b"}), keys({"010203\r", "123456\r", "\x1b"})};
    for (const std::vector<uint8_t> &typed : attempts) {
        KeyScript::type(typed);
        EXPECT_EQ(operatorStatement(), 1);
        EXPECT_EQ(KeyScript::left(), 0u);
    }
    EXPECT_EQ(peer.connections(), 0);
}

// ---- Start-up ------------------------------------------------------------

class Startup : public Terminal {
protected:
    void hostStartsUp()
    {
        hosttest::StartupData data;
        data.schedule = {};
        peer.then(hosttest::answering([data](const Bytes &request) { return data.answerTo(request); }));
    }

    uint8_t startWith(TerminalSettings settings)
    {
        EXPECT_EQ(saveSettings(settings), 0);
        return terminalStartup();
    }
};

TEST_F(Startup, TheReaderIsOpenedOnlyWhenTheSettingsSaySo)
{
    for (uint8_t readerFlag : {0, 1}) {
        TerminalSettings settings = liveSettings();
        settings.readerFlag = readerFlag;
        reader.clearTranscript();
        hostStartsUp();
        ConsoleCapture console;
        EXPECT_EQ(startWith(settings), kStartupDone) << int(readerFlag);
        EXPECT_EQ(console.shows("\nInicializando Serial ...\nCarregando Serial PIC ..."), readerFlag == 1);
        EXPECT_EQ(reader.transcript().empty(), readerFlag == 0);
        EXPECT_TRUE(console.shows("\nConectando Servidor"));
        EXPECT_EQ(terminalState().menuCount, 3);
        closeSerialPort();
    }
}

TEST_F(Startup, AFirstStartAsksForTheSettingsAndSavesThem)
{
    std::filesystem::remove(kSettingsFileName);
    hostStartsUp();
    const std::string port = std::to_string(peer.port());
    ConsoleCapture console;
    KeyScript::type(keys({"1", "0\r", "2", "127.0.0.1\r", "3", port + "\r", "6", "12\r", "9", "\r"}));
    EXPECT_EQ(terminalStartup(), kStartupDone);
    EXPECT_EQ(fileBytes(kSettingsFileName).size(), kTerminalSettingsSize);
    TerminalSettings loaded{};
    ASSERT_EQ(loadSettings(loaded), 0);
    EXPECT_EQ(loaded.port1, peer.port());
    EXPECT_EQ(loaded.terminalCode, 12u);
    EXPECT_EQ(KeyScript::left(), 0u);
}

TEST_F(Startup, AFirstStartNotConfirmedStopsWithCodeOne)
{
    std::filesystem::remove(kSettingsFileName);
    KeyScript::type({'9', kEsc});
    EXPECT_EQ(terminalStartup(), kStartupSettingsNotConfirmed);
    EXPECT_FALSE(std::filesystem::exists(kSettingsFileName));
    EXPECT_EQ(peer.connections(), 0);
}

TEST_F(Startup, EachFailureStopsWithItsCodeAndMessage)
{
    const uint16_t closed = hosttest::closedPort();
    const struct {
        const char *what;
        std::function<void(TerminalSettings &)> arrange;
        uint8_t code;
        const char *shown;
    } cases[] = {
        {"serial port", [](TerminalSettings &) { setenv("VELMORANDIX_COM1", "/nonexistent/tty", 1); },
         kStartupSerialPortFailed, "\nErro Abrindo Porta Serial"},
        {"reader without module", [this](TerminalSettings &) { reader.setModulePresent(false); },
         kStartupReaderAbsent, "\nLeitora Cartao Ausente/sem PIC"},
        {"mobile data",
         [](TerminalSettings &s) {
             s.readerFlag = 0;
             s.mobileDataFlag = 1;
         },
         kStartupMobileDataFailed, "\nInicializando Rede GPRS ..."},
        {"host",
         [closed](TerminalSettings &s) {
             s.readerFlag = 0;
             s.port1 = s.port2 = closed;
         },
         kStartupHostUnavailable, "\nServidor indisponivel!"},
    };
    for (const auto &c : cases) {
        TerminalSettings settings = hosttest::settingsFor(peer.port());
        settings.readerFlag = 1;
        settings.serial = SerialSettings{1, 115200, 8, 0, 0};
        setenv("VELMORANDIX_COM1", reader.devicePath().c_str(), 1);
        reader.setModulePresent(true);
        c.arrange(settings);
        ConsoleCapture console;
        EXPECT_EQ(startWith(settings), c.code) << c.what;
        EXPECT_TRUE(console.shows(c.shown)) << c.what;
    }
    EXPECT_EQ(peer.connections(), 0);
}

TEST_F(Startup, MobileDataTakesTheSecondClaroAccessPointForTheFirst)
{
    TerminalSettings settings = liveSettings();
    settings.readerFlag = 0;
    settings.mobileDataFlag = 1;
    setAccessPointProfile(settings, 1);
    EXPECT_EQ(startWith(settings), kStartupMobileDataFailed);
    TerminalSettings loaded{};
    ASSERT_EQ(loadSettings(loaded), 0);
    EXPECT_STREQ(loaded.accessPointName, kBuildApnClaro2);
}

TEST_F(Startup, AfterAFailureEnterOffersTheGuardedEntry)
{
    {
        KeyScript::type({'x'});
        ConsoleCapture console;
        EXPECT_FALSE(offerSettingsAfterFailedStartup());
        EXPECT_TRUE(console.shows("\nENTER: CONFIGURAR\nOUTRA TECLA: SAIR"));
    }
    LocalTime today{};
    readLocalTime(today);
    const std::string password = std::to_string(dailyServicePassword(12, today.day, today.month));
    KeyScript::type(keys({"\r", kBuildServiceEntryCode, password + "\r", "6", "34\r", "9", "\r"}));
    EXPECT_TRUE(offerSettingsAfterFailedStartup());
    EXPECT_EQ(liveSettings().terminalCode, 34u);
    EXPECT_EQ(KeyScript::left(), 0u);
}

}  // namespace
