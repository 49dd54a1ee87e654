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
    SerialSettings serial;    // port number, baud, data bits, parity, stop bits
    uint8_t reserved69;
    uint32_t mobileDataFlag;
    char accessPointName[40];
    uint16_t reserved124;
    char pin[5];
    uint8_t reserved132;
    char accessPointUser[10];
    char accessPointPassword[10];
};

// The record as stored, and back. Parsing a shorter run fills only the
// fields it holds completely and leaves the rest as they were.
void serialiseSettings(const TerminalSettings &settings, std::span<uint8_t, kTerminalSettingsSize> record);
void parseSettings(std::span<const uint8_t> record, TerminalSettings &settings);

// The live record of the running terminal.
TerminalSettings &liveSettings();

// The built-in defaults (reader on COM1 at 9600 8N1, both ports 50081, ...).
void setDefaultSettings(TerminalSettings &settings);

// ./terminal.conf: 0 loaded (a shorter file fills what it holds), 1 when it
// cannot be opened (the record is untouched).
uint8_t loadSettings(TerminalSettings &settings);
// 0 written (the file is replaced whole, never left short), 1 when it cannot be.
uint8_t saveSettings(const TerminalSettings &settings);

// The settings menu on the live record; 0 when the operator confirms saving
// with Enter, 1 otherwise. It does not write the file.
uint8_t editSettings();

// The guarded entry to the settings menu on a working terminal.
void settingsAccess();
