// Parsing initApplication's parameter string into the serial port's settings.

#include "api/parameter_string.h"

#include <cstdint>

namespace {

bool isSpace(char character)
{
    return character == ' ' || (character >= '\t' && character <= '\r');
}

// Reads one decimal number at *cursor into *value, within [minimum, maximum],
// and moves the cursor past it. Sign allowed only when minimum is negative.
bool readNumber(const char **cursor, int64_t minimum, int64_t maximum, int64_t *value)
{
    const char *at = *cursor;
    while (isSpace(*at)) {
        ++at;
    }
    bool negative = false;
    if (*at == '+' || *at == '-') {
        negative = *at == '-';
        if (negative && minimum >= 0) {
            return false;
        }
        ++at;
    }
    if (*at < '0' || *at > '9') {
        return false;
    }
    // Accumulated as a negative number when negative, so that the bound is
    // checked before each step and nothing can overflow.
    int64_t number = 0;
    for (; *at >= '0' && *at <= '9'; ++at) {
        int digit = *at - '0';
        if (negative) {
            if (number < (minimum + digit) / 10) {
                return false;
            }
            number = number * 10 - digit;
        } else {
            if (number > (maximum - digit) / 10) {
                return false;
            }
            number = number * 10 + digit;
        }
    }
    *cursor = at;
    *value = number;
    return true;
}

}  // namespace

bool parseParameterString(const char *text, SerialSettings *settings)
{
    if (text == nullptr) {
        return false;
    }
    // Field i is followed by kSeparators[i]; the eighth by nothing that is read.
    static constexpr char kSeparators[] = ";;;:,,,";
    int64_t fields[8] = {};
    const char *cursor = text;
    for (int index = 0; index < 8; ++index) {
        bool isBaud = index == 4;
        int64_t minimum = isBaud ? 0 : INT32_MIN;
        int64_t maximum = isBaud ? int64_t{UINT32_MAX} : INT32_MAX;
        if (!readNumber(&cursor, minimum, maximum, &fields[index])) {
            return false;
        }
        if (index < 7) {
            if (*cursor != kSeparators[index]) {
                return false;
            }
            ++cursor;
        }
    }
    settings->portNumber = static_cast<int32_t>(fields[3]);
    settings->baudRate = static_cast<uint32_t>(fields[4]);
    settings->byteSize = static_cast<int32_t>(fields[5]);
    settings->parity = static_cast<int32_t>(fields[6]);
    settings->stopBits = static_cast<int32_t>(fields[7]);
    return true;
}
