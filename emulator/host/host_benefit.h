// The host's side of the benefit cards: the loads it grants (type 25) and
// the log uploads it stores (type 4), in tables of its own beside the
// operators:
//
//   benefit_credits(card PRIMARY KEY, pending, last_reference)
//       what the host holds for a card number: the centavos still to load
//       and the last load reference it granted
//   benefit_loads(id, at, terminal, sequence, card, reference, amount,
//                 balance, confirmed_result, confirmed_at)
//       the ledger: one row per load request answered, with the balance the
//       card reported and, once it comes, the terminal's confirmation
//   benefit_log_blocks(id, at, terminal, sequence, block, blocks, entries,
//                      master, payload, confirmed_result)
//       every upload block as it came, its 50-byte entries in payload
//   benefit_log_records(id, at, terminal, sequence, card, record,
//                       occurrence)
//       every user card record taken, once: its card number, its entry
//       without the bytes the terminal adds, and which of equal ones it is
//
// Load request body (from offset 13, low byte first): card number (4),
// holder value (2), balance (4), card serial (8), the card's load reference
// (2), 4 zeros. Answer: 13 0 | 14 reference (2) | 16 amount (4) | 20 16 bytes
// (zero here). A grant takes the next reference above both the last one
// granted and the card's, for the card's pending credit. A grant not yet
// confirmed with 0 is offered again, the same reference and amount, until
// the card reports that reference as its own (the load reached it, only its
// confirmation was lost). No credit: the card's own reference and 0, which
// the terminal loads nothing from.
//
// Upload body: block counter (2), blocks (2), entries (2), then 50 bytes per
// entry (at most 25). A master card's upload (entries with byte 0 = 1) gets
// a receipt at offset 55 with its last block: its entries and the sum of
// their amounts (entry bytes 32-34, low byte first).
//
// Confirmations naming type 25 settle the load or the upload block of that
// terminal and sequence; a load confirmed with 0 consumes the credit.
// Refusals: 3 a body that is not whole.
#pragma once

#include "host_store.h"
#include "host_wire.h"

#include <optional>
#include <string>

namespace vmx::hostemu {

inline constexpr uint8_t kLogUpload = 4;
inline constexpr uint8_t kBenefitTransaction = 25;
inline constexpr size_t kBenefitReceiptOffset = 55;
// The sample's card, with R$ 15,00 to load.
inline constexpr uint32_t kSampleBenefitCard = 0x00012345;
inline constexpr uint32_t kSampleBenefitCredit = 1500;

struct BenefitRequest {
    const Header &header;
    const Bytes &body;
    const std::string &stamp;
};

// The answer to a type 25 or type 4 message; the result code. storeFailed
// is set when the database failed.
uint8_t answerBenefit(HostStore &store, const BenefitRequest &request, Bytes &answer, bool &storeFailed);

// A confirmation naming type 25 (a load or an upload block) or type 4 (an
// upload that failed). False when the database failed.
bool confirmBenefit(HostStore &store, const Header &confirmation, uint8_t confirmedType, uint8_t result,
                    const std::string &at);

// Sets a card's pending credit (keeping its last reference). With onlyNew,
// a card that already has a row is left as it is; created tells whether a
// row was written.
bool setBenefitCredit(HostStore &store, uint32_t card, uint32_t centavos, bool onlyNew, bool &created);

}  // namespace vmx::hostemu
