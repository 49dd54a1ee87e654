// hexaToAsc and ascToHexa, the two text converters of the interface:
//
// - any bytes go to two upper-case hexadecimal digits each and a NUL, and
//   come back unchanged from that text;
// - any text decodes pair by pair ('0'-'9' their digit, any other c worth
//   c - 55, the byte taken modulo 256), an odd last character ignored, the
//   count taken from the length as a 16-bit number; nothing is written past
//   the pairs;
// - a text made only of upper-case hexadecimal digits comes back from its
//   bytes as it was (without an odd last digit).
#include "fuzz_check.h"

#include <velmorandix.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr uint8_t kUntouched = 0xA5;

void bytesRoundTrip(const unsigned char *data, size_t size)
{
    const uint16_t length = static_cast<uint16_t>(size > 0xFFFF ? 0xFFFF : size);
    std::vector<char> text(2 * static_cast<size_t>(length) + 2, 'x');
    FUZZ_CHECK(hexaToAsc(data, length, text.data()) == length);
    for (size_t i = 0; i < length; ++i) {
        FUZZ_CHECK(text[2 * i] == kHexDigits[data[i] >> 4]);
        FUZZ_CHECK(text[2 * i + 1] == kHexDigits[data[i] & 15]);
    }
    FUZZ_CHECK(text[2 * static_cast<size_t>(length)] == '\0');
    FUZZ_CHECK(text[2 * static_cast<size_t>(length) + 1] == 'x');

    std::vector<uint8_t> back(static_cast<size_t>(length) + 1, kUntouched);
    FUZZ_CHECK(ascToHexa(text.data(), back.data()) == length);
    FUZZ_CHECK(std::memcmp(back.data(), data, length) == 0);
    FUZZ_CHECK(back[length] == kUntouched);
}

uint8_t digitValue(char c)
{
    return static_cast<uint8_t>(c >= '0' && c <= '9' ? c - '0' : c - 55);
}

void textDecodes(const unsigned char *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::string cString = text.substr(0, text.find('\0'));
    const size_t pairs = (cString.size() & 0xFFFF) / 2;
    std::vector<uint8_t> bytes(pairs + 1, kUntouched);
    FUZZ_CHECK(ascToHexa(cString.c_str(), bytes.data()) == pairs);
    for (size_t i = 0; i < pairs; ++i) {
        const uint8_t expected =
            static_cast<uint8_t>(16 * digitValue(cString[2 * i]) + digitValue(cString[2 * i + 1]));
        FUZZ_CHECK(bytes[i] == expected);
    }
    FUZZ_CHECK(bytes[pairs] == kUntouched);

    if (cString.find_first_not_of(kHexDigits) == std::string::npos && pairs <= 0xFFFF) {
        std::vector<char> again(2 * pairs + 1, 'x');
        FUZZ_CHECK(hexaToAsc(bytes.data(), static_cast<uint16_t>(pairs), again.data()) == pairs);
        FUZZ_CHECK(cString.compare(0, 2 * pairs, again.data()) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    bytesRoundTrip(data, size);
    textDecodes(data, size);
    return 0;
}
