// The terminal random of the card authentication on Windows: the system's
// preferred generator through BCryptGenRandom.
#include "benefit/card_commands.h"

#include <windows.h>
#include <bcrypt.h>

uint8_t fillSecureRandom(uint8_t *out, uint16_t count)
{
    NTSTATUS status = BCryptGenRandom(nullptr, out, count, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    return status == 0 ? 0 : 1;
}
