// Triple DES on Nettle, with the two-key form the benefit scheme uses.
#include "tdes.h"

#include <nettle/des.h>

#include <cstring>

namespace vmx::emu {

namespace {

// Runs DES three times per block through Nettle, building its 24-byte key from 16 bytes as K1, K2,
// K1. Each block call sets up its own context, so no state lasts between calls, and the CBC
// routines chain blocks on top of these single-block ones.
void setKey(des3_ctx &context, const uint8_t *key) {
    uint8_t threeKeys[24];
    std::memcpy(threeKeys, key, 16);
    std::memcpy(threeKeys + 16, key, 8);
    // A weak or parity-less key still ciphers: the keys are the scheme's.
    (void)des3_set_key(&context, threeKeys);
    std::memset(threeKeys, 0, sizeof threeKeys);
}

}  // namespace

void tdesEncryptBlock(const uint8_t *key, const uint8_t *in, uint8_t *out) {
    des3_ctx context;
    setKey(context, key);
    des3_encrypt(&context, kTdesBlock, out, in);
}

void tdesDecryptBlock(const uint8_t *key, const uint8_t *in, uint8_t *out) {
    des3_ctx context;
    setKey(context, key);
    des3_decrypt(&context, kTdesBlock, out, in);
}

void tdesCbcEncrypt(const uint8_t *key, const uint8_t *in, size_t count, uint8_t *out) {
    uint8_t chain[kTdesBlock] = {};
    // Only whole blocks are processed: a count of 20 would handle 16 bytes and leave the last 4 of
    // out unwritten.
    for (size_t at = 0; at + kTdesBlock <= count; at += kTdesBlock) {
        uint8_t block[kTdesBlock];
        for (int i = 0; i < kTdesBlock; ++i) block[i] = uint8_t(in[at + i] ^ chain[i]);
        tdesEncryptBlock(key, block, out + at);
        std::memcpy(chain, out + at, kTdesBlock);
    }
}

void tdesCbcDecrypt(const uint8_t *key, const uint8_t *in, size_t count, uint8_t *out) {
    uint8_t chain[kTdesBlock] = {};
    for (size_t at = 0; at + kTdesBlock <= count; at += kTdesBlock) {
        uint8_t cipher[kTdesBlock];
        // The ciphertext is copied first because it is the next block's chain value, and
        // decrypting in place overwrites it.
        std::memcpy(cipher, in + at, kTdesBlock);
        tdesDecryptBlock(key, cipher, out + at);
        for (int i = 0; i < kTdesBlock; ++i) out[at + i] ^= chain[i];
        std::memcpy(chain, cipher, kTdesBlock);
    }
}

}  // namespace vmx::emu
