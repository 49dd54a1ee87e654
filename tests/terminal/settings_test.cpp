// The settings record and its file, the settings menu and its guarded entry.
#include "terminal_fixture.h"

#include "library/bytes.h"
#include "library/console.h"
#include "state/build_settings.h"
#include "state/settings.h"
#include "terminal/settings_menu.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <sys/stat.h>

namespace {

using shelltest::ConsoleCapture;
using shelltest::kEnter;
using shelltest::kEsc;
using shelltest::keys;
using shelltest::KeyScript;
using Record = std::array<uint8_t, kTerminalSettingsSize>;

Record serialised(const TerminalSettings &settings)
{
    Record record{};
    serialiseSettings(settings, record);
    return record;
}

std::string textAt(const Record &record, size_t offset)
{
    return reinterpret_cast<const char *>(&record[offset]);
}

class Settings : public shelltest::ShellTest {};

TEST_F(Settings, TheDefaultsLieWhereTheRecordSays)
{
    TerminalSettings settings;
    std::memset(&settings, 0xA5, sizeof settings);
    setDefaultSettings(settings);
    Record record = serialised(settings);

    EXPECT_EQ(record[0], 1);            // reader on
    EXPECT_EQ(getU32(&record[4]), 0u);  // terminal code
    EXPECT_EQ(getU32(&record[8]), 1u);
    EXPECT_EQ(textAt(record, 12), kBuildDefaultServer);
    EXPECT_EQ(textAt(record, 32), kBuildDefaultServer);
    EXPECT_EQ(getU16(&record[52]), 50081);
    EXPECT_EQ(getU16(&record[54]), 50081);
    EXPECT_EQ(record[56], 30);  // time-out
    EXPECT_EQ(record[60], 1);   // COM1
    EXPECT_EQ(getU32(&record[64]), 9600u);
    EXPECT_EQ(record[68], 8);
    EXPECT_EQ(record[69], 1);
    EXPECT_EQ(getU32(&record[72]), 0u);  // no parity
    EXPECT_EQ(getU32(&record[76]), 0u);  // one stop bit
    EXPECT_EQ(getU32(&record[80]), 0u);  // no mobile data
    EXPECT_EQ(textAt(record, 84), kBuildApnClaro2);
    EXPECT_EQ(getU16(&record[124]), 30);
    EXPECT_EQ(textAt(record, 126), kBuildDefaultPin);
    EXPECT_EQ(record[132], 5);
    EXPECT_EQ(textAt(record, 133), kBuildApnClaroCredential);
    EXPECT_EQ(textAt(record, 143), kBuildApnClaroCredential);
    for (size_t reserved : {1, 2, 3, 57, 58, 59, 61, 62, 63, 70, 71, 131, 153, 154, 155})
        EXPECT_EQ(record[reserved], 0) << "reserved byte " << reserved;
}

TEST_F(Settings, EveryFieldSurvivesTheRoundTrip)
{
    Record original{};
    for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<uint8_t>(0x20 + i % 90);
    // Reserved bytes are not kept, and texts end within their field.
    for (size_t i : {1, 2, 3, 57, 58, 59, 61, 62, 63, 70, 71, 131, 153, 154, 155}) original[i] = 0;
    for (size_t end : {31, 51, 123, 130, 142, 152}) original[end] = 0;

    TerminalSettings settings{};
    parseSettings(original, settings);
    EXPECT_EQ(serialised(settings), original);
    EXPECT_EQ(static_cast<uint8_t>(settings.serial.portNumber), original[60]);
    EXPECT_EQ(settings.serial.baudRate, getU32(&original[64]));
}

// The defaults' record with one change.
Record defaultsWith(void (*change)(Record &))
{
    TerminalSettings defaults;
    setDefaultSettings(defaults);
    Record record = serialised(defaults);
    change(record);
    return record;
}

TEST_F(Settings, AFileThatCannotBeASettingsRecordIsRefusedWholeAndNamesItsFault)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> file;
        const char *fault;
    };
    const Record defaults = defaultsWith([](Record &) {});
    const std::vector<uint8_t> whole(defaults.begin(), defaults.end());
    std::vector<uint8_t> longer = whole;
    longer.push_back(0);
    auto with = [](void (*change)(Record &)) {
        const Record record = defaultsWith(change);
        return std::vector<uint8_t>(record.begin(), record.end());
    };
    const Case cases[] = {
        {"empty", {}, kSettingsSizeFault},
        {"short", std::vector<uint8_t>(whole.begin(), whole.begin() + 54), kSettingsSizeFault},
        {"one byte short", std::vector<uint8_t>(whole.begin(), whole.end() - 1), kSettingsSizeFault},
        {"one byte long", longer, kSettingsSizeFault},
        {"terminal code of five digits", with([](Record &r) { putU32(&r[4], 10000); }), "CODIGO TERMINAL"},
        {"host address without its end", with([](Record &r) { std::memset(&r[12], '1', 20); }),
         "HOST SCOM 1"},
        {"host address with a control byte", with([](Record &r) { r[35] = 0x1B; }), "HOST SCOM 2"},
        {"port 1 of 0", with([](Record &r) { putU16(&r[52], 0); }), "PORTA SCOM 1"},
        {"port 2 of 0", with([](Record &r) { putU16(&r[54], 0); }), "PORTA SCOM 2"},
        {"host time-out of 0", with([](Record &r) { r[56] = 0; }), "TIMEOUT HOST"},
        {"serial port 0", with([](Record &r) { r[60] = 0; }), "PORTA SERIAL"},
        {"baud rate 0", with([](Record &r) { putU32(&r[64], 0); }), "VELOCIDADE SERIAL"},
        {"baud rate past the largest", with([](Record &r) { putU32(&r[64], kMaxBaudRate + 1); }),
         "VELOCIDADE SERIAL"},
        {"4 data bits", with([](Record &r) { r[68] = 4; }), "BITS DE DADOS"},
        {"9 data bits", with([](Record &r) { r[68] = 9; }), "BITS DE DADOS"},
        {"parity 5", with([](Record &r) { putU32(&r[72], 5); }), "PARIDADE"},
        {"stop bits 3", with([](Record &r) { putU32(&r[76], 3); }), "STOP BITS"},
        {"mobile-data flag 2", with([](Record &r) { putU32(&r[80], 2); }), "DADOS MOVEIS"},
        {"access point name of 40 characters", with([](Record &r) { std::memset(&r[84], 'a', 40); }), "APN"},
        {"PIN of five characters", with([](Record &r) { std::memcpy(&r[126], "12345", 5); }), "PIN NUMBER"},
        {"user name with DEL", with([](Record &r) { r[133] = 0x7F; }), "APN USER"},
        {"password with a byte past ASCII", with([](Record &r) { r[143] = 0xC3; }), "APN PASSWORD"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(kSettingsFileName, c.file);
        TerminalSettings loaded{};
        loaded.terminalCode = 77;
        const char *fault = nullptr;
        EXPECT_EQ(loadSettings(loaded, &fault), kSettingsDamaged);
        ASSERT_NE(fault, nullptr);
        EXPECT_STREQ(fault, c.fault);
        // Nothing of it was taken.
        EXPECT_EQ(loaded.terminalCode, 77u);
        EXPECT_EQ(loaded.port1, 0);
        EXPECT_EQ(loaded.hostAddress1[0], 0);
    }
}

