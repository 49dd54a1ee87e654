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

// The result code; the answer in *answer. False when the ledger could not be
// written (the service answers 99 then).
bool serveTransitRecharge(HostStore &store, const TransitSaleContext &sale, Bytes &answer, uint8_t &result);

}  // namespace vmx::hostemu
