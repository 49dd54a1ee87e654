/* The platform's side of the DES library. */
#ifndef STM4XW32_CIPHER_H
#define STM4XW32_CIPHER_H

#include <stddef.h>
#include <stdint.h>

#define STM_BLOCK_SIZE 8

/* Triple DES (encrypt-decrypt-encrypt) under threeKeys (24 bytes), each of
 * the length / 8 blocks on its own; direction 0 encrypts, 1 decrypts.
 * 0, or STM_CIPHER_FAILED. */
int32_t cipherTripleDes(int32_t direction, const uint8_t *threeKeys, int32_t length, const uint8_t *input,
                        uint8_t *output);

/* Clears key bytes in a way the compiler keeps. */
void wipeKeys(uint8_t *keys, size_t size);

#endif
