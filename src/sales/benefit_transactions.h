// The benefit cards' host transactions: the load request of a user card
// (type 25) and the uploads of a user card's and a master card's log
// (type 4, confirmed with type 25).
#pragma once

#include <cstdint>

#include "host/host_message.h"

// What a failed upload tells the host, as a confirmation of type 4: the
// card keeps its log, which goes again at the next unload.
inline constexpr uint8_t kUploadFailed = 23;

// The load request with the open card's values (as numbers; the request
// carries them low byte first). The host's answer goes to applyHostLoad,
// whose result is confirmed and returned; else the host's result or 1.
uint8_t requestBenefitLoad(uint32_t cardNumber, uint16_t holderValue, uint32_t balance,
                           const uint8_t *cardSerial, uint16_t reference);

// What became of the open user card's log. A load writes its record on top
// of the card's log, after which the debits below it are no longer collected:
// a load may follow only an upload the host accepted, or a card that held
// nothing to send.
enum class UserLogOutcome : uint8_t {
    Sent,           // the host accepted the block (result 0)
    NothingToSend,  // the card holds no debit to send; no exchange was made
    NotSent,        // the debits are still on the card only
};

struct UserLogUpload {
    UserLogOutcome outcome;
    // NotSent: why. The host's result, kHostNoExchange (no connection, no
    // answer, or an owed confirmation that stays owed), a header mismatch,
    // kProtocolMessageInvalid, or the collection's kLogFailed (the card
    // could not be read). 0 otherwise.
    uint8_t code;
};

// The open user card's log, one block.
UserLogUpload uploadUserLog();

// The master card's log in slot 4, block after block on one sequence
// number; 0 once every block was sent and the receipt printed, else a code.
uint8_t uploadMasterLog();

// Each is a sale in the journal: the load from before its request is sent,
// its card write from before the card is touched; a user log's block; a
// master card's upload from its first block to the reset of its counters.
// What the journal holds of a load's card write (its detail), the card as
// it was before the first attempt at this grant (cardBeforeGrant):
//
//   0  granted reference (2) | 2  granted amount (4) | 6  balance before (4)
//   10 reference before (2) | 12 the newest log record before (20)
//   32 1 when the grant's log record was on the card already, else 0
//
// A journal written before the last byte was kept holds the first 32.
inline constexpr uint16_t kBenefitLoadDetailSize = 33;
inline constexpr uint16_t kBenefitLoadDetailWithoutLogged = 32;
// The detail of a load from the host's answer (22 bytes) and the card as it
// was opened (its newest log record: 20 bytes).
struct CardBeforeGrant;
void benefitLoadDetail(const uint8_t *answer, const CardBeforeGrant &before, uint16_t reference,
                       const uint8_t *lastLog, uint8_t *detail);
