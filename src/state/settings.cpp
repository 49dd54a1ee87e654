// The settings record: its layout, defaults and checks, its file, and the
// live record of the running terminal.
#include "state/settings.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "library/bytes.h"
#include "library/console.h"
#include "state/build_settings.h"
#include "state/state_file.h"

namespace {

TerminalSettings live{};

// ---- The record's layout ------------------------------------------------

enum class FieldKind : uint8_t {
    Byte,     // uint8_t
    Word,     // uint16_t
    Long,     // uint32_t
    LowByte,  // int32_t kept as its low byte (serial port number, data bits)
    Signed,   // int32_t in four bytes (parity, stop bits)
    Text,     // char[width], zero-terminated
};

// What a field may hold in the file, and what the operator is told of a
// field that holds anything else. A number is checked from least to most
// (the low byte alone where only that byte is used); a text must end within
// its field and be printable up to there, as the settings menu types it. A
// reserved field is not read, so anything goes.
struct FieldRange {
    const char *label;  // nullptr: anything goes
    uint32_t least;
    uint32_t most;
};

constexpr FieldRange kAny = {nullptr, 0, 0};
constexpr FieldRange textField(const char *label)
{
    return {label, 0, 0};
}
constexpr FieldRange numberField(const char *label, SettingsBounds bounds)
{
    return {label, bounds.least, bounds.most};
}

struct RecordField {
    uint16_t offset;
    uint16_t width;
    FieldKind kind;
    void *(*at)(TerminalSettings &);
    FieldRange range;
};

// Every field that the record stores, in file order; the bytes between them
// are reserved and written as 0. The ranges are what the settings menu, the
// defaults and velmorandix-terminal-conf store, and what the terminal can
// work with: a time-out of 0 would wait for a silent host without limit, a
// port 0 connects nowhere.
constexpr RecordField kLayout[] = {
    {0, 1, FieldKind::Byte, [](TerminalSettings &s) -> void * { return &s.readerFlag; }, kAny},
    {4, 4, FieldKind::Long, [](TerminalSettings &s) -> void * { return &s.terminalCode; },
     numberField("CODIGO TERMINAL", kTerminalCodeBounds)},
    {8, 4, FieldKind::Long, [](TerminalSettings &s) -> void * { return &s.reserved8; }, kAny},
    {12, 20, FieldKind::Text, [](TerminalSettings &s) -> void * { return s.hostAddress1; },
     textField("HOST SCOM 1")},
    {32, 20, FieldKind::Text, [](TerminalSettings &s) -> void * { return s.hostAddress2; },
     textField("HOST SCOM 2")},
    {52, 2, FieldKind::Word, [](TerminalSettings &s) -> void * { return &s.port1; },
     numberField("PORTA SCOM 1", kHostPortBounds)},
    {54, 2, FieldKind::Word, [](TerminalSettings &s) -> void * { return &s.port2; },
     numberField("PORTA SCOM 2", kHostPortBounds)},
    {56,
     1,
     FieldKind::Byte,
     [](TerminalSettings &s) -> void * { return &s.hostTimeoutSeconds; },
     {"TIMEOUT HOST", 1, 255}},
    {60,
     1,
     FieldKind::LowByte,
     [](TerminalSettings &s) -> void * { return &s.serial.portNumber; },
     {"PORTA SERIAL", 1, 255}},
    {64,
     4,
     FieldKind::Long,
     [](TerminalSettings &s) -> void * { return &s.serial.baudRate; },
     {"VELOCIDADE SERIAL", 1, kMaxBaudRate}},
    {68,
     1,
     FieldKind::LowByte,
     [](TerminalSettings &s) -> void * { return &s.serial.byteSize; },
     {"BITS DE DADOS", 5, 8}},
    {69, 1, FieldKind::Byte, [](TerminalSettings &s) -> void * { return &s.reserved69; }, kAny},
    {72,
     4,
     FieldKind::Signed,
     [](TerminalSettings &s) -> void * { return &s.serial.parity; },
     {"PARIDADE", 0, 4}},
    {76,
     4,
     FieldKind::Signed,
     [](TerminalSettings &s) -> void * { return &s.serial.stopBits; },
     {"STOP BITS", 0, 2}},
    {80,
     4,
     FieldKind::Long,
     [](TerminalSettings &s) -> void * { return &s.mobileDataFlag; },
     {"DADOS MOVEIS", 0, 1}},
    {84, 40, FieldKind::Text, [](TerminalSettings &s) -> void * { return s.accessPointName; },
     textField("APN")},
    {124, 2, FieldKind::Word, [](TerminalSettings &s) -> void * { return &s.reserved124; }, kAny},
    {126, 5, FieldKind::Text, [](TerminalSettings &s) -> void * { return s.pin; }, textField("PIN NUMBER")},
    {132, 1, FieldKind::Byte, [](TerminalSettings &s) -> void * { return &s.reserved132; }, kAny},
    {133, 10, FieldKind::Text, [](TerminalSettings &s) -> void * { return s.accessPointUser; },
     textField("APN USER")},
    {143, 10, FieldKind::Text, [](TerminalSettings &s) -> void * { return s.accessPointPassword; },
     textField("APN PASSWORD")},
};

constexpr uint16_t kRecordEnd = 153;  // 153..155 reserved

constexpr bool layoutFits()
{
    uint16_t end = 0;
    for (const RecordField &field : kLayout) {
        if (field.offset < end) {
            return false;
        }
        end = static_cast<uint16_t>(field.offset + field.width);
    }
    return end == kRecordEnd;
}
static_assert(layoutFits(), "the settings fields overlap or do not end at byte 153");
static_assert(kRecordEnd + 3 == kTerminalSettingsSize, "the settings record is 156 bytes");
static_assert(sizeof(TerminalSettings::hostAddress1) == 20 && sizeof(TerminalSettings::hostAddress2) == 20 &&
                  sizeof(TerminalSettings::accessPointName) == 40 && sizeof(TerminalSettings::pin) == 5 &&
                  sizeof(TerminalSettings::accessPointUser) == 10 &&
                  sizeof(TerminalSettings::accessPointPassword) == 10,
              "the text fields have the widths of the record");

// The number a numeric field holds in the record, as the terminal uses it.
uint32_t storedNumber(const RecordField &field, const uint8_t *in)
{
    switch (field.kind) {
    case FieldKind::Word:
        return getU16(in);
    case FieldKind::Long:
        return getU32(in);
    default:  // Byte, LowByte, and Signed, of which only the low byte is used
        return *in;
    }
}

bool isPrintableText(const uint8_t *in, uint16_t width)
{
    for (uint16_t index = 0; index < width; ++index) {
        if (in[index] == 0) {
            return true;
        }
        if (in[index] < 0x20 || in[index] > 0x7E) {
            return false;
        }
    }
    return false;  // no end within the field
}

bool holdsWhatItMay(const RecordField &field, const uint8_t *in)
{
    if (field.range.label == nullptr) {
        return true;
    }
    if (field.kind == FieldKind::Text) {
        return isPrintableText(in, field.width);
    }
    const uint32_t value = storedNumber(field, in);
    return value >= field.range.least && value <= field.range.most;
}

// ---- Build settings, checked against the fields they go into -------------

constexpr bool isDottedAddress(std::string_view text)
{
    int dots = 0;
    int digitsInPart = 0;
    for (char c : text) {
        if (c == '.') {
            if (digitsInPart == 0) {
                return false;
            }
            ++dots;
            digitsInPart = 0;
        } else if (c >= '0' && c <= '9' && digitsInPart < 3) {
            ++digitsInPart;
        } else {
            return false;
        }
    }
    return dots == 3 && digitsInPart > 0;
}

constexpr bool allDigits(std::string_view text)
{
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

static_assert(isDottedAddress(kBuildDefaultServer) && sizeof kBuildDefaultServer <= 16,
              "VMX_DEFAULT_SERVER must be a dotted IPv4 address of at most 15 characters");
static_assert(sizeof kBuildApnTim <= 40 && sizeof kBuildApnClaro1 <= 40 && sizeof kBuildApnClaro2 <= 40,
              "an access point name holds at most 39 characters");
static_assert(sizeof kBuildApnTimCredential <= 10 && sizeof kBuildApnClaroCredential <= 10,
              "an access point user name or password holds at most 9 characters");
static_assert(sizeof kBuildDefaultPin == 5 && allDigits(kBuildDefaultPin), "VMX_DEFAULT_PIN is four digits");

// ---- Texts -------------------------------------------------------------

template <size_t N> void setText(char (&field)[N], const char *text)
{
    setSettingsText(field, N, text);
}

}  // namespace

void setSettingsText(char *field, size_t fieldSize, const char *text)
{
    std::memset(field, 0, fieldSize);
    size_t length = 0;
    while (length + 1 < fieldSize && text[length] != 0) {
        ++length;
    }
    std::memcpy(field, text, length);
}

void serialiseSettings(const TerminalSettings &settings, std::span<uint8_t, kTerminalSettingsSize> record)
{
    std::memset(record.data(), 0, record.size());
    // The layout's accessors take a mutable record; nothing is written to it.
    TerminalSettings &source = const_cast<TerminalSettings &>(settings);
    for (const RecordField &field : kLayout) {
        uint8_t *out = record.data() + field.offset;
        void *value = field.at(source);
        switch (field.kind) {
        case FieldKind::Byte:
            *out = *static_cast<uint8_t *>(value);
            break;
        case FieldKind::Word:
            putU16(out, *static_cast<uint16_t *>(value));
            break;
        case FieldKind::Long:
            putU32(out, *static_cast<uint32_t *>(value));
            break;
        case FieldKind::LowByte:
            *out = static_cast<uint8_t>(*static_cast<int32_t *>(value));
            break;
        case FieldKind::Signed:
            putU32(out, static_cast<uint32_t>(*static_cast<int32_t *>(value)));
            break;
        case FieldKind::Text:
            std::memcpy(out, value, field.width);
            out[field.width - 1] = 0;
            break;
        }
    }
}

void parseSettings(std::span<const uint8_t> record, TerminalSettings &settings)
{
    for (const RecordField &field : kLayout) {
        if (static_cast<size_t>(field.offset) + field.width > record.size()) {
            break;  // a short file: the fields after it keep their values
        }
        const uint8_t *in = record.data() + field.offset;
        void *value = field.at(settings);
        switch (field.kind) {
        case FieldKind::Byte:
            *static_cast<uint8_t *>(value) = *in;
            break;
        case FieldKind::Word:
            *static_cast<uint16_t *>(value) = getU16(in);
            break;
        case FieldKind::Long:
            *static_cast<uint32_t *>(value) = getU32(in);
            break;
        case FieldKind::LowByte:
            *static_cast<int32_t *>(value) = *in;
            break;
        case FieldKind::Signed:
            *static_cast<int32_t *>(value) = static_cast<int32_t>(getU32(in));
            break;
        case FieldKind::Text: {
            char *text = static_cast<char *>(value);
            std::memcpy(text, in, field.width);
            text[field.width - 1] = 0;  // a file is outside input
            break;
        }
        }
    }
}

TerminalSettings &liveSettings()
{
    return live;
}

void setDefaultSettings(TerminalSettings &settings)
{
    settings = TerminalSettings{};
    settings.readerFlag = 1;
    settings.reserved8 = 1;
    setText(settings.hostAddress1, kBuildDefaultServer);
    setText(settings.hostAddress2, kBuildDefaultServer);
    settings.port1 = 50081;
    settings.port2 = 50081;
    settings.hostTimeoutSeconds = 30;
    settings.serial = SerialSettings{1, 9600, 8, 0, 0};
    settings.reserved69 = 1;
    settings.mobileDataFlag = 0;
    setAccessPointProfile(settings, 2);
    settings.reserved124 = 30;
    setText(settings.pin, kBuildDefaultPin);
    settings.reserved132 = 5;
}

bool setAccessPointProfile(TerminalSettings &settings, uint32_t profile)
{
    const char *name = nullptr;
    const char *credential = kBuildApnClaroCredential;
    switch (profile) {
    case 0:
        name = kBuildApnTim;
        credential = kBuildApnTimCredential;
        break;
    case 1:
        name = kBuildApnClaro1;
        break;
    case 2:
        name = kBuildApnClaro2;
        break;
    default:
        return false;
    }
    setText(settings.accessPointName, name);
    setText(settings.accessPointUser, credential);
    setText(settings.accessPointPassword, credential);
    return true;
}

const char *settingsRecordFault(std::span<const uint8_t> record)
{
    if (record.size() != kTerminalSettingsSize) {
        return kSettingsSizeFault;
    }
    for (const RecordField &field : kLayout) {
        if (!holdsWhatItMay(field, record.data() + field.offset)) {
            return field.range.label;
        }
    }
    return nullptr;
}

uint8_t loadSettings(TerminalSettings &settings, const char **fault)
{
    if (fault != nullptr) {
        *fault = nullptr;
    }
    // One byte more than a record: a longer file is no settings record either.
    uint8_t record[kTerminalSettingsSize + 1] = {};
    size_t got = 0;
    static char unreadable[96];
    switch (readStateFile(kSettingsFileName, record, sizeof record, got, unreadable, sizeof unreadable)) {
    case StateFileRead::Read:
        break;
    case StateFileRead::Missing:
        return kSettingsMissing;
    case StateFileRead::Unreadable:
        if (fault != nullptr) {
            *fault = unreadable;
        }
        return kSettingsUnreadable;
    }
    const char *found = settingsRecordFault(std::span<const uint8_t>(record, got));
    if (found != nullptr) {
        if (fault != nullptr) {
            *fault = found;
        }
        return kSettingsDamaged;
    }
    parseSettings(std::span<const uint8_t>(record, kTerminalSettingsSize), settings);
    return kSettingsLoaded;
}

uint8_t saveSettings(const TerminalSettings &settings)
{
    uint8_t record[kTerminalSettingsSize];
    serialiseSettings(settings, record);
    return replaceFileWhole(kSettingsFileName, record, kTerminalSettingsSize);
}