TEST_F(Settings, EveryValueTheFieldsMayHoldIsLoaded)
{
    struct Case {
        const char *what;
        void (*change)(Record &);
    };
    const Case cases[] = {
        {"the defaults", [](Record &) {}},
        {"the lowest",
         [](Record &r) {
             r[0] = 0;
             putU32(&r[4], 0);
             std::memset(&r[12], 0, 20);  // an empty host address, as an empty entry leaves it
             putU16(&r[52], 1);
             putU16(&r[54], 1);
             r[56] = 1;
             r[60] = 1;
             putU32(&r[64], 1);
             r[68] = 5;
             putU32(&r[72], 0);
             putU32(&r[76], 0);
             putU32(&r[80], 0);
             std::memset(&r[126], 0, 5);
         }},
        {"the highest",
         [](Record &r) {
             r[0] = 0xFF;
             putU32(&r[4], kMaxTerminalCode);
             std::memset(&r[12], '9', 19);
             r[31] = 0;
             putU16(&r[52], 65535);
             putU16(&r[54], 65535);
             r[56] = 255;
             r[60] = 255;
             putU32(&r[64], kMaxBaudRate);
             r[68] = 8;
             putU32(&r[72], 4);
             putU32(&r[76], 2);
             putU32(&r[80], 1);
             std::memset(&r[84], '~', 39);
             r[123] = 0;
         }},
        // Only the low byte of the parity and stop-bits codes is used.
        {"codes with high bytes",
         [](Record &r) {
             putU32(&r[72], 0x01000002);
             putU32(&r[76], 0xFFFFFF00);
         }},
        {"reserved bytes of any value",
         [](Record &r) {
             for (size_t i : {1, 2, 3, 8, 9, 57, 61, 69, 70, 71, 124, 125, 131, 132, 153, 154, 155})
                 r[i] = 0xEE;
         }},
        {"bytes after a text's end", [](Record &r) { std::memset(&r[12 + 10], 0x07, 10); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Record record = defaultsWith(c.change);
        writeFile(kSettingsFileName, std::vector<uint8_t>(record.begin(), record.end()));
        TerminalSettings loaded{};
        const char *fault = "not set";
        ASSERT_EQ(loadSettings(loaded, &fault), kSettingsLoaded);
        EXPECT_EQ(fault, nullptr);
        TerminalSettings expected{};
        parseSettings(record, expected);
        EXPECT_EQ(serialised(loaded), serialised(expected));
    }
}

TEST_F(Settings, ATextWithoutItsZeroIsCutInsideItsField)
{
    Record record{};
    std::memset(&record[12], '9', 20);
    std::memset(&record[32], '8', 20);
    TerminalSettings settings{};
    parseSettings(record, settings);
    EXPECT_EQ(std::strlen(settings.hostAddress1), 19u);
    EXPECT_EQ(std::strlen(settings.hostAddress2), 19u);
}

TEST_F(Settings, AMissingFileIsReportedAndTheRecordLeftAlone)
{
    TerminalSettings settings{};
    settings.terminalCode = 77;
    EXPECT_EQ(loadSettings(settings), 1);
    EXPECT_EQ(settings.terminalCode, 77u);
}

TEST_F(Settings, SavingWritesTheWholeRecordForItsOwnerOnly)
{
    TerminalSettings settings;
    setDefaultSettings(settings);
    settings.terminalCode = 12;
    ASSERT_EQ(saveSettings(settings), 0);
    Record expected = serialised(settings);
    EXPECT_EQ(fileBytes(kSettingsFileName), std::vector<uint8_t>(expected.begin(), expected.end()));

    struct stat status {};
    ASSERT_EQ(stat(kSettingsFileName, &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // No temporary (terminal.conf.PID-N.tmp) is left beside it.
    for (const auto &entry : std::filesystem::directory_iterator(".")) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }

    settings.terminalCode = 13;
    ASSERT_EQ(saveSettings(settings), 0);
    TerminalSettings loaded{};
    ASSERT_EQ(loadSettings(loaded), 0);
    EXPECT_EQ(loaded.terminalCode, 13u);
}

TEST_F(Settings, AFailedSaveLeavesTheOldFileWhole)
{
    TerminalSettings settings;
    setDefaultSettings(settings);
    settings.terminalCode = 12;
    ASSERT_EQ(saveSettings(settings), 0);
    const std::vector<uint8_t> before = fileBytes(kSettingsFileName);

    // The temporary cannot be moved over the file.
    ::setenv("VELMORANDIX_STATE_FAULT", "rename:EACCES", 1);
    settings.terminalCode = 99;
    EXPECT_EQ(saveSettings(settings), 1);
    ::unsetenv("VELMORANDIX_STATE_FAULT");
    EXPECT_EQ(fileBytes(kSettingsFileName), before);
}

// ---- The settings menu ---------------------------------------------------

TEST_F(Settings, TheMenuKeepsWhatItIsGivenAndAsksToSave)
{
    TerminalSettings given;
    setDefaultSettings(given);
    given.terminalCode = 55;
    given.port2 = 4000;
    ConsoleCapture console;

    TerminalSettings settings = given;
    KeyScript::type({'9', kEnter});
    EXPECT_EQ(editSettings(settings), 0);
    EXPECT_EQ(serialised(settings), serialised(given));
    EXPECT_TRUE(console.shows("CONFIGURACOES\n-----------------------------\n1 - TELVORIN"));
    EXPECT_TRUE(console.shows("\nSALVAR AS\nCONFIGURACOES?"));

    KeyScript::type({'9', kEsc});
    EXPECT_EQ(editSettings(settings), 1);
    EXPECT_EQ(KeyScript::left(), 0u);
}

TEST_F(Settings, EachItemEditsItsField)
{
    ConsoleCapture console;
    TerminalSettings settings{};
    KeyScript::type(keys({"1", "0\r",          // reader off
                          "2", "127.0.0.2\r",  // host 1
                          "4", "127.0.0.3\r",  // host 2, independent of host 1
                          "3", "8080\r",       // port 1
                          "5", "65535\r",      // port 2
                          "6", "12\r",         // terminal code
                          "7", "98765\r",      // PIN: its first four characters
                          "9", "\r"}));
    ASSERT_EQ(editSettings(settings), 0);
    EXPECT_EQ(settings.readerFlag, 0);
    EXPECT_STREQ(settings.hostAddress1, "127.0.0.2");
    EXPECT_STREQ(settings.hostAddress2, "127.0.0.3");
    EXPECT_EQ(settings.port1, 8080);
    EXPECT_EQ(settings.port2, 65535);
    EXPECT_EQ(settings.terminalCode, 12u);
    EXPECT_STREQ(settings.pin, "9876");
    EXPECT_TRUE(console.shows("\nIP SCOM 2 127.0.0.3"));
    EXPECT_TRUE(console.shows("\nPIN NUMBER *****"));
    EXPECT_EQ(settings.mobileDataFlag, 0u);
}

// Each number the menu types is checked as it is typed, against what the
// next start will load: a refused one is said and asked again, and an empty
// entry keeps the field's value. Whatever was typed, the record saved loads.
TEST_F(Settings, ANumberTheLoadWouldRefuseIsSaidAndAskedAgain)
{
    struct Field {
        const char *item;
        const char *prompt;
        const char *range;
        std::vector<const char *> refused;
        uint32_t (*value)(const TerminalSettings &);
    };
    const Field fields[] = {
        {"1",
         "TELVORIN?",
         "DE 0 A 255",
         {"x", "-1", "1a", "."},
         [](const TerminalSettings &s) { return uint32_t{s.readerFlag}; }},
        {"3",
         "PORTA SCOM 1",
         "DE 1 A 65535",
         {"0", "000000", "65536", "70000", "999999", "8o80", "-1"},
         [](const TerminalSettings &s) { return uint32_t{s.port1}; }},
        {"5",
         "PORTA SCOM 2",
         "DE 1 A 65535",
         {"0", "65536", "123456", "1.2", " 80"},
         [](const TerminalSettings &s) { return uint32_t{s.port2}; }},
        {"6",
         "CODIGO TERMINAL",
         "DE 0 A 9999",
         {"12a", "-5", "1 2", "+1"},
         [](const TerminalSettings &s) { return s.terminalCode; }},
    };
    for (const Field &field : fields) {
        for (const char *typed : field.refused) {
            SCOPED_TRACE(std::string(field.prompt) + " typed as \"" + typed + "\"");
            TerminalSettings settings;
            setDefaultSettings(settings);
            const uint32_t before = field.value(settings);
            ConsoleCapture console;
            // The refused value, then an empty entry (the value kept), the
            // item again and a good value.
            KeyScript::type(
                keys({field.item, std::string(typed) + "\r", "\r", field.item, "42\r", "9", "\r"}));
            ASSERT_EQ(editSettings(settings), 0);
            EXPECT_EQ(KeyScript::left(), 0u);
            EXPECT_TRUE(console.shows(std::string("VALOR INVALIDO ") + field.range)) << console.text();
            EXPECT_EQ(field.value(settings), 42u);
            EXPECT_NE(before, 42u);
            EXPECT_EQ(settingsRecordFault(serialised(settings)), nullptr);
        }
    }
}

// A blank record's port 0 is not kept by an empty entry: the menu asks until
// a port the load takes is typed.
TEST_F(Settings, AnEmptyEntryDoesNotKeepAValueTheLoadWouldRefuse)
{
    TerminalSettings settings{};
    ConsoleCapture console;
    KeyScript::type(keys({"3", "\r", "50081\r", "9", "\r"}));
    ASSERT_EQ(editSettings(settings), 0);
    EXPECT_EQ(settings.port1, 50081);
    EXPECT_TRUE(console.shows("VALOR INVALIDO DE 1 A 65535"));
}

TEST_F(Settings, APNChoosesABuiltInProfileOrAsksForOne)
{
    TerminalSettings settings{};
    KeyScript::type(keys({"8", "0\r", "9", "\r"}));
    ASSERT_EQ(editSettings(settings), 0);
    EXPECT_EQ(settings.mobileDataFlag, 1u);
    EXPECT_STREQ(settings.accessPointName, kBuildApnTim);
    EXPECT_STREQ(settings.accessPointUser, kBuildApnTimCredential);
    EXPECT_STREQ(settings.accessPointPassword, kBuildApnTimCredential);

    ConsoleCapture console;
    KeyScript::type(keys({"8", "7\r", "apn.example\r", "joao\r", "segredo\r", "9", "\r"}));
    ASSERT_EQ(editSettings(settings), 0);
    EXPECT_EQ(settings.mobileDataFlag, 1u);
    EXPECT_STREQ(settings.accessPointName, "apn.example");
    EXPECT_STREQ(settings.accessPointUser, "joao");
    EXPECT_STREQ(settings.accessPointPassword, "segredo");
    EXPECT_TRUE(console.shows("\nHOST apn.example"));
    EXPECT_TRUE(console.shows("\nUSER NAME joao"));
    EXPECT_TRUE(console.shows("\nPASSWORD *******"));
    EXPECT_FALSE(console.shows("segredo"));
}

// ---- The guarded entry ---------------------------------------------------

class GuardedEntry : public Settings {
protected:
    void SetUp() override
    {
        Settings::SetUp();
        setDefaultSettings(onFile);
        onFile.terminalCode = 12;
        ASSERT_EQ(saveSettings(onFile), 0);
        liveSettings() = onFile;
    }

    static std::string todaysPassword(uint32_t terminalCode)
    {
        LocalTime today{};
        readLocalTime(today);
        return std::to_string(dailyServicePassword(terminalCode, today.day, today.month)) + "\r";
    }

    TerminalSettings onFile;
};

TEST_F(GuardedEntry, TheCodeAndTheDaysPasswordOpenTheMenuAndTheSavedSettingsApply)
{
    ConsoleCapture console;
    KeyScript::type(keys({kBuildServiceEntryCode, todaysPassword(12), "6", "34\r", "9", "\r"}));
    EXPECT_EQ(settingsAccess(), 0);
    EXPECT_EQ(liveSettings().terminalCode, 34u);
    TerminalSettings loaded{};
    ASSERT_EQ(loadSettings(loaded), 0);
    EXPECT_EQ(loaded.terminalCode, 34u);
    EXPECT_TRUE(console.shows("\nIniciando..."));
    EXPECT_FALSE(console.shows(kBuildServiceEntryCode));
    EXPECT_FALSE(console.shows(todaysPassword(12).substr(0, 6)));
}

// A terminal set up in every field, none of them a default.
TerminalSettings everyFieldSet()
{
    TerminalSettings settings{};
    settings.readerFlag = 2;
    settings.terminalCode = 12;
    settings.reserved8 = 7;
    std::strcpy(settings.hostAddress1, "10.1.2.3");
    std::strcpy(settings.hostAddress2, "10.4.5.6");
    settings.port1 = 4001;
    settings.port2 = 4002;
    settings.hostTimeoutSeconds = 45;
    settings.serial = SerialSettings{3, 19200, 7, 2, 1};
    settings.reserved69 = 9;
    settings.mobileDataFlag = 1;
    std::strcpy(settings.accessPointName, "apn.example");
    settings.reserved124 = 31;
    std::strcpy(settings.pin, "4321");
    settings.reserved132 = 6;
    std::strcpy(settings.accessPointUser, "joao");
    std::strcpy(settings.accessPointPassword, "segredo");
    return settings;
}

TEST_F(GuardedEntry, OneItemChangedKeepsEveryOtherFieldOfTheFile)
{
    const TerminalSettings working = everyFieldSet();
    ASSERT_EQ(saveSettings(working), 0);
    liveSettings() = working;
    KeyScript::type(keys({kBuildServiceEntryCode, todaysPassword(12), "3", "5000\r", "9", "\r"}));
    ASSERT_EQ(settingsAccess(), 0);

    TerminalSettings expected = working;
    expected.port1 = 5000;
    TerminalSettings loaded{};
    ASSERT_EQ(loadSettings(loaded), 0);
    EXPECT_EQ(serialised(loaded), serialised(expected));
    EXPECT_EQ(serialised(liveSettings()), serialised(expected));
}

TEST_F(GuardedEntry, WithoutAFileTheMenuStartsFromTheRunningRecordElseTheDefaults)
{
    TerminalSettings defaults;
    setDefaultSettings(defaults);
    const TerminalSettings typedAtFirstStart = everyFieldSet();
    struct Case {
        const char *what;
        TerminalSettings live;
        TerminalSettings expected;
    } cases[] = {
        // The first start's settings were typed but their file not written.
        {"the running record", typedAtFirstStart, typedAtFirstStart},
        // The first start's menu was never confirmed: nothing is in force.
        {"nothing in force", TerminalSettings{}, defaults},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(kSettingsFileName);
        liveSettings() = c.live;
        KeyScript::type(keys({kBuildServiceEntryCode, todaysPassword(c.live.terminalCode), "9", "\r"}));
        ASSERT_EQ(settingsAccess(), 0);
        TerminalSettings loaded{};
        ASSERT_EQ(loadSettings(loaded), 0);
        EXPECT_EQ(serialised(loaded), serialised(c.expected));
    }
}

TEST_F(GuardedEntry, AWrongCodeOrPasswordOpensNothing)
{
    std::string wrongCode = kBuildServiceEntryCode;
    wrongCode[3] = wrongCode[3] == '0' ? '1' : '0';
    std::string password = todaysPassword(12);
    std::string wrongPassword = std::to_string((std::stoul(password) + 1) % 1000000) + "\r";
    const std::vector<uint8_t> attempts[] = {
        keys({wrongCode}),
        keys({kBuildServiceEntryCode, wrongPassword}),
        keys({kBuildServiceEntryCode, "abc\r"}),
        keys({kBuildServiceEntryCode, "\r"}),
        keys({kBuildServiceEntryCode, todaysPassword(13)}),  // another terminal's
    };
    for (const std::vector<uint8_t> &typed : attempts) {
        ConsoleCapture console;
        KeyScript::type(typed);
        EXPECT_EQ(settingsAccess(), 1);
        EXPECT_EQ(KeyScript::left(), 0u);
        EXPECT_FALSE(console.shows("CONFIGURACOES"));
        EXPECT_EQ(liveSettings().terminalCode, 12u);
    }
}

TEST_F(GuardedEntry, NoKeysForAHundredSecondsGivesUp)
{
    KeyScript::type(std::vector<uint8_t>(200, kNoKey));
    EXPECT_EQ(settingsAccess(), 1);
    EXPECT_EQ(KeyScript::left(), 0u);
}

TEST_F(GuardedEntry, DecliningToSaveKeepsTheRunningTerminalOnItsSettings)
{
    ConsoleCapture console;
    KeyScript::type(keys({kBuildServiceEntryCode, todaysPassword(12), "6", "34\r", "9", "\x1b"}));
    EXPECT_EQ(settingsAccess(), 1);
    EXPECT_EQ(liveSettings().terminalCode, 12u);
    const Record unchanged = serialised(onFile);
    EXPECT_EQ(fileBytes(kSettingsFileName), std::vector<uint8_t>(unchanged.begin(), unchanged.end()));
    EXPECT_TRUE(console.shows("\nErro ao gravar Config. mantida"));
}

TEST_F(GuardedEntry, AFailedSaveKeepsTheRunningTerminalOnItsSettings)
{
    ::setenv("VELMORANDIX_STATE_FAULT", "rename:EACCES", 1);
    ConsoleCapture console;
    KeyScript::type(keys({kBuildServiceEntryCode, todaysPassword(12), "6", "34\r", "9", "\r"}));
    EXPECT_EQ(settingsAccess(), 1);
    ::unsetenv("VELMORANDIX_STATE_FAULT");
    EXPECT_EQ(liveSettings().terminalCode, 12u);
    TerminalSettings loaded{};
    ASSERT_EQ(loadSettings(loaded), 0);
    EXPECT_EQ(loaded.terminalCode, 12u);
    EXPECT_TRUE(console.shows("\nErro ao gravar Config. mantida"));
}

TEST(ServicePassword, ChangesWithTheDayTheMonthAndTheTerminal)
{
    const uint32_t base = dailyServicePassword(12, 3, 3);
    EXPECT_LT(base, 1000000u);
    EXPECT_EQ(dailyServicePassword(12, 3, 3), base);
    EXPECT_NE(dailyServicePassword(12, 4, 3), base);
    EXPECT_NE(dailyServicePassword(12, 3, 4), base);
    EXPECT_NE(dailyServicePassword(13, 3, 3), base);
}

}  // namespace
