// The terminal random of the card authentication on POSIX: the kernel's
// generator (getrandom), which blocks only until it was first seeded.
#include "benefit/card_commands.h"

#include <cerrno>
#include <sys/random.h>

uint8_t fillSecureRandom(uint8_t *out, uint16_t count)
{
    uint16_t filled = 0;
    while (filled < count) {
        ssize_t got = getrandom(out + filled, count - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        filled = static_cast<uint16_t>(filled + got);
    }
    return 0;
}
