// The host protocol as the network's host speaks it: the 13-byte header, the
// answers it sends, and the request bodies it reads. Pure functions over
// byte vectors, so the service and the tests share one description of the
// layouts.
//
// Header of every message (little-endian):
//
//   +--------+------+----------+----------+---------------------------+
//   | length | type | sequence | terminal | body ...                  |
//   +--------+------+----------+----------+---------------------------+
//     0..3     4      5..8       9..12      13..
//   length = bytes after the length field (total - 4).
//
// Answers repeat the request's type, sequence and terminal; byte 13 is the
// result code (0 = accepted). The answers this host sends:
//
//   result only (confirmations, refusals)   13 result                     14 bytes
//   host text (operator refusals, >= 40)    13 code | 14 n | 15 0 | 16.. text (n bytes)
//   operator accepted (type 59)             13 0 | 14 0 | 15 0 | 16 0 | 17 0         18 bytes
//   ... after a registration                16 6 | 17 0 | 18..23 the new code      24 bytes
//   text at an offset (54: 55, 50: 18)      13 0 | 14.. 0 | offset.. text, zero-terminated
//   start-up data (types 1, 2)              13 0 | 14..17 0 | 18.. start-up data
//
// Start-up data, from offset 18:
//
//   0 day | 1 month | 2 year - 1900 | 3 hour | 4 minute | 5 second   (binary)
//   6..9   the sequence of the terminal's last transaction (LE); the
//          terminal adds 1 before each new one
//   10..13 host reference, big-endian
//   14     card selection
//   15     n schedule items, then n x (code, hour, minute, second)
//   ..     m benefit records, then m x 12 bytes
//   ..     k menu entries, then k x (node id, name length L, name, code, parent id)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vmx::hostemu {

using Bytes = std::vector<uint8_t>;

inline constexpr size_t kHeaderSize = 13;
// The terminal builds its requests in 1,500 bytes: no length field says more.
inline constexpr uint32_t kLargestLengthField = 1500 - 4;
inline constexpr uint32_t kSmallestLengthField = kHeaderSize - 4;
// The terminal receives at most 1,200 bytes: no answer is longer.
inline constexpr size_t kLargestAnswer = 1200;

// Message types this host knows.
inline constexpr uint8_t kStartupFull = 1;
inline constexpr uint8_t kStartupRefresh = 2;
inline constexpr uint8_t kPeriodicPing = 7;
inline constexpr uint8_t kConfirmation = 10;
inline constexpr uint8_t kStatementQuery = 50;
inline constexpr uint8_t kReportQuery = 54;
inline constexpr uint8_t kOperatorTransaction = 59;
// Types of the sales, which this host does not serve (yet).
bool isSaleType(uint8_t type);

// Result codes the host answers with (the terminal has texts for them).
inline constexpr uint8_t kResultAccepted = 0;
inline constexpr uint8_t kResultNotAuthorised = 1;    // "TRANSACAO NAO AUTORIZADA"
inline constexpr uint8_t kResultUnknownTerminal = 2;  // "TERMINAL NAO CADASTRADO"
inline constexpr uint8_t kResultInvalid = 3;          // "TRANSACAO INVALIDA"
inline constexpr uint8_t kResultUnknownOperator = 8;  // "CARTAO OPERADOR NAO CADASTRADO"
inline constexpr uint8_t kResultNotEnabled = 9;       // "FUNCAO NAO HABILITADA"
inline constexpr uint8_t kResultLoginExpired = 39;    // "LOGIN EXPIROU": the terminal logs out
inline constexpr uint8_t kResultUnexpected = 99;      // "ERRO INESPERADO"
// Operator refusals with the host's own text (code >= 40).
inline constexpr uint8_t kResultBadCredentials = 40;
inline constexpr uint8_t kResultPasswordLocked = 41;
inline constexpr uint8_t kResultBadMasterPassword = 42;
inline constexpr uint8_t kResultOperatorNotFound = 43;
const char *hostTextFor(uint8_t code);  // nullptr for codes without one

inline constexpr size_t kReportTextOffset = 55;
inline constexpr size_t kStatementTextOffset = 18;
inline constexpr size_t kStartupDataOffset = 18;
inline constexpr size_t kHostTextOffset = 16;
inline constexpr size_t kUserCodeOffset = 18;
// The terminal shows at most 40 characters of a host text.
inline constexpr size_t kLargestHostText = 40;

struct Header {
    uint32_t length = 0;
    uint8_t type = 0;
    uint32_t sequence = 0;
    uint32_t terminal = 0;
};

uint32_t getU32(const uint8_t *bytes);
void putU32(uint8_t *bytes, uint32_t value);

// The header of a whole message (at least 13 bytes).
Header readHeader(const Bytes &message);
// The body: the bytes from offset 13.
Bytes bodyOf(const Bytes &message);

// Answers. Each repeats the request's type, sequence and terminal and has
// its length field set.
Bytes resultOnly(const Header &request, uint8_t result);
Bytes hostTextAnswer(const Header &request, uint8_t code, const std::string &text);
// An accepted operator transaction: no text (byte 14 = 0) and no user code
// (byte 16 = 0), or the new user's code, six digits zero-filled.
Bytes operatorAccepted(const Header &request);
Bytes userCodeAnswer(const Header &request, uint32_t userCode);
// The text is cut so that the answer, with its zero, fits kLargestAnswer.
Bytes textAnswer(const Header &request, size_t offset, const std::string &text);
Bytes startupAnswer(const Header &request, const Bytes &startupData);
// Room for a text at offset in an answer, its terminating zero left out.
size_t textRoom(size_t offset);
// Rewrites the length field after the bytes changed.
void setLength(Bytes &message);

// A six-digit field of a request body: a length byte of 6 at `at`, the
// digits two bytes further on.
struct DigitField {
    bool present = false;  // long enough, length byte 6, six digits
    char digits[7] = {};
    uint32_t value() const;
};
DigitField digitFieldAt(const Bytes &body, size_t at);

// The operator body (type 59): byte 0 the operation 1..7, then its fields
// at the positions of their length bytes:
//   1 login      user 3, password 13
//   2 logout     none
//   3 register   master 1, new password 13
//   4 change     user 3, current 13, new 21
//   5 cancel     master 1, user 9
//   6 unlock     master 1, user 9, new password 19
struct OperatorRequest {
    uint8_t operation = 0;
    DigitField user, password, master, newPassword;
    bool complete = false;  // every field the operation needs is present
};
OperatorRequest readOperatorRequest(const Bytes &body);

// The report body (types 54 and 50):
//   0 kind (34 terminal, 36 operator) | 1..3 first day d/m/yy | 4..6 last day
//   7 master length 6 | 9..14 master | 15 user length 6 | 17..22 user (kind 36)
inline constexpr uint8_t kReportTerminal = 34;
inline constexpr uint8_t kReportOperator = 36;
struct ReportRequest {
    uint8_t kind = 0;
    uint8_t firstDay = 0, firstMonth = 0, firstYear = 0;
    uint8_t lastDay = 0, lastMonth = 0, lastYear = 0;
    DigitField master, user;
    bool complete = false;  // 7 bytes of dates, the master, and the user for kind 36
};
ReportRequest readReportRequest(const Bytes &body);

// Where the secrets stand in a message (whole-message offsets), so that a
// transcript can mask them: the password digits of an operator body, the
// master password of a report.
std::vector<size_t> secretOffsets(const Bytes &message);

}  // namespace vmx::hostemu
