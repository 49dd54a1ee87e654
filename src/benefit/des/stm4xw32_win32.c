/* The DES library's cipher on Windows' own crypto interface (bcrypt). Each
 * block is ciphered alone in CBC from a zero initial value, which is ECB:
 * the form every bcrypt offers, Wine's included (it has no ECB for triple
 * DES). */
#include "stm4xw32.h"
#include "stm4xw32_cipher.h"

#include <windows.h>
#include <bcrypt.h>

int32_t cipherTripleDes(int32_t direction, const uint8_t *threeKeys, int32_t length, const uint8_t *input,
                        uint8_t *output)
{
    BCRYPT_ALG_HANDLE algorithm = NULL;
    BCRYPT_KEY_HANDLE keyHandle = NULL;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_3DES_ALGORITHM, NULL, 0) != 0) {
        return STM_CIPHER_FAILED;
    }
    int32_t result = STM_CIPHER_FAILED;
    static const WCHAR cbc[] = BCRYPT_CHAIN_MODE_CBC;
    if (BCryptSetProperty(algorithm, BCRYPT_CHAINING_MODE, (PUCHAR)cbc, sizeof cbc, 0) == 0 &&
        BCryptGenerateSymmetricKey(algorithm, &keyHandle, NULL, 0, (PUCHAR)threeKeys, 3 * STM_BLOCK_SIZE,
                                   0) == 0) {
        result = 0;
        for (int32_t at = 0; at < length && result == 0; at += STM_BLOCK_SIZE) {
            UCHAR zeroStart[STM_BLOCK_SIZE] = {0};
            ULONG written = 0;
            NTSTATUS status =
                direction == 0 ? BCryptEncrypt(keyHandle, (PUCHAR)input + at, STM_BLOCK_SIZE, NULL, zeroStart,
                                               STM_BLOCK_SIZE, output + at, STM_BLOCK_SIZE, &written, 0)
                               : BCryptDecrypt(keyHandle, (PUCHAR)input + at, STM_BLOCK_SIZE, NULL, zeroStart,
                                               STM_BLOCK_SIZE, output + at, STM_BLOCK_SIZE, &written, 0);
            if (status != 0 || written != STM_BLOCK_SIZE) {
                result = STM_CIPHER_FAILED;
            }
        }
    }
    if (keyHandle) {
        BCryptDestroyKey(keyHandle);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return result;
}

void wipeKeys(uint8_t *keys, size_t size)
{
    SecureZeroMemory(keys, size);
}
