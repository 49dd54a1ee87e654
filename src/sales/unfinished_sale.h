// A sale the terminal stopped in the middle of (a crash, a power cut, a
// kill), as the journal kept it: at start-up it becomes the confirmation the
// host is owed, the true outcome wherever the terminal can know it.
//
//   stopped                           confirmed with
//   before any answer was carried     the sale's own "not carried out": 1
//   out (no card written)             (a master card's upload: 4, 23)
//   during a card write, the card     what the card holds, read back:
//   in the field                      transit   0, or the recharge's code for
//                                               its first write missing
//                                     load      0 loaded; 0x20 credited but
//                                               not certified; 7 a log record
//                                               and no credit; 4 nothing; 1
//                                               nothing was to be loaded
//                                     master    25, 0 the counters reset;
//                                               4, 23 they were not
//   during a card write, the card     kOutcomeUnknown (66), never a guess
//   not there (or another, or it
//   cannot be read)
//   while a receipt printed, before   55, kOutcomeUnknown
//   the operator's word on it
//   once its outcome was known, not   that outcome (a master card's counters
//   yet owed                          reset: 25, 0; a fixed top-up or parking
//                                     ticket the host accepted: its type, 0)
//
// What was owed already (an outcome recorded, its confirmation unanswered)
// stays as it was. A receipt the sale had not printed (a fixed top-up's, a
// parking ticket's) is printed, marked "2a VIA". The outcome is owed and
// the sale ended in one write; when every place for an owed confirmation
// is taken, those owed go to the host first, and a sale whose outcome still
// finds no place stays in the journal as it was.
#pragma once

#include <cstdint>

// Turns the journal's sale in flight, if any, into its owed confirmation
// (and ends it), reading the card back where that tells the outcome; says
// on the console what the host will be told. The confirmations themselves
// go at the start-up exchange, oldest first. False when the sale stays in
// the journal, its outcome not owed (settled again later). Needs the host
// settings attached (attachHostSettings).
bool settleUnfinishedSale();
