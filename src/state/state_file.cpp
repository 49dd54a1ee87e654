// What the state files' platform twins share: the shape of the temporary
// names they write through.
#include "state/state_file.h"

#include <cstring>

namespace {

// A number as snprintf's %u prints one: 1 to 10 digits, the first not 0,
// at most 4294967295. *text is moved past it.
bool takeNumber(const char *&text, uint32_t *number)
{
    if (*text < '1' || *text > '9') {
        return false;
    }
    uint64_t value = 0;
    int digits = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (++digits > 10) {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(*text - '0');
    }
    if (value > 0xFFFFFFFFu) {
        return false;
    }
    *number = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

bool isTemporaryNameOf(const char *name, const char *base, uint32_t *process)
{
    const size_t baseLength = std::strlen(base);
    if (std::strncmp(name, base, baseLength) != 0 || name[baseLength] != '.') {
        return false;
    }
    const char *rest = name + baseLength + 1;
    uint32_t pid = 0;
    uint32_t writeNumber = 0;
    if (!takeNumber(rest, &pid) || *rest++ != '-' || !takeNumber(rest, &writeNumber) ||
        std::strcmp(rest, ".tmp") != 0) {
        return false;
    }
    *process = pid;
    return true;
}
