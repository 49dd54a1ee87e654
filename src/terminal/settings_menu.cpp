// The settings menu, and the guarded entry to it on a working terminal with
// its daily service password.
#include "terminal/settings_menu.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "library/bytes.h"
#include "library/console.h"
#include "state/build_settings.h"
#include "state/settings.h"
#include "terminal/entry.h"
#include "terminal/keypad.h"

namespace {

static_assert(sizeof kBuildServiceEntryCode == 5, "VMX_SERVICE_ENTRY_CODE is four characters");

template <size_t N> void setText(char (&field)[N], const char *text)
{
    setSettingsText(field, N, text);
}

// A typed number: every character a digit and the value within max; else
// false.
bool parseNumber(const char *text, uint32_t max, uint32_t &value)
{
    value = 0;
    if (*text == 0) {
        return false;
    }
    uint64_t number = 0;
    for (const char *c = text; *c != 0; ++c) {
        if (*c < '0' || *c > '9') {
            return false;
        }
        number = number * 10 + static_cast<uint64_t>(*c - '0');
        if (number > max) {
            return false;
        }
    }
    value = static_cast<uint32_t>(number);
    return true;
}

// The access point's profile number; anything else reads as 0.
uint32_t typedProfile(const char *prompt, uint8_t maxLen, uint32_t max)
{
    char text[16];
    editField(prompt, text, maxLen);
    uint32_t value = 0;
    parseNumber(text, max, value);
    return value;
}

// A number for a field of the record, asked again until it is one the load
// takes; an empty entry keeps the value the field holds, if the load takes
// that one.
template <typename Field>
void typedSetting(const char *prompt, uint8_t maxLen, SettingsBounds bounds, Field &field)
{
    for (;;) {
        char text[16];
        editField(prompt, text, maxLen);
        if (text[0] == 0 && field >= bounds.least && field <= bounds.most) {
            return;
        }
        uint32_t value = 0;
        if (parseNumber(text, bounds.most, value) && value >= bounds.least) {
            field = static_cast<Field>(value);
            return;
        }
        char range[sizeof "DE 4294967295 A 4294967295"];
        std::snprintf(range, sizeof range, "DE %lu A %lu", static_cast<unsigned long>(bounds.least),
                      static_cast<unsigned long>(bounds.most));
        showMessage("VALOR INVALIDO", range, 2000);
    }
}

template <size_t N> void typedText(const char *prompt, char (&field)[N], uint8_t maxLen)
{
    char text[N > 16 ? N : 16];
    editField(prompt, text, maxLen);
    setText(field, text);
}

// The typed secret stays only in its field.
template <size_t N> void typedSecret(const char *prompt, char (&field)[N], uint8_t maxLen)
{
    char text[N > 16 ? N : 16];
    editSecretField(prompt, text, maxLen);
    setText(field, text);
    wipeBytes(text, sizeof text);
}

constexpr const char *kMenuItems[] = {
    "TELVORIN",        "HOST SCOM 1", "PORTA SCOM 1", "HOST SCOM 2", "PORTA SCOM 2",
    "CODIGO TERMINAL", "PIN NUMBER",  "APN",          "VOLTAR",
};
constexpr uint8_t kMenuItemCount = sizeof kMenuItems / sizeof kMenuItems[0];
constexpr uint8_t kMenuLeave = 9;

void editMenuItem(TerminalSettings &settings, uint8_t item)
{
    switch (item) {
    case 1:
        typedSetting("TELVORIN?", 2, kReaderFlagBounds, settings.readerFlag);
        break;
    case 2:
        typedText("HOST SCOM 1", settings.hostAddress1, 15);
        break;
    case 3:
        typedSetting("PORTA SCOM 1", 6, kHostPortBounds, settings.port1);
        break;
    case 4:
        typedText("IP SCOM 2", settings.hostAddress2, 15);
        break;
    case 5:
        typedSetting("PORTA SCOM 2", 6, kHostPortBounds, settings.port2);
        break;
    case 6:
        typedSetting("CODIGO TERMINAL", 4, kTerminalCodeBounds, settings.terminalCode);
        break;
    case 7:
        typedSecret("PIN NUMBER", settings.pin, 5);  // the field keeps the first four
        break;
    case 8: {
        uint32_t profile = typedProfile("APN", 2, 99);
        settings.mobileDataFlag = 1;
        if (!setAccessPointProfile(settings, profile)) {
            typedText("HOST", settings.accessPointName, 39);
            typedText("USER NAME", settings.accessPointUser, 9);
            typedSecret("PASSWORD", settings.accessPointPassword, 9);
        }
        break;
    }
    default:
        break;
    }
}

// A record that nothing ever set: no file loaded, no menu confirmed.
bool isBlank(const TerminalSettings &settings)
{
    uint8_t record[kTerminalSettingsSize];
    serialiseSettings(settings, record);
    for (uint8_t byte : record) {
        if (byte != 0) {
            return false;
        }
    }
    return true;
}

// FNV-1a over the secret and the day's inputs.
uint32_t mix(uint32_t hash, uint8_t byte)
{
    return (hash ^ byte) * 16777619u;
}

}  // namespace

