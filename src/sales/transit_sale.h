// The SPTrans recharge sale (type 52): the card read and the amount go to the
// host, which answers with the recharge data that are written onto the card
// and a receipt.
//
// Request body, 179 bytes from offset 13 (little-endian):
//
//   13  4    product key: 2 VT, 59 VC, 60 VE
//   17  4    card serial
//   21  1    2
//   22  4    amount in centavos; 0 when the sale asks for none (VT)
//   26  166  the card image as the read builds it (card_layout.h)
//
// Response: 13 result | 14 | 15..100 the recharge data (recharge.h) |
// 145.. the receipt text, zero-terminated.
#pragma once

#include <cstdint>

#include "host/host_message.h"
#include "reader/commands.h"
#include "transit/card_layout.h"
#include "transit/recharge.h"

static_assert(kTransitRechargeKeyOffset == kTransitRechargeDataOffset + kRechargePurseKeyOffset &&
              kTransitRechargeKeyLength == kCardKeyLength);

inline constexpr uint32_t kTransitProductVt = 2;
inline constexpr uint32_t kTransitProductVc = 59;
inline constexpr uint32_t kTransitProductVe = 60;

inline constexpr uint16_t kTransitSaleBodySize = 179;
inline constexpr uint16_t kTransitReceiptOffset = 145;

struct TransitSale {
    uint32_t productKey;
    uint32_t cardSerial;
    uint32_t amount;
    CardImage card;
};

// The whole sale: the exchange, the card write when the host accepted it,
// the confirmation with the write's code, and the receipt (none for VT).
// 0 done; else the host's result code, the write's code, 3 for an answer
// too short to carry the recharge data (nothing written), 1 when nothing
// was exchanged, or kOutcomeUnknown (66) when a write went unconfirmed and
// the card could not be read back. The write's code after an unconfirmed
// write is the one the card read back gives (0 when it holds the whole
// recharge).
uint8_t requestTransitRecharge(const TransitSale &sale);

// The sale is in the journal from before its request is sent. Its card
// write is recorded there before the first block is written, as the
// journal's detail, so that a terminal that stopped during the write reads
// the outcome back from the card:
//
//   0  purse (0 none, 1, 2) | 1  shift (0, 1) | 2  writes n, at most 12
//   3  n x (block number (1), the block's new content (16))
uint16_t rechargePlanToDetail(const RechargePlan &plan, uint8_t *detail);
// False for a detail that is not such a plan.
bool rechargePlanFromDetail(const uint8_t *detail, uint16_t length, RechargePlan &plan);
