/* The DES library's cipher on Nettle. */
#include "stm4xw32.h"
#include "stm4xw32_cipher.h"

#include <nettle/des.h>

int32_t cipherTripleDes(int32_t direction, const uint8_t *threeKeys, int32_t length, const uint8_t *input,
                        uint8_t *output)
{
    struct des3_ctx context;
    /* A weak key still ciphers; the card scheme's keys are not ours to refuse. */
    (void)des3_set_key(&context, threeKeys);
    if (direction == 0) {
        des3_encrypt(&context, (size_t)length, output, input);
    } else {
        des3_decrypt(&context, (size_t)length, output, input);
    }
    wipeKeys((uint8_t *)&context, sizeof context);
    return 0;
}

void wipeKeys(uint8_t *keys, size_t size)
{
    volatile uint8_t *bytes = keys;
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = 0;
    }
}
