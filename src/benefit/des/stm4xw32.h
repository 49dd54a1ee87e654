/* The DES library's two entry points, as the benefit layer calls them.
 * Nine arguments each; stdcall on 32-bit Windows (the callee removes them).
 * direction 0 encrypts, 1 decrypts; key is 8 bytes for single DES, 16 for
 * two-key triple DES (encrypt-decrypt-encrypt under the first then the
 * second half); length is a whole number of 8-byte blocks, ciphered one by
 * one (ECB). The mode words, the chaining buffer and the output word are
 * accepted and left alone. Returns 0 on success, STM_BAD_ARGUMENT when a
 * pointer is null, the direction unknown or the length not whole blocks
 * (the output is then not written), STM_CIPHER_FAILED when the system's
 * cipher refused. */
#ifndef STM4XW32_H
#define STM4XW32_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define STM_CALL __stdcall
#else
#define STM_CALL
#endif

#if defined(_WIN32)
#define STM_EXPORT
#else
#define STM_EXPORT __attribute__((visibility("default")))
#endif

#define STM_BAD_ARGUMENT 1
#define STM_CIPHER_FAILED 2

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t(STM_CALL *StmCipherEntry)(int32_t direction, int32_t modeHigh, int32_t modeLow,
                                          const uint8_t *key, const uint8_t *chaining, int32_t length,
                                          const uint8_t *input, int32_t *outputWord, uint8_t *output);

STM_EXPORT int32_t STM_CALL STM_SingleDES(int32_t direction, int32_t modeHigh, int32_t modeLow,
                                          const uint8_t *key, const uint8_t *chaining, int32_t length,
                                          const uint8_t *input, int32_t *outputWord, uint8_t *output);
STM_EXPORT int32_t STM_CALL STM_TripleDES(int32_t direction, int32_t modeHigh, int32_t modeLow,
                                          const uint8_t *key, const uint8_t *chaining, int32_t length,
                                          const uint8_t *input, int32_t *outputWord, uint8_t *output);

#ifdef __cplusplus
}
#endif

#endif
