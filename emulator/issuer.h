// What the network's host does for a recharge: from the card image that
// readCardSPTrans returned, prepare the recharge text that writeCardSPTrans
// takes, with the emulated scheme's purse key.
#pragma once

#include <cstdint>
#include <string>

namespace vmx::emu {

inline constexpr int kCardImageBytes = 166;
inline constexpr int kRechargeHeaderBytes = 15;  // skipped by the library
inline constexpr int kRechargeDataBytes = 86;

struct RechargeRequest {
    uint32_t serial = 0;   // the card's serial, as hasCard/readCardSPTrans gave it
    uint32_t amount = 0;   // centavos added to the purse's balance
    int purse = 1;         // 1 or 2; written as selector 1 or 2 (0 or other: no purse)
    uint8_t selector = 0;  // when non-zero, written as the selector byte instead
    bool shift = false;    // the shift flag
};

// The 101 bytes (15-byte header, then the 86 recharge bytes) as upper-case
// hexadecimal text (202 digits). False with a reason for an image of the
// wrong length or non-hexadecimal text, or a balance that would overflow.
bool makeRechargeText(const std::string &imageHex, const RechargeRequest &request, std::string *text,
                      std::string *error);

}  // namespace vmx::emu
