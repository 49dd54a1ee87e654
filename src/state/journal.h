// The journal: what the host must still hear, kept on the disk so that a
// crash, a power cut or a kill loses none of it. It holds the confirmations
// owed to the host (from before each one is sent until the host has taken
// it) and the sale in flight (from before its request is sent, or its card
// written, until its outcome is owed, and a receipt that the host sent
// until it is printed). Each change is written before the step it protects,
// as one whole file replaced at once.
//
// The file, terminal.journal beside terminal.conf, 1292 bytes, little-endian:
//
//   off  width  field
//     0    4    "VMXJ"
//     4    1    format version, 2
//     5    1    owed confirmations n, 0 to 4
//     6    2    reserved 0
//     8   48    4 owed confirmations of 12 bytes, the first n in use, oldest
//               first: confirmed type (1), result (1), reserved (2),
//               sequence (4), terminal code (4)
//    56    1    sale phase: 0 none, 1 sent, 2 card write, 3 printing,
//               4 done, 5 receipt
//    57    1    sale: message type
//    58    1    sale: the type its outcome is confirmed with
//    59    1    sale: the result owed when it stopped before any outcome
//               (done: its outcome)
//    60    4    sale: sequence number
//    64    4    sale: amount in centavos (0 when the host sets it)
//    68    4    sale: product code
//    72    4    sale: terminal code
//    76    8    sale: card serial (zeros when no card)
//    84    2    sale: detail length, at most 1200
//    86 1200    sale: detail, what the sale needs to read its outcome back
//               from the card, or the receipt it still has to print
//  1286    2    reserved 0
//  1288    4    CRC-32 (IEEE 802.3) of bytes 0 to 1287
//
// A terminal code of 0xFFFFFFFF is one the journal was not told (no code
// is above 9999): such a confirmation goes under the code in force.
//
// Version 1 (296 bytes, written before the terminal codes and receipts were
// kept) is still read: its owed confirmations as at offset 8 in 8-byte
// places (type, result, 2 reserved, sequence), its sale at 40 as above
// from the phase to the product, the serial at 56, the detail's length at
// 64 (at most 224) and the detail at 66, the CRC-32 of bytes 0 to 291 at
// 292. What it owes takes the terminal code of the settings in force when
// it is read (journalAssignTerminal); the next change writes version 2.
//
// An empty journal is a file like any other, with n = 0 and no sale: a
// damaged file (a size or magic that is neither version's, another
// version, a failed check, a count, phase or length out of range) is told
// apart from it, never taken for it.
//
// Until openJournal is called the journal lives in memory only: the
// library's exports and the tests of single parts never write the file.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr char kJournalFileName[] = "terminal.journal";
inline constexpr uint16_t kJournalFileSize = 1292;
inline constexpr uint16_t kJournalVersion1FileSize = 296;
inline constexpr uint8_t kJournalOwedCapacity = 4;
// A whole receipt as a host response carries it.
inline constexpr uint16_t kJournalDetailCapacity = 1200;
inline constexpr uint8_t kJournalSerialSize = 8;
inline constexpr uint32_t kJournalTerminalUnknown = 0xFFFFFFFFu;

struct OwedConfirmation {
    uint8_t confirmedType;
    uint8_t result;
    uint32_t sequence;
    // The terminal code it is sent under: the one its sale was made under.
    uint32_t terminal = kJournalTerminalUnknown;
};

// How far the sale in flight got. Sent: its request is on its way or
// answered, nothing of the answer carried out (no card written). CardWrite:
// the card is being written (the detail says what it is to hold).
// Printing: the receipt is printing, the operator's word on it not given.
// Done: its outcome is known, (confirmedType, unfinishedResult), and not
// yet owed; the detail, if any, is its receipt. Receipt: over, its outcome
// owed, its receipt (the detail) not yet printed.
enum class SalePhase : uint8_t { None = 0, Sent = 1, CardWrite = 2, Printing = 3, Done = 4, Receipt = 5 };

struct JournalSale {
    SalePhase phase = SalePhase::None;
    uint8_t type = 0;
    // The confirmation that carries its outcome (its type, on the sale's
    // sequence number) ends the sale; a sale that stopped before it had
    // one is owed as (confirmedType, unfinishedResult).
    uint8_t confirmedType = 0;
    uint8_t unfinishedResult = 0;
    uint32_t sequence = 0;
    uint32_t terminal = kJournalTerminalUnknown;
    uint32_t amount = 0;
    uint32_t product = 0;
    uint8_t cardSerial[kJournalSerialSize] = {};
    uint16_t detailLength = 0;
    uint8_t detail[kJournalDetailCapacity] = {};
};

