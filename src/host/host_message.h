// Host messages: every conversation is one binary request and one response
// on a fresh connection, then a confirmation from the terminal on the same
// connection.
//
// Header, the first 13 bytes of every request and response (little-endian):
//
//   +--------+------+----------+----------+--------------------------+
//   | length | type | sequence | terminal | body ...                 |
//   +--------+------+----------+----------+--------------------------+
//     0..3     4      5..8       9..12      13..
//   length = bytes after the length field; a response's byte 13 is the
//   host's result code (0 = accepted).
#pragma once

#include <cstdint>

struct TerminalSettings;

inline constexpr uint16_t kHostHeaderSize = 13;
inline constexpr uint16_t kRequestBufferSize = 1500;
inline constexpr uint16_t kResponseCapacity = 1200;

// Message types.
inline constexpr uint8_t kHostStartupFull = 1;
inline constexpr uint8_t kHostStartupRefresh = 2;
inline constexpr uint8_t kHostLogUpload = 4;
inline constexpr uint8_t kHostPeriodicPing = 7;
inline constexpr uint8_t kHostConfirmation = 10;
inline constexpr uint8_t kHostBenefitTransaction = 25;
inline constexpr uint8_t kHostStatementQuery = 50;
inline constexpr uint8_t kHostTransitRecharge = 52;
inline constexpr uint8_t kHostFixedTopUp = 53;
inline constexpr uint8_t kHostReportQuery = 54;
inline constexpr uint8_t kHostOnlineTopUp = 55;
inline constexpr uint8_t kHostCarrierQuery = 56;
inline constexpr uint8_t kHostTopUpValuesQuery = 57;
inline constexpr uint8_t kHostParkingSale = 58;
inline constexpr uint8_t kHostOperatorTransaction = 59;

// Transaction results besides the host's own result codes.
inline constexpr uint8_t kHostNoExchange = 1;        // no connection, no response, confirmation owed
inline constexpr uint8_t kHostWrongTerminal = 2;
inline constexpr uint8_t kHostWrongType = 3;
inline constexpr uint8_t kHostWrongSequence = 4;

// Keeps the live settings for every later connection and header, sets the
// sequence number to 0 and keeps the module serial beside them.
void attachHostSettings(const TerminalSettings *settings, uint32_t moduleSerial);
uint32_t sequenceNumber();

// The shared buffers: the request being built and the last response
// received (kResponseCapacity bytes and a terminator), with its length.
uint8_t *requestBuffer();
const uint8_t *responseBuffer();
uint16_t responseLength();

// Writes type, sequence number and terminal code into bytes 4..12 of the
// request buffer.
void buildHeader(uint8_t type);

// 0 when the response answers the request; else its result code (byte 13),
// or 3 (type), 4 (sequence, except for type 1) or 2 (terminal).
uint8_t checkResponse(const uint8_t *request, const uint8_t *response);

// Confirmation (type 10) on the open connection; 0 delivered and matched.
// An undelivered confirmation (of any type but 1) is kept and owed.
uint8_t sendConfirmation(uint8_t result, uint8_t confirmedType);
// Resends the owed confirmation on a connection of its own; 0 delivered.
uint8_t resendConfirmation();
uint8_t isConfirmationPending();
void clearConfirmationPending();

// The start-up exchange (type 1 when full, else 2); 0 accepted, else the
// result code or 1. Loads clock, sequence, card selection, schedule and menu.
uint8_t hostStartupExchange(bool full);

// Parses the start-up data (the response from offset 18, length bytes of
// it) into the terminal state; 0 or a protocol error code (5..8), shown.
uint8_t parseStartupData(const uint8_t *data, uint16_t length);

// The one-way periodic message (type 7); 0 sent, 1 not.
uint8_t sendPeriodicPing();
