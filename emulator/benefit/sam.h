// The emulated SAM's inner algorithms, shared by the card model (which runs
// them for SAM COMPUTE), the issuer (which personalises cards with them) and
// the tests. See sam.cpp for what each computes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vmx::emu {

using Key16 = std::array<uint8_t, 16>;
using Serial8 = std::array<uint8_t, 8>;
using Certificate4 = std::array<uint8_t, 4>;

// SAM key references: card key derivations and certificates.
inline constexpr uint8_t kDeriveHolderKey = 0x84;   // user 3F00 key 0x84
inline constexpr uint8_t kDeriveLogKey = 0x86;      // user 3F00 key 0x83
inline constexpr uint8_t kDeriveBalanceKey = 0x8F;  // user A000 keys 0x8F and 0x8D
inline constexpr uint8_t kCertifyHolder = 0x81;
inline constexpr uint8_t kCertifyBalance = 0x94;
inline constexpr uint8_t kCertifyBenefit = 0x97;

// Input bytes SAM COMPUTE takes for a certificate code (Lc), and the bytes
// of that input the certificate covers; 0 for a code that is none.
int certificateInputLength(uint8_t code);
int certificateCoveredLength(uint8_t code);
bool isDerivationReference(uint8_t reference);

Key16 deriveContactCardKey(const Key16 &samKey, const Serial8 &serial);
Certificate4 computeCertificate(const Key16 &samKey, const Serial8 &sessionSerial, const uint8_t *covered,
                                size_t count);

// The issuer's SAM keys: each reference's key is drawn from master key 0,
// so every SAM the issuer makes from the same master keys is the same SAM.
Key16 issuerSamKey(const Key16 &masterKey0, uint8_t reference);

// 4-byte XOR fold: out[i % 4] ^= data[i], out starting at `seed`.
Certificate4 xorFold(const uint8_t *data, size_t count, Certificate4 seed = {});

}  // namespace vmx::emu
