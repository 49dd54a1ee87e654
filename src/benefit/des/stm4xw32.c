/* The DES library's entry points: both check their arguments and cipher
 * under three 8-byte keys, the platform's triple DES doing the work (in
 * stm4xw32_nettle.c / stm4xw32_win32.c). Single DES is triple DES under one
 * key three times (encrypt-decrypt-encrypt with equal keys is one encrypt);
 * two-key triple DES takes the first half again as the third key. */
#include "stm4xw32.h"
#include "stm4xw32_cipher.h"

#include <string.h>

static int32_t cipherEntry(int32_t direction, const uint8_t *key, int keyCount, int32_t length,
                           const uint8_t *input, uint8_t *output)
{
    if ((direction != 0 && direction != 1) || !key || !input || !output || length <= 0 ||
        length % STM_BLOCK_SIZE != 0) {
        return STM_BAD_ARGUMENT;
    }
    uint8_t threeKeys[3 * STM_BLOCK_SIZE];
    for (int i = 0; i < 3; ++i) {
        memcpy(threeKeys + STM_BLOCK_SIZE * i, key + STM_BLOCK_SIZE * (i % keyCount), STM_BLOCK_SIZE);
    }
    int32_t result = cipherTripleDes(direction, threeKeys, length, input, output);
    wipeKeys(threeKeys, sizeof threeKeys);
    return result;
}

int32_t STM_CALL STM_SingleDES(int32_t direction, int32_t modeHigh, int32_t modeLow, const uint8_t *key,
                               const uint8_t *chaining, int32_t length, const uint8_t *input,
                               int32_t *outputWord, uint8_t *output)
{
    (void)modeHigh;
    (void)modeLow;
    (void)chaining;
    (void)outputWord;
    return cipherEntry(direction, key, 1, length, input, output);
}

int32_t STM_CALL STM_TripleDES(int32_t direction, int32_t modeHigh, int32_t modeLow, const uint8_t *key,
                               const uint8_t *chaining, int32_t length, const uint8_t *input,
                               int32_t *outputWord, uint8_t *output)
{
    (void)modeHigh;
    (void)modeLow;
    (void)chaining;
    (void)outputWord;
    return cipherEntry(direction, key, 2, length, input, output);
}
