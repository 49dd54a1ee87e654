// The benefit operations on the opened cards: the load the host granted,
// the balance a load request carries, and the collection of a user
// card's or a master card's log into the payload of a host upload.
#pragma once

#include "benefit/card_records.h"

#include <cstdint>

// Load results, shown by showLoadResult and confirmed to the host.
inline constexpr uint8_t kLoadDone = 0;
inline constexpr uint8_t kLoadNothingToLoad = 1;  // "CARTAO SEM VALOR" / "PARA RECARGA"
inline constexpr uint8_t kLoadInvalidCard = 2;
inline constexpr uint8_t kLoadReadError = 3;
inline constexpr uint8_t kLoadWriteError = 4;
inline constexpr uint8_t kLoadCancelled = 5;
inline constexpr uint8_t kLoadNoRecharge = 6;
inline constexpr uint8_t kLoadDebitError = 7;
inline constexpr uint8_t kLoadDebitUnfinished = 8;
inline constexpr uint8_t kLoadInvalid = 9;  // " RECARGA INVALIDA "
inline constexpr uint8_t kLoadCreditError = 10;
inline constexpr uint8_t kLoadKeyError = 0x18;  // the SAM gave no card key
inline constexpr uint8_t kLoadCertificateError = 0x20;
inline constexpr uint8_t kLoadStepFailed = 0x63;
// A load whose card could not be read back after a write: what it holds is
// not known (the host is told so with the same number).
inline constexpr uint8_t kLoadOutcomeUnknown = 66;

// The host's load answer (the response from offset 14).
inline constexpr uint16_t kHostLoadAnswerSize = 22;

// Applies the host's answer (length bytes: reference 2, amount 4, a 16-byte
// field, all low byte first) to the open user card; the load result.
// Before the card is touched: a reference not above the card's gives
// kLoadNothingToLoad; a short answer, an amount of 0 or of 2^24 and more,
// or a balance that would pass 0xFFFFFFFF give kLoadInvalid. A card that
// opened under the adjusted form after a load (credited, never certified)
// is finished when the host grants that amount again: only the certificate
// is written. A card whose newest log record is this very grant's (same
// reference and amount), logged but never credited, is not logged again.
// Then both slots are powered off and the result shown.
// Once a write of the load may have gone to the card, a step that fails
// (refused, or answered after the deadline) is not taken at its word: the
// card is read back (loadResultOnCard) and the result is what it holds, or
// kLoadOutcomeUnknown when it cannot be read.
uint8_t applyHostLoad(const uint8_t *answer, uint16_t length);
uint8_t loadCard(uint16_t reference, uint32_t amount);

// A load's card as it was before the load's first write, and the grant.
struct LoadOnCard {
    uint16_t granted;  // the load's reference
    uint32_t amount;
    uint32_t balanceBefore;
    uint8_t lastLogBefore[20];  // the newest log record before
    uint8_t serial[8];
    // The grant's log record was already on the card before the first
    // write of this attempt (an earlier attempt wrote it).
    bool loggedBefore;
};
// What such a load left on the card in slot 4, the SAM in its slot (opened
// first unless samOpen): with 0,
// *result is kLoadDone (credited and certified), kLoadCertificateError
// (credited, not certified), kLoadDebitError (logged only) or
// kLoadWriteError (nothing of it); 1 when the card is not the load's, does
// not open, or holds none of these. Both slots are powered off.
uint8_t loadResultOnCard(const LoadOnCard &load, bool samOpen, uint8_t *result);
void showLoadResult(uint8_t code);
// The load's steps on the user card: a log record (20 bytes, the newest of
// 3F03; operation: 2 bytes; the load's reference in bytes 4-5) and the
// balance certificate A003 with the new reference; 0 when written.
uint8_t writeLoadLog(const uint8_t *operation, uint16_t reference, uint32_t amount, uint8_t kind);
uint8_t writeBalanceCertificate(uint16_t reference);

// What a load request tells the host of the user card, as numbers.
struct UserCardBalance {
    uint32_t cardNumber;
    uint16_t holderValue;
    uint32_t balance;
    const uint8_t *serial;  // the card's 8 bytes, in the open card's images
    uint16_t reference;
};

// Opens the user card, reads its balance and shows it; 0 with the card's
// values in card, else the card was not opened or could not be read (said
// on the display).
uint8_t readUserCardBalance(UserCardBalance &card);

// Upload payloads: a 6-byte header (block counter, blocks, entries; 16-bit,
// low byte first) and at most 25 entries of 50 bytes.
inline constexpr uint16_t kLogPayloadHeader = 6;
inline constexpr uint16_t kLogEntrySize = 50;
inline constexpr uint16_t kLogEntriesPerBlock = 25;
inline constexpr uint16_t kLogPayloadCapacity = kLogPayloadHeader + kLogEntrySize * kLogEntriesPerBlock;
// An entry's byte 0: 0 for a user card's record, 1 for a master card's. A
// user entry carries the first four digits of the access code at bytes 20
// to 23, which the host trace hides.
inline constexpr uint8_t kMasterLogEntryMark = 1;
inline constexpr uint16_t kUserLogEntryAccessCodeAt = 20;
inline constexpr uint16_t kUserLogEntryAccessCodeLength = 4;

// Fill payload (kLogPayloadCapacity bytes) with the next block of the open
// user card's log, or of the master card's in slot 4; next is the first
// record number to read and is advanced, blockCount counts the blocks made.
// 0 with a block in payload; kLogNothing when no record is left to send;
// kLogFailed on a read failure or a master record whose check word fails
// three reads (next unchanged). A master card with no record gives 0 and
// length 0. A user record whose sequence (bytes 10-11) is above the card's
// debit sequence is skipped; the walk goes on.
inline constexpr uint8_t kLogNothing = 1;
inline constexpr uint8_t kLogFailed = 2;  // a read, a check word, or the counters' reset
uint8_t collectUserLog(uint8_t *payload, uint16_t &length, uint16_t &next, uint16_t &blockCount);
uint8_t collectMasterLog(uint8_t *payload, uint16_t &length, uint16_t &next, uint16_t &blockCount);
// What the open user card held before the first attempt at a grant of
// reference and amount. An attempt cut off after the grant's log record, or
// after its credit too, leaves the card so, and the next attempt goes on
// from there: its balance before the credit, and whether the grant's log
// record is on the card already.
struct CardBeforeGrant {
    uint32_t balance;
    bool logged;
};
CardBeforeGrant cardBeforeGrant(uint16_t reference, uint32_t amount);

// 0 once every block of the master card's log was sent and its counters
// were reset, 1 while blocks remain, kLogFailed when the reset failed.
uint8_t masterLogDone(uint16_t blocksSent);
// Zeroes the log counters (A002 bytes 3-7) of the card in slot, keeping
// bytes 0-2; up to four attempts, 0 once written.
uint8_t resetSamLog(uint8_t slot);

// The day number of today: day + 30 × month + 365 × years since 2000, in 16 bits.
uint16_t dayNumber();
uint16_t dayNumberOf(uint16_t year, uint8_t month, uint8_t day);
