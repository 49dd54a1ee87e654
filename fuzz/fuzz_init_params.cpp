// The parameter string of initApplication, "a;b;c;port:baud,bytesize,
// parity,stopbits", as any text a host program may pass, against the
// emulated board with its security module fitted. Whatever the text:
//
// - the result is 0 (the port opened, the reader answered) or 2 (refused);
//   3 cannot happen with the module present;
// - 2 means nothing was sent to the reader and no port is left open;
// - 0 means the start-up exchanges ran in order: state 3, the module's
//   serial, state 2;
// - a text of eight plain decimal numbers in that shape starts up exactly
//   when each number fits its field (the baud rate 32 bits unsigned, the
//   others 32 bits signed) and its port number names a port (its low byte
//   is not 0), on that port (the line here takes any baud rate, byte size,
//   parity and stop bits);
// - closeApplication closes the port again.
#include "fuzz_check.h"
#include "fuzz_line.h"

#include <velmorandix.h>

#include "reader_emulator.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr long long kOutOfRange = -2;

// The port number of a text made only of the eight decimal fields and their
// separators, kOutOfRange when one of them does not fit its field; -1 for
// any other text.
long long plainPortNumber(const std::string &text)
{
    static const char kSeparators[] = ";;;:,,,";
    size_t at = 0;
    long long port = -1;
    bool outOfRange = false;
    for (int field = 0; field < 8; ++field) {
        const size_t start = at;
        long long value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            if (value <= 0xFFFFFFFFLL) value = value * 10 + (text[at] - '0');
            ++at;
        }
        if (at == start) return -1;
        if (value > (field == 4 ? 0xFFFFFFFFLL : 0x7FFFFFFFLL)) outOfRange = true;
        if (field == 3) port = value;
        if (field < 7) {
            if (at >= text.size() || text[at] != kSeparators[field]) return -1;
            ++at;
        }
    }
    if (at != text.size()) return -1;
    return outOfRange ? kOutOfRange : port;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::string params = text.substr(0, text.find('\0'));  // as the C string reads

    vmx::emu::BoardState &board = fuzz_line::serveBoard();
    board.modulePresent = true;
    board.moduleSerial = 0x4D4F4455;
    vmx::emu::cardEntersField(board, vmx::emu::makeSampleCard(0x1A2B3C4D, 100, 200, 0, 0));

    const uint8_t status = initApplication(params.c_str());
    const std::vector<uint8_t> sent = fuzz_line::commandsSent();
    FUZZ_CHECK(status == VMX_STATUS_OK || status == VMX_STATUS_PORT_OR_READER);
    if (status == VMX_STATUS_PORT_OR_READER) {
        FUZZ_CHECK(sent.empty());
        FUZZ_CHECK(!fuzz_line::portOpen());
    } else {
        FUZZ_CHECK(fuzz_line::portOpen());
        FUZZ_CHECK((sent == std::vector<uint8_t>{9, 5, 9}));
    }
    const long long port = plainPortNumber(params);
    if (port == kOutOfRange) FUZZ_CHECK(status == VMX_STATUS_PORT_OR_READER);
    if (port >= 0) {
        FUZZ_CHECK((status == VMX_STATUS_OK) == (port % 256 != 0));
        if (status == VMX_STATUS_OK) FUZZ_CHECK(fuzz_line::openedPortNumber() == port % 256);
    }

    FUZZ_CHECK(closeApplication() == VMX_STATUS_OK);
    FUZZ_CHECK(!fuzz_line::portOpen());
    return 0;
}
