// The benefit cards' host transactions: the load request of a user card
// (type 25) and the uploads of a user card's and a master card's log
// (type 4, confirmed with type 25).
#pragma once

#include <cstdint>

// Where the host's load answer (applyHostLoad's input) starts in the
// response, and its 16-byte field, which is card key material.
inline constexpr uint16_t kBenefitLoadAnswerOffset = 14;
inline constexpr uint16_t kBenefitLoadKeyFieldOffset = kBenefitLoadAnswerOffset + 6;
inline constexpr uint16_t kBenefitLoadKeyFieldSize = 16;

// The load request with the open card's values (as numbers; the request
// carries them low byte first). The host's answer goes to applyHostLoad,
// whose result is confirmed and returned; else the host's result or 1.
uint8_t requestBenefitLoad(uint32_t cardNumber, uint16_t holderValue, uint32_t balance,
                           const uint8_t *cardSerial, uint16_t reference);

// The open user card's log, one block: 0 sent and accepted, kLogNothing
// (benefit_operations.h) when there was nothing to send, else a code.
uint8_t uploadUserLog();

// The master card's log in slot 4, block after block on one sequence
// number; 0 once every block was sent and the receipt printed, else a code.
uint8_t uploadMasterLog();