// The file and the record, both ways. parseJournal is false, leaving the
// outputs untouched, for anything but a whole record of either version
// (version 1's terminal codes are kJournalTerminalUnknown).
struct JournalRecord {
    uint8_t owedCount = 0;
    OwedConfirmation owed[kJournalOwedCapacity] = {};
    JournalSale sale;
};
void serialiseJournal(const JournalRecord &record, uint8_t (&file)[kJournalFileSize]);
bool parseJournal(const uint8_t *file, size_t length, JournalRecord &record);

enum class JournalOpening : uint8_t {
    Opened,         // the file's record (or, with no file, an empty one) is the journal
    SetAside,       // the file was damaged: moved to asideName, the journal starts empty
    Unreadable,     // the file is there and cannot be read: left as it is, why in asideName
    Unusable,       // the file cannot be set aside or written: nothing is kept
    HeldElsewhere,  // another process keeps this journal (holdFolderLock, state_file.h)
};

// Opens the journal at path (kept for every later write) and makes what the
// file holds the journal. First the folder's lock is taken, for the life of
// the process: one terminal at a time keeps a journal. Only a file that is
// not there becomes an empty journal; one that is there and cannot be read
// (no rights, a link loop, not a plain file) is left alone and never read as
// empty. The journal is written back at once, so that a folder where it
// cannot be kept is known before any sale. A damaged file is renamed to
// path.damaged-N, the first N from 1 to 99 not taken, made readable by its
// owner alone, and named in asideName; it is never read as empty.
JournalOpening openJournal(const char *path, char *asideName, size_t asideSize);
// Back to memory only, the journal emptied and the folder's lock released
// (tests).
void closeJournal();
// True once openJournal has taken a file.
bool journalKept();

// Each change below returns 0 when the journal holds it (on the disk once
// opened, else in memory), 1 when the file could not be written: the change
// then holds in memory only.

// A new sale (phase Sent), before its request is sent; 2, and nothing
// written, when every place for an owed confirmation is taken: the sale
// could not owe its outcome.
inline constexpr uint8_t kJournalNoRoom = 2;
uint8_t journalRecordSale(const JournalSale &sale);
// The sale in flight reaches a phase, with what it needs then (detail,
// length bytes; nullptr keeps the detail it has).
uint8_t journalSaleReaches(SalePhase phase, const uint8_t *detail, uint16_t length);
// The sale in flight's outcome is known before it is owed: it is to be
// confirmed with (confirmedType, result), which ends it, and receipt
// (length bytes, nullptr for none) is what it still has to print.
uint8_t journalSaleDone(uint8_t confirmedType, uint8_t result, const uint8_t *receipt, uint16_t length);
// The sale in flight ends without a confirmation of its own to owe (the
// ones it owed are kept).
uint8_t journalEndSale();
// A confirmation owed from now, before it is sent. When it names the sale
// in flight (its sequence number and confirmed type) it is that sale's
// outcome, and the sale ends in the same write, but for a receipt still to
// print (phase Receipt). 1 also when all kJournalOwedCapacity places are
// taken (nothing is replaced, nothing ends).
uint8_t journalOwe(const OwedConfirmation &confirmation);
// The outcome of the sale in flight, whatever its type: owed, and the sale
// ended (or left to print its receipt), in the same write. 1 as journalOwe.
uint8_t journalOweOutcome(const OwedConfirmation &outcome);
// The receipt of a sale in phase Receipt has printed: the sale is gone.
uint8_t journalReceiptPrinted();
// What the journal holds under kJournalTerminalUnknown (a version-1 file)
// takes terminal, and the file is written so.
uint8_t journalAssignTerminal(uint32_t terminal);
// The host took an owed confirmation: the oldest one equal to it goes.
uint8_t journalTaken(const OwedConfirmation &confirmation);

uint8_t journalOwedCount();
// The index-th owed confirmation, oldest first (index below the count).
OwedConfirmation journalOwed(uint8_t index);
// The sale in flight, or nullptr.
const JournalSale *journalSaleInFlight();

// Forgets everything, on the disk too once opened (a terminal state set
// afresh, in tests).
void journalForget();

// For tests of the whole terminal: VELMORANDIX_JOURNAL_KILL=STEP[@TYPE][:N]
// ends the process abruptly (state_file.h) right after the N-th (1 when not
// given) journal write of that step since the journal was opened reached the
// disk; with TYPE, the N-th of the sale's or the confirmation's message type. Steps: sale, card, printing,
// outcome (a confirmation owed), taken (a confirmation taken), end (a sale
// ended without one), done (a sale's outcome known), printed (its receipt
// printed).
