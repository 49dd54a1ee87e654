// What the host's files share of the message frame: the header's field
// offsets, the settings' link, the traced exchange, the owed confirmations'
// resend. For host/ alone; the layers above
// use host_message.h.
#pragma once

#include <cstdint>

#include "state/journal.h"

namespace host_wire {

inline constexpr uint16_t kLengthOffset = 0;
inline constexpr uint16_t kTypeOffset = 4;
inline constexpr uint16_t kSequenceOffset = 5;
inline constexpr uint16_t kTerminalOffset = 9;
inline constexpr uint16_t kResultOffset = 13;
// The length field counts the bytes after itself.
inline constexpr uint16_t kLengthFieldSize = 4;

// The settings' time-out for an answer, in seconds (0 before the settings
// are attached).
uint16_t responseTimeout();
// Connects to the settings' host; 0 when connected.
uint8_t connectToHost();
// The terminal code in force: the one every new message goes under.
uint32_t terminalCode();
// Length, type, sequence and terminal code.
void writeHeader(uint8_t *message, uint8_t type, uint32_t sequenceNumber, uint16_t bodyLength);

// What of a message the trace hides: a request's passwords, an answer's keys.
enum class TraceMasking : uint8_t { None, Request, AnswerTo };
// "HTX" for a message sent, "HRX" for one received, then its bytes in hex;
// wiped once traced.
void traceMessage(const char *direction, const uint8_t *message, uint16_t length, TraceMasking masking,
                  uint8_t requestType = 0);
// hostExchange with both messages traced. The answer (kResponseCapacity + 1
// bytes) is cleared first, so what was not received reads as zero.
int exchange(const uint8_t *message, uint16_t length, uint8_t *answer, uint16_t timeoutSeconds);
// The types whose request carries an operator's or the master password: the
// request buffer is wiped once such a transaction is over.
bool requestCarriesPasswords(uint8_t type);

// What came of a confirmation sent. Taken only by an answer long enough
// to hold its result, of type 10, with the sequence number and terminal
// code of the confirmation sent (its own header, as built), and result 0.
// Anything else leaves it owed: an answer that refuses it or does not
// match it (NotTaken), or no answer at all: no connection, silence, a
// connection closed before the answer (Unanswered).
enum class ConfirmationFate : uint8_t { Taken, NotTaken, Unanswered };
// Offers the owed confirmations, oldest first, each on a connection of its
// own; stops at the first one not taken, which stays owed with those after
// it, in their order.
ConfirmationFate resendOwed();
// The sale into the journal with the sequence number it goes with; false
// (said to the operator) when the journal cannot keep it: the request is
// then not sent.
bool recordSale(const JournalSale &sale, uint32_t sequenceNumber);

}  // namespace host_wire
