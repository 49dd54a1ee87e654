// The terminal's settings: one 156-byte record, stored whole in
// ./terminal.conf. The record is laid out field by field below (little-endian)
// and serialised explicitly, so one file serves the Linux and the Windows
// editions alike.
//
//   off  width  field
//     0    1    reader flag (non-zero: open the serial port, use the reader)
//     1    3    reserved 0
//     4    4    terminal code
//     8    4    reserved, 1 by the defaults
//    12   20    host address 1 (zero-terminated, at most 15 characters)
//    32   20    host address 2
//    52    2    port 1
//    54    2    port 2
//    56    1    host time-out in seconds
//    57    3    reserved 0
//    60    1    serial port number (COM1 = 1)
//    61    3    reserved 0
//    64    4    baud rate
//    68    1    data bits
//    69    1    reserved, 1 by the defaults
//    70    2    reserved 0
//    72    4    parity code
//    76    4    stop-bits code
//    80    4    mobile-data flag (1: start the GPRS network at start-up)
//    84   40    access point name
//   124    2    reserved, 30 by the defaults
//   126    5    PIN (four digits and a zero)
//   131    1    reserved 0
//   132    1    reserved, 5 by the defaults
//   133   10    access point user name
//   143   10    access point password
//   153    3    reserved 0
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "reader/serial_port.h"

inline constexpr uint16_t kTerminalSettingsSize = 156;

struct TerminalSettings {
    uint8_t readerFlag;
    uint32_t terminalCode;
    uint32_t reserved8;
    char hostAddress1[20];
    char hostAddress2[20];
    uint16_t port1;
    uint16_t port2;
    uint8_t hostTimeoutSeconds;
    SerialSettings serial;  // port number, baud, data bits, parity, stop bits
    uint8_t reserved69;
    uint32_t mobileDataFlag;
    char accessPointName[40];
    uint16_t reserved124;
    char pin[5];
    uint8_t reserved132;
    char accessPointUser[10];
    char accessPointPassword[10];
};

// The settings file, in the working directory.
inline constexpr char kSettingsFileName[] = "terminal.conf";

// Puts text in a text field of fieldSize bytes: cut to fit, with zeros
// behind it.
void setSettingsText(char *field, size_t fieldSize, const char *text);

// The record as stored, and back. Parsing a shorter run fills only the
// fields it holds completely and leaves the rest as they were; every text
// parsed is ended with a zero within its field.
void serialiseSettings(const TerminalSettings &settings, std::span<uint8_t, kTerminalSettingsSize> record);
void parseSettings(std::span<const uint8_t> record, TerminalSettings &settings);

// The live record of the running terminal: what the serial port was opened
// with and what the host link connects with.
TerminalSettings &liveSettings();

// Clears the record and sets the built-in defaults (reader on COM1 at 9600
// 8N1, both hosts at the build's default server, ports 50081, time-out 30 s,
// no mobile data, the second CLARO access point, the build's PIN).
void setDefaultSettings(TerminalSettings &settings);

// The access point profiles: 0 TIM, 1 and 2 CLARO. Sets name, user name and
// password and returns true for those; false for any other number.
bool setAccessPointProfile(TerminalSettings &settings, uint32_t profile);

// The bounds of the numbers the record may hold beyond a field's own width:
// a terminal code as the menu types it (four digits), a baud rate.
inline constexpr uint32_t kMaxTerminalCode = 9999;
inline constexpr uint32_t kMaxBaudRate = 4000000;

// The numbers the settings menu types, least to most: what a load takes, so
// that nothing the menu saves is refused at the next start. The reader flag
// may be any byte.
struct SettingsBounds {
    uint32_t least;
    uint32_t most;
};
inline constexpr SettingsBounds kReaderFlagBounds = {0, 0xFF};
inline constexpr SettingsBounds kHostPortBounds = {1, 0xFFFF};  // a port 0 connects nowhere
inline constexpr SettingsBounds kTerminalCodeBounds = {0, kMaxTerminalCode};

// What loadSettings found in ./terminal.conf.
inline constexpr uint8_t kSettingsLoaded = 0;
inline constexpr uint8_t kSettingsMissing = 1;     // there is no such file
inline constexpr uint8_t kSettingsDamaged = 2;     // it cannot be a settings record
inline constexpr uint8_t kSettingsUnreadable = 3;  // it is there and cannot be read

// A record that cannot be a settings record: the first thing wrong with it,
// named as the operator is told (the menu item's name where the field has
// one, kSettingsSizeFault for a record of another size); nullptr for a
// sound one. Every field is checked against what it may hold: ports 1 to
// 65535, a host time-out of 1 to 255 s, a serial port 1 to 255, a baud rate
// 1 to kMaxBaudRate, 5 to 8 data bits, parity 0 to 4 and stop bits 0 to 2
// (their low byte, the one used), a mobile-data flag 0 or 1, a terminal code
// up to kMaxTerminalCode, every text ended within its field and printable.
// The reserved fields are not read and may hold anything.
inline constexpr char kSettingsSizeFault[] = "TAMANHO DO ARQUIVO";
const char *settingsRecordFault(std::span<const uint8_t> record);

// ./terminal.conf into settings, only when it is a whole, sound settings
// record: kSettingsLoaded. kSettingsMissing when there is no such file,
// kSettingsUnreadable (with *fault, when given, saying why) when it is there
// and cannot be read (no rights, a link loop, not a plain file: never
// waited on), kSettingsDamaged (with *fault as settingsRecordFault names it)
// for a file of another size or a field out of its range; in each case
// settings is left untouched, never half filled.
uint8_t loadSettings(TerminalSettings &settings, const char **fault = nullptr);
// 0 written, 1 when it cannot be. The file is replaced whole: a crash or a
// failed write leaves the old file as it was, never a short one. It is
// readable by its owner only (state/state_file.h: mode 0600 on POSIX, an
// access list for the program's user alone on Windows), since it holds the
// access point password and the PIN.
uint8_t saveSettings(const TerminalSettings &settings);
