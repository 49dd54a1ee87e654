// The keypad for the fuzz targets that reach the terminal's screens: the
// operator answers every wait at once with Enter.
#include "terminal/keypad.h"

uint8_t waitKey()
{
    return kKeyEnter;
}
