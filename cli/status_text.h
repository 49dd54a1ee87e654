// What each status byte of the library means, in words for the person at
// the command line.
#pragma once

#include <cstdint>

const char *statusText(uint8_t status);
