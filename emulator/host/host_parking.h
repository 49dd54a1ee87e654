// The host's side of the parking sale (type 58): it checks the ticket asked
// for, records it in the sale ledger as pending (product = the scheme's code,
// amount = periods x the scheme's price, reference = the plate; the mobile
// number is on the receipt) and answers with the ticket's receipt text.
//
// Request body: 21 bytes, 31 with a mobile number
//   0 minutes (big-endian 16-bit, whole hours, 60 to 6000) | 2 7 | 3 0 |
//   4 plate (7 letters, digits or spaces) | 15 product | 19 10 | 21 number
// Answer: 13 0 | 14..17 0 | 18.. receipt text, zero-terminated.
// Refusals: 3 a body that is not whole, a scheme the host does not sell,
// a time that is not 1 to 100 whole periods; 39 no operator logged in.
#pragma once

#include "host_store.h"
#include "host_wire.h"

#include <ctime>
#include <optional>
#include <string>

namespace vmx::hostemu {

inline constexpr uint8_t kParkingSale = 58;

struct ParkingRequest {
    const Header &header;
    const Bytes &body;
    std::optional<uint32_t> op;  // who is logged in on the terminal
    const std::tm &now;
    const std::string &stamp;
};

// The answer to a parking sale; the result code. storeFailed is set when the
// database failed (the answer is then not to be sent).
uint8_t answerParkingSale(HostStore &store, const ParkingRequest &request, Bytes &answer, bool &storeFailed);

}  // namespace vmx::hostemu
