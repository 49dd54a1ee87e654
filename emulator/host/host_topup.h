// The host's side of the mobile top-up: the fixed-value sale (53), the
// carrier query (56), the value query (57) and the online sale (55), from a
// catalogue kept in the host's database beside the operators:
//
//   topup_carriers(network, carrier, product, name)
//   topup_areas(network, carrier, area_code, check_digits, minimum, maximum)
//   topup_values(network, carrier, area_code, value, fee)
//
// area_code 0 stands for every area that has no row of its own. The sample
// catalogue is written when the carriers table is empty; an operator of the
// emulator may edit the tables with sqlite3 while it is stopped.
//
// Both sales are recorded in the sale ledger as pending; the confirmation
// settles them, and an online sale confirmed with 91 (the receipt did not
// print) is reversed.
//
// Answers:
//   53  13 0 | 14.. 0 | 55.. receipt text, zero-terminated
//   56  13 0 | 14..19 0 | 20 n | n x (network 2, carrier 2, product 4,
//       name length 1, 0, name 20)
//   57  13 0 | 14, 15 0 | 16 check digits | 17 minimum (4) | 21 maximum (4) |
//       25 n | n x (value 4, fee 4)
//   55  13 0 | 14, 15 0 | 16.. receipt text, zero-terminated
//   refusals: 3 a body that is not whole or names what the catalogue does not
//   hold; 44 with the host's text a value or number the carrier does not take.
#pragma once

#include "host_store.h"
#include "host_wire.h"

#include <optional>
#include <string>

namespace vmx::hostemu {

inline constexpr uint8_t kFixedTopUp = 53;
inline constexpr uint8_t kOnlineTopUp = 55;
inline constexpr uint8_t kCarrierQuery = 56;
inline constexpr uint8_t kTopUpValuesQuery = 57;
inline constexpr uint8_t kNotPrintedCode = 91;
inline constexpr uint8_t kResultTopUpRefused = 44;

bool isTopUpType(uint8_t type);

struct TopUpRequest {
    const Header &header;
    const Bytes &body;
    std::optional<uint32_t> op;  // who is logged in on the terminal
    const std::string &stamp;
};

// The answer to a top-up message; the result code. storeFailed is set when
// the database failed (the answer is then not to be sent).
uint8_t answerTopUp(HostStore &store, const TopUpRequest &request, Bytes &answer, bool &storeFailed);

// After a confirmation has settled a sale: an online sale confirmed with 91
// is reversed. False when the database failed.
bool reverseNotPrinted(HostStore &store, const std::optional<SaleRecord> &sale, const std::string &at);

}  // namespace vmx::hostemu
