// Host texts made safe to show: no control byte from the host reaches the console.

#include "host/host_text.h"

#include <cstring>

bool isControlByte(uint8_t byte)
{
    return byte < 0x20 || (byte >= 0x7F && byte <= 0x9F);
}

char shownCharacter(char character)
{
    return isControlByte(static_cast<uint8_t>(character)) ? '?' : character;
}

void storeHostName(char *field, size_t fieldSize, const uint8_t *name, size_t count)
{
    std::memset(field, 0, fieldSize);
    for (size_t index = 0; index < count && index < fieldSize && name[index] != 0; ++index) {
        field[index] = shownCharacter(static_cast<char>(name[index]));
    }
}
