// The transit recharge sale (type 52) as the host serves it: from the card
// image the terminal read, the issuer's recharge data for the product's
// purse, a receipt, and a pending row in the sale ledger.
//
// Request body (179 bytes): 0 product key (4: 2 VT, 59 VC, 60 VE) | 4 card
// serial (4) | 8 fixed 2 | 9 amount in centavos (4; 0: the VT credit) |
// 13 the card image (166).
// Answer: 13 0 | 14 0 | 15..100 the issuer's recharge data | 145.. receipt.
// Refusals: 3 a short body, an unknown product, an image the issuer cannot
// recharge (a balance that would overflow); 17 VC or VE without an amount.
#pragma once

#include "host_store.h"
#include "host_wire.h"

#include <optional>
#include <string>

namespace vmx::hostemu {

inline constexpr uint8_t kTransitRecharge = 52;
inline constexpr size_t kTransitBodySize = 179;
inline constexpr size_t kTransitRechargeOffset = 15;
inline constexpr size_t kTransitReceiptOffset = 145;
// What the employer bought for a VT card that asks for no amount.
inline constexpr uint32_t kTransitVtCredit = 5000;
inline constexpr uint8_t kResultBelowMinimum = 17;  // "VALOR MENOR QUE" / "MINIMO PERMITIDO"

struct TransitSaleContext {
    const Header &header;
    const Bytes &body;
    const std::string &stamp;
    std::optional<uint32_t> op;
};

// The ledger state of a transit sale confirmed with code: what the card
// holds after the write that code names. This host asks for no shift, so a
// purse is its value block, the value's copy, then the data block, after
// the main record and its copy:
//   0, and 26, 37 (the record's copy failed), 31 (the data block failed):
//      the new value is on the card: done;
//   28, 29 (block 12 or 13, or their copies 16 or 17): the code names two
//      writes, one before the value was written and one after: unknown;
//   66: unknown; any other, 33 (the value block) among them: nothing of
//      the value written: rolled back. The terminal reads a card back
//      before it tells a write's code, so a code names the first write
//      the card does not hold.
const char *transitSettledState(uint8_t code);

// The result code; the answer in *answer. False when the ledger could not be
// written (the service answers 99 then).
bool serveTransitRecharge(HostStore &store, const TransitSaleContext &sale, Bytes &answer, uint8_t &result);

}  // namespace vmx::hostemu
