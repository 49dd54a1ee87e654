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

#include "state/journal.h"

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

// Where answers carry card key material, which the trace hides: the recharge
// data of a transit recharge's answer, with the purse key inside them, and
// the load answer of a benefit transaction, with its 16-byte key field.
inline constexpr uint16_t kTransitRechargeDataOffset = 15;
inline constexpr uint16_t kTransitRechargeKeyOffset = kTransitRechargeDataOffset + 79;
inline constexpr uint16_t kTransitRechargeKeyLength = 6;
inline constexpr uint16_t kBenefitLoadAnswerOffset = 14;
inline constexpr uint16_t kBenefitLoadKeyFieldOffset = kBenefitLoadAnswerOffset + 6;
inline constexpr uint16_t kBenefitLoadKeyFieldSize = 16;

// A log upload's body (type 4), as far as the trace reads it: a 6-byte
// header, then entries of 50 bytes; byte 0 of an entry is 1 for a master
// card's record, and a user card's record carries the first four digits of
// the access code at bytes 20 to 23, which the trace hides.
inline constexpr uint16_t kLogUploadHeaderSize = 6;
inline constexpr uint16_t kLogUploadEntrySize = 50;
inline constexpr uint8_t kLogUploadMasterMark = 1;
inline constexpr uint16_t kLogUploadAccessCodeAt = 20;
inline constexpr uint16_t kLogUploadAccessCodeLength = 4;

// Transaction results besides the host's own result codes.
inline constexpr uint8_t kHostNoExchange = 1;  // no connection, no response, confirmation owed
inline constexpr uint8_t kHostWrongTerminal = 2;
inline constexpr uint8_t kHostWrongType = 3;
inline constexpr uint8_t kHostWrongSequence = 4;

// The result a sale is confirmed with when the terminal stopped in the
// middle of it and cannot tell what came of it: a card write cut off with
// the card no longer there to read back, a receipt that was printing (the
// value the online top-up keeps while it prints). It is none of the codes
// of a card written or not, nor a top-up's printed (0) or not printed (91).
inline constexpr uint8_t kOutcomeUnknown = 66;

// Keeps the live settings for every later connection and header, sets the
// sequence number to 0 and keeps the module serial beside them.
void attachHostSettings(const TerminalSettings *settings, uint32_t moduleSerial);
uint32_t sequenceNumber();

// The shared buffers: the request being built and the last response
// received (kResponseCapacity bytes and a terminator), with its length.
uint8_t *requestBuffer();
const uint8_t *responseBuffer();
uint16_t hostResponseLength();
// Clears the last response: a sale whose response carries a card key wipes
// it once the card is written and the receipt printed.
void wipeHostResponse();

// Writes type, sequence number and terminal code into bytes 4..12 of the
// request buffer.
void buildHeader(uint8_t type);

// 0 when the response answers the request; else its result code (byte 13),
// or 3 (type), 4 (sequence, except for type 1) or 2 (terminal).
uint8_t checkResponse(const uint8_t *request, const uint8_t *response);

// Confirmation (type 10) on the open connection; 0 when the host took it.
// A confirmation of any type but 1 is owed, in the journal, from before it
// is sent until the host takes it: an answer of type 10 with its own
// sequence number and terminal code and result 0. One not taken (refused,
// a wrong header, short, silence, closed) stays owed, after those owed
// before it, and none ever replaces another.
uint8_t sendConfirmation(uint8_t result, uint8_t confirmedType);
// Resends the owed confirmations, oldest first, each on a connection of its
// own with its own sequence number; 0 once none is owed (or none was), 1
// when one was not taken (it and the later ones stay owed).
uint8_t resendConfirmation();
uint8_t isConfirmationPending();
// Forgets every owed confirmation and the sale in flight: a terminal's
// state set afresh (tests). The terminal itself never drops one.
void clearConfirmationPending();

// The oldest owed confirmation (zeros when none is owed).
using SavedConfirmation = OwedConfirmation;
SavedConfirmation savedConfirmation();

// How a transaction shows the result of its response check (the result
// table of host_results.h).
enum class ResultDisplay : uint8_t { Never, WhenNotZero, Always };

// One transaction as the common frame runs it. Built with designated
// initialisers: what a transaction leaves out keeps the default below.
struct HostTransaction {
    uint8_t type = 0;
    const uint8_t *body = nullptr;  // bodyLength bytes, sent from offset 13
    uint16_t bodyLength = 0;        // at most kRequestBufferSize - 13
    uint8_t confirmedType = 0;      // the type its confirmation names; 0: its own
    uint16_t timeoutSeconds = 0;    // response time-out; 0: the settings' one
    ResultDisplay display = ResultDisplay::Never;
    // The transaction's own state, handed to its hooks (onResponse,
    // afterConfirmation) as it is.
    void *context = nullptr;
    // The type's own handling of a response before it is confirmed: given the
    // check's result, it returns the result to confirm and to return.
    // nullptr keeps the check's result.
    uint8_t (*onResponse)(void *context, uint8_t checkResult) = nullptr;
    // The two lines shown while the request is on its way; nullptr shows
    // "Enviando" / "Transacao".
    const char *sendingFirst = nullptr;
    const char *sendingSecond = nullptr;
    // Set for the later exchanges of a transaction that spans several (the
    // blocks of one log upload): they keep the sequence number of the first.
    bool keepSequence = false;
    // Runs after the confirmation, while the connection is still open, with
    // the result confirmed; nullptr: nothing more is sent.
    void (*afterConfirmation)(void *context, uint8_t result) = nullptr;
    // A sale: recorded in the journal, with this transaction's sequence
    // number and the terminal code, before its request is sent (the request
    // is not sent when the journal cannot hold it, nor when it holds all the
    // owed confirmations it can: "CONFIRMACOES" / "PENDENTES"); its
    // confirmation is its outcome, unless the sale says it is confirmed
    // otherwise. nullptr: not a sale.
    const JournalSale *sale = nullptr;
};

