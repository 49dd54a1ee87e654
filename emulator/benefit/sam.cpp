// The emulated SAM's algorithms.
//
// Card key derivation (SAM COMPUTE 80 F8 00 ref 10, data: card serial (8)
// then 8 zero bytes; ref 0x84, 0x86 or 0x8F; answer 16 bytes):
//     key = 3DES-ECB_Kr(serial) || 3DES-ECB_Kr(serial XOR FF FF FF FF FF FF FF FF)
// with Kr the SAM's 16-byte derivation key of that reference. The SAM keeps
// the serial of its last derivation as its session serial: the card it is
// working for.
//
// Certificate (SAM COMPUTE 80 F8 00 code Lc; answer 4 bytes):
//     the first 4 bytes of the 3DES CBC-MAC (zero initial value, last
//     cipher block) under Kc over the session serial (8) followed by the
//     covered input, zero-padded to a multiple of 8.
//   code 0x81, Lc 20: covers input bytes 0-11 only (the holder record). The
//     8 balance bytes the terminal sends with it change at every load while
//     the holder check (3F02) is never rewritten, so a certificate that
//     covered them could never verify after a load.
//   code 0x94, Lc 8: covers the balance (4) and A003 bytes 0-3.
//   code 0x97, Lc 36: covers the benefit record bytes 0-35.
// Without a session serial the SAM answers 69 85.
//
// Both need VERIFY of the access code with P2 0x85 at 3F00 since power-on;
// the load key 0x8F needs VERIFY with P2 0x96 at A000 as well (69 82
// without it). A power-on forgets both.
//
// The issuer's SAM keys: Kr = 3DES-ECB_MK0(r × 8) || 3DES-ECB_MK0(~r × 8),
// MK0 the scheme's master key 0.
#include "sam.h"

#include "tdes.h"

#include <cstring>

namespace vmx::emu {

int certificateInputLength(uint8_t code) {
    switch (code) {
    case kCertifyHolder:
        return 20;
    case kCertifyBalance:
        return 8;
    case kCertifyBenefit:
        return 36;
    default:
        return 0;
    }
}

int certificateCoveredLength(uint8_t code) {
    return code == kCertifyHolder ? 12 : certificateInputLength(code);
}

bool isDerivationReference(uint8_t reference) {
    return reference == kDeriveHolderKey || reference == kDeriveLogKey || reference == kDeriveBalanceKey;
}

Key16 deriveContactCardKey(const Key16 &samKey, const Serial8 &serial) {
    Key16 key{};
    uint8_t inverted[8];
    for (int i = 0; i < 8; ++i) inverted[i] = uint8_t(serial[i] ^ 0xFF);
    tdesEncryptBlock(samKey.data(), serial.data(), key.data());
    tdesEncryptBlock(samKey.data(), inverted, key.data() + 8);
    return key;
}

Certificate4 computeCertificate(const Key16 &samKey, const Serial8 &sessionSerial, const uint8_t *covered,
                                size_t count) {
    // Serial, then the covered bytes, then zeros up to a whole block.
    uint8_t message[8 + 40] = {};
    if (count > sizeof message - 8) count = sizeof message - 8;
    std::memcpy(message, sessionSerial.data(), 8);
    if (count > 0) std::memcpy(message + 8, covered, count);
    const size_t total = (8 + count + 7) / 8 * 8;
    uint8_t cipher[sizeof message];
    tdesCbcEncrypt(samKey.data(), message, total, cipher);
    Certificate4 out{};
    std::memcpy(out.data(), cipher + total - 8, 4);
    return out;
}

Key16 issuerSamKey(const Key16 &masterKey0, uint8_t reference) {
    uint8_t plain[8], inverted[8];
    std::memset(plain, reference, 8);
    std::memset(inverted, uint8_t(~reference), 8);
    Key16 key{};
    tdesEncryptBlock(masterKey0.data(), plain, key.data());
    tdesEncryptBlock(masterKey0.data(), inverted, key.data() + 8);
    return key;
}

Certificate4 xorFold(const uint8_t *data, size_t count, Certificate4 seed) {
    for (size_t i = 0; i < count; ++i) seed[i % 4] ^= data[i];
    return seed;
}

}  // namespace vmx::emu
