// The host's answer to the parking sale (58), out of arbitrary bytes. The
// input:
//
//   0 the operator: bit 0 a mobile number given, bit 1 Enter at the second
//     copy's question, bit 2 Enter at the number's first confirmation
//     (else it is typed again and then confirmed)
//   1 the periods typed first (0 to 255; after a refusal 50 is typed)
//   2 the product code
//   3.. what the host sends, in bursts (host_line.h)
//
// Whatever the host sends:
// - the response kept is at most 1,200 bytes with a zero behind it;
// - one request goes out, with the next sequence number and the body the
//   operator's entries make (21 bytes, 31 with a number), and every later
//   message confirms it;
// - a receipt is printed only for an accepted sale, and it holds exactly the
//   response's bytes from offset 18 up to a zero or the end of what was
//   received, nothing beyond; a second copy only when asked for, and only
//   one;
// - the card reader is never spoken to.
#include "fuzz_check.h"
#include "fuzz_line.h"
#include "host_line.h"
#include "printer_capture.h"

#include "host/host_message.h"
#include "sales/parking.h"
#include "library/bytes.h"
#include "state/settings.h"
#include "state/terminal_state.h"
#include "terminal/entry.h"
#include "terminal/keypad.h"
#include "terminal/parking_screen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

TerminalSettings settings{};
constexpr uint32_t kTerminal = 12;
const char kReceiptHead[] = "\nImprimindo\nRecibo\n\n";
const char kPlate[] = "ABC1234";
const char kNumber[] = "1198765432";

// The operator, as this run's input has it.
uint8_t operatorBits = 0;
uint8_t firstPeriods = 0;
int periodEntries = 0;
int numberEntries = 0;
// The screen that a key wait answers.
enum class Screen { Plate, Number, Periods, SecondCopy } screen = Screen::Plate;
bool askedSecondCopy = false;
int secondCopyQuestions = 0;

void checkHeader(const fuzz_host::Bytes &message, uint8_t type, uint32_t sequence)
{
    FUZZ_CHECK(testhost::headerIs(message, type, sequence, kTerminal));
}

// The receipt as the printer must show it: the text at 18, bounded by what
// was received, control bytes (C0, DEL, C1) but line breaks and tabs as "?".
std::string expectedReceipt()
{
    std::string text = kReceiptHead;
    const uint8_t *response = responseBuffer();
    for (uint16_t at = 18; at < hostResponseLength() && response[at] != 0; ++at) {
        const char c = static_cast<char>(response[at]);
        const bool layout = c == '\n' || c == '\r' || c == '\t';
        const unsigned char byte = static_cast<unsigned char>(c);
        const bool control = byte < 0x20 || (byte >= 0x7F && byte <= 0x9F);  // C0, DEL, C1
        text += control && !layout ? '?' : c;
    }
    return text + "\n\n\n\n";
}

// Non-overlapping occurrences of part in text.
size_t occurrences(const std::string &text, const std::string &part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

uint16_t expectedPeriods()
{
    return firstPeriods >= 1 && firstPeriods <= kMostPeriods ? firstPeriods : 50;
}

void checkRequest(const fuzz_host::Bytes &request, uint8_t product)
{
    const bool withNumber = (operatorBits & 1) != 0;
    FUZZ_CHECK(request.size() == 13u + (withNumber ? kParkingBodyWithNumber : kParkingBodyWithoutNumber));
    const uint8_t *body = request.data() + 13;
    const uint16_t minutes = static_cast<uint16_t>(expectedPeriods() * 60);
    FUZZ_CHECK(body[0] == minutes >> 8 && body[1] == (minutes & 0xFF));
    FUZZ_CHECK(body[2] == 7 && body[3] == 0 && std::memcmp(body + 4, kPlate, 7) == 0);
    FUZZ_CHECK(body[15] == product);
    FUZZ_CHECK(body[19] == (withNumber ? 10 : 0) && body[20] == 0);
    if (withNumber) FUZZ_CHECK(std::memcmp(body + 21, kNumber, 10) == 0);
}

}  // namespace