// The common transaction frame: the owed confirmations first (the
// transaction does not start while one stays owed), connect, sequence + 1,
// the sale into the journal, the request, the response, the type's
// handling, the confirmation, close,
// and then the check's result shown. The confirmation's answer lands in a
// buffer of its own, so responseBuffer() still holds the response for the
// caller afterwards. Without keepSequence the sequence number is raised
// first. Returns 1 (kHostNoExchange) when nothing was exchanged
// or no response came, else the result. The request buffer is wiped at the
// end of a transaction whose request carries passwords (operator, report).
uint8_t runHostTransaction(const HostTransaction &transaction);

// The same frame in two halves, for a sale that takes its own step between
// the response and the confirmation (the card written): begin runs it up
// to the response and its check; end confirms result (kHostNoExchange when
// no response came), closes and shows the check's result, and returns what
// runHostTransaction would. Nothing is confirmed for a request not sent.
// Of the transaction, end reads only its type, confirmedType, display,
// afterConfirmation and context.
struct HostResponse {
    bool sent;        // the request went out: a confirmation follows
    bool received;    // a response came
    uint8_t checked;  // the check's result; kHostNoExchange without a response
};
HostResponse beginHostTransaction(const HostTransaction &transaction);
uint8_t endHostTransaction(const HostTransaction &transaction, const HostResponse &answer, uint8_t result);

// The sale in flight reaches a phase (journal.h): 0 once the journal holds
// it; 1, said to the operator ("ERRO AO GRAVAR" / "JORNAL"), when the
// journal could not be written. A card write is not begun then.
uint8_t journalSaleStep(SalePhase phase, const uint8_t *detail, uint16_t length);

// A response hook's work for a sale whose receipt the host sends: an
// accepted sale (checked 0) is done, its receipt (the response's text at
// offset) kept in the journal with its outcome before it is confirmed, and
// printed at the next start if the terminal stops before it printed
// (journalReceiptPrinted once it has). 0 then; checked when not 0; 1, said
// to the operator, when the journal could not keep it (nothing is printed,
// the host hears 1).
uint8_t keepReceiptUntilPrinted(uint8_t checked, uint16_t offset);

// A text that a response carries at offset: its bytes up to the first zero
// or the end of what was received (length 0 when the response is shorter).
struct HostText {
    const char *text;
    uint16_t length;
};
HostText responseText(uint16_t offset, uint16_t maxLength);

// The start-up exchange (type 1 when full, else 2); 0 accepted, else the
// result code or 1. Loads clock, sequence, card selection, schedule and menu,
// the sequence number from an accepted answer only.
// The owed confirmations are delivered first; while one stays owed the
// exchange does not start ("Erro na" / "Rede", 1), as no transaction does:
// what the host is owed is never dropped, and stays the first it hears.
uint8_t hostStartupExchange(bool full);

// Parses the start-up data (the response from offset 18, length bytes of
// it) into the terminal state; 0 or a protocol error code, shown: 5 schedule
// (more than 6 items, an unknown code), 6 more than 8 benefit records, 7 no
// menu entry or more than 30, 8 a menu name of 20 characters or more (the
// name is cut to 19 and the parse goes on), 3 data shorter than their
// counts say. Each section (clock and card selection, schedule, menu) is
// taken whole or not at all: the sections before a fault stay in force, and
// the schedule or menu in force before stays when its section is faulty.
// Schedule keys and the periodic interval are seconds of the day.
uint8_t parseStartupData(const uint8_t *data, uint16_t length);
// The same without showing the fault.
uint8_t readStartupData(const uint8_t *data, uint16_t length);
inline constexpr uint16_t kStartupDataOffset = 18;

// Protocol error codes of the start-up data (the protocol table), and the
// table's row for a host that gave no answer at all.
inline constexpr uint8_t kProtocolNoAnswer = 1;
inline constexpr uint8_t kProtocolMessageInvalid = 3;
inline constexpr uint8_t kProtocolScheduleInvalid = 5;
inline constexpr uint8_t kProtocolTooManyBenefits = 6;
inline constexpr uint8_t kProtocolMenuCountInvalid = 7;
inline constexpr uint8_t kProtocolMenuNameTooLong = 8;

// The one-way periodic message (type 7); 0 sent, 1 not.
uint8_t sendPeriodicPing();
