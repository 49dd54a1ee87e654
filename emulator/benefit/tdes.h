// Two-key triple DES (16-byte keys: K1, K2, then K1 again) for the emulated
// contact cards, on Nettle.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vmx::emu {

inline constexpr int kTdesKeySize = 16;
inline constexpr int kTdesBlock = 8;

void tdesEncryptBlock(const uint8_t *key, const uint8_t *in, uint8_t *out);
void tdesDecryptBlock(const uint8_t *key, const uint8_t *in, uint8_t *out);
// CBC with a zero initial value over `count` bytes, a multiple of 8.
void tdesCbcEncrypt(const uint8_t *key, const uint8_t *in, size_t count, uint8_t *out);
void tdesCbcDecrypt(const uint8_t *key, const uint8_t *in, size_t count, uint8_t *out);

}  // namespace vmx::emu
