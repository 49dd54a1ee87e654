// vmx-service-password CODE [DAY MONTH]: the day's password of the guarded
// settings entry for a terminal code (today by the local clock unless a day
// and month are given), as the terminal derives it. The terminal tests type
// it, as a service technician would.
#include <cstdio>
#include <cstdlib>

#include "library/console.h"
#include "state/settings.h"
#include "terminal/settings_menu.h"

namespace {

bool number(const char *text, unsigned long max, unsigned long &value)
{
    char *end = nullptr;
    value = std::strtoul(text, &end, 10);
    return *text != 0 && *end == 0 && value <= max;
}

}  // namespace

int main(int argc, char **argv)
{
    unsigned long code = 0, day = 0, month = 0;
    if ((argc != 2 && argc != 4) || !number(argv[1], 0xFFFFFFFFul, code) ||
        (argc == 4 && (!number(argv[2], 31, day) || !number(argv[3], 12, month)))) {
        std::fputs("usage: vmx-service-password CODE [DAY MONTH]\n", stderr);
        return 2;
    }
    if (argc == 2) {
        LocalTime today{};
        readLocalTime(today);
        day = today.day;
        month = today.month;
    }
    std::printf("%lu\n",
                static_cast<unsigned long>(dailyServicePassword(
                    static_cast<uint32_t>(code), static_cast<uint8_t>(day), static_cast<uint8_t>(month))));
    return 0;
}