uint8_t editSettings(TerminalSettings &settings)
{
    for (;;) {
        clearScreen();
        uint8_t item = showMenu("CONFIGURACOES\n", kMenuItems, kMenuItemCount);
        clearScreen();
        if (item == kMenuLeave) {
            break;
        }
        if (item == 0 && keypadInputEnded()) {
            return 1;  // nobody left to confirm anything
        }
        editMenuItem(settings, item);
    }
    clearScreen();
    showLine(1, 0, "SALVAR AS");
    showLine(2, 0, "CONFIGURACOES?");
    uint8_t key = waitKey();
    clearScreen();
    return key == kKeyEnter ? 0 : 1;
}

uint32_t dailyServicePassword(uint32_t terminalCode, uint8_t day, uint8_t month)
{
    uint32_t hash = 2166136261u;
    for (const char *c = kBuildServicePasswordSecret; *c != 0; ++c) {
        hash = mix(hash, static_cast<uint8_t>(*c));
    }
    for (int shift = 0; shift < 32; shift += 8) {
        hash = mix(hash, static_cast<uint8_t>(terminalCode >> shift));
    }
    hash = mix(hash, day);
    hash = mix(hash, month);
    return hash % 1000000u;
}

uint8_t settingsAccess()
{
    constexpr uint8_t kEntryCodeLength = 4;
    constexpr uint16_t kMaxIdleWaits = 199;  // about 100 s of key waits
    showLine(1, 0, "Iniciando...");
    char code[kEntryCodeLength];
    uint8_t held = 0;
    uint16_t idleWaits = 0;
    while (held < kEntryCodeLength) {
        uint8_t key = readKey();
        sleepMs(1);
        if (key == kNoKey) {
            if (++idleWaits > kMaxIdleWaits || keypadInputEnded()) {
                return 1;
            }
            continue;
        }
        idleWaits = 0;
        code[held++] = static_cast<char>(key);
    }
    const bool codeMatches = std::memcmp(code, kBuildServiceEntryCode, kEntryCodeLength) == 0;
    wipeBytes(code, sizeof code);
    if (!codeMatches) {
        return 1;
    }

    // The menu works on a copy of the settings in force, so that a value
    // changed on a working terminal leaves every other one as it was; the
    // running terminal changes only once the new settings are safely in the
    // file. In force: the file, else the record the terminal runs on (typed
    // at a first start whose file could not be written), else, when the
    // first start's menu was never confirmed, the defaults.
    TerminalSettings &live = liveSettings();
    TerminalSettings edited = live;
    if (loadSettings(edited) != 0 && isBlank(live)) {
        setDefaultSettings(edited);
    }
    LocalTime today{};
    readLocalTime(today);
    char typed[11];
    editSecretField("ENTER password:", typed, 10);
    uint32_t password = 0;
    const bool passwordMatches =
        parseNumber(typed, 0xFFFFFFFFu, password) &&
        password == dailyServicePassword(edited.terminalCode, today.day, today.month);
    wipeBytes(typed, sizeof typed);
    wipeBytes(&password, sizeof password);
    if (!passwordMatches) {
        return 1;
    }
    if (editSettings(edited) != 0 || saveSettings(edited) != 0) {
        showMessage("Erro ao gravar", "Config. mantida", 2000);
        return 1;
    }
    live = edited;
    showMessage("CONFIGURACOES", "GRAVADAS", 2000);
    return 0;
}
