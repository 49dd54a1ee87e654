/* A DES library with STM_SingleDES only: the binding must refuse it. */
#include <stdint.h>

#if defined(_WIN32)
#define SINGLE_ONLY_EXPORT __declspec(dllexport)
#else
#define SINGLE_ONLY_EXPORT __attribute__((visibility("default")))
#endif

/* Ignores direction, modes, key, chaining and length: the first eight input bytes come back
   unchanged with status 0. A binding that accepted this library would therefore see its calls
   succeed with plaintext as the result. */
SINGLE_ONLY_EXPORT int32_t STM_SingleDES(int32_t direction, int32_t modeHigh, int32_t modeLow,
                                         const uint8_t *key, const uint8_t *chaining, int32_t length,
                                         const uint8_t *input, int32_t *outputWord, uint8_t *output)
{
    (void)direction;
    (void)modeHigh;
    (void)modeLow;
    (void)key;
    (void)chaining;
    (void)length;
    (void)outputWord;
    for (int i = 0; i < 8; ++i) {
        output[i] = input[i];
    }
    return 0;
}