// The operator's side of the sale's screens.
uint8_t multiTapEntry(const char *, char *out, uint8_t len)
{
    std::memcpy(out, kPlate, len < 7 ? len : 7);
    return 0;
}

uint8_t maskedEntry(const char *, const char *prompt, char *out, uint8_t count, MaskedEntryOptions)
{
    if (std::strcmp(prompt, "DDD+Celular:") == 0) {
        // Without a number: Esc.
        if ((operatorBits & 1) == 0) return 1;
        ++numberEntries;
        screen = Screen::Number;
        std::memcpy(out, kNumber, count);
        return 0;
    }
    screen = Screen::Periods;
    const unsigned periods = ++periodEntries == 1 ? firstPeriods : 50;
    char digits[4];
    std::snprintf(digits, sizeof digits, "%03u", periods);
    std::memcpy(out, digits, count);
    return 0;
}

// The operator at the keypad, as its key source: the key for the screen
// the entries left.
uint8_t operatorKey()
{
    switch (screen) {
    case Screen::Number:
        // Without bit 2 the first number is not confirmed and typed again.
        return numberEntries > 1 || (operatorBits & 4) != 0 ? kKeyEnter : 't';
    case Screen::Periods:
        screen = Screen::SecondCopy;
        return kKeyEnter;
    case Screen::SecondCopy:
        ++secondCopyQuestions;
        askedSecondCopy = (operatorBits & 2) != 0;
        return askedSecondCopy ? kKeyEnter : 't';
    default:
        return kKeyEnter;
    }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!fuzz_printer::capture()) return 1;
    setenv("VELMORANDIX_NO_PAUSE", "1", 1);
    settings = fuzz_host::hostSettings(kTerminal);
    setKeySource(operatorKey);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size < 3) return 0;
    if (!fuzz_printer::clear()) return 0;
    operatorBits = data[0];
    firstPeriods = data[1];
    const uint8_t product = data[2];
    periodEntries = 0;
    numberEntries = 0;
    screen = Screen::Plate;
    askedSecondCopy = false;
    secondCopyQuestions = 0;
    attachHostSettings(&settings, 0);
    clearConfirmationPending();
    resetTerminalState();
    fuzz_line::clearAttemptedWrites();
    const size_t commandsBefore = fuzz_line::commandsSent().size();
    fuzz_host::serveScript(std::span<const uint8_t>(data + 3, size - 3));

    const uint8_t result = sellParking(product);

    const uint16_t length = hostResponseLength();
    FUZZ_CHECK(length <= kResponseCapacity && responseBuffer()[length] == 0);
    const auto &sent = fuzz_host::sent();
    FUZZ_CHECK(!sent.empty());
    checkHeader(sent[0], kHostParkingSale, 1);
    checkRequest(sent[0], product);
    for (size_t index = 1; index < sent.size(); ++index) {
        FUZZ_CHECK(sent[index].size() == 15);
        checkHeader(sent[index], kHostConfirmation, 1);
        FUZZ_CHECK(sent[index][13] == kHostParkingSale);
    }

    const std::string out = fuzz_printer::printed();
    const bool accepted = length > kHostHeaderSize && checkResponse(sent[0].data(), responseBuffer()) == 0;
    FUZZ_CHECK((result == 0) == accepted);
    if (accepted) {
        FUZZ_CHECK(secondCopyQuestions == 1);
        // The host's text may itself hold a receipt's head: the copies are
        // counted whole.
        FUZZ_CHECK(occurrences(out, expectedReceipt()) == (askedSecondCopy ? 2u : 1u));
    } else {
        FUZZ_CHECK(out.find(kReceiptHead) == std::string::npos);
    }
    // Parking never touches the card.
    FUZZ_CHECK(fuzz_line::attemptedWrites().empty());
    FUZZ_CHECK(fuzz_line::commandsSent().size() == commandsBefore);
    return 0;
}
