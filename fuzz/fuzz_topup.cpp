// The host's answers to the mobile top-up, out of arbitrary bytes: the
// fixed-value sale (53), and the online sale's carrier query (56), value
// query (57) and sale (55) in one run. The input:
//
//   0 the flow (even: fixed, odd: online)  1 the operator's choice in lists
//   2 the answer at "Sucesso ?" (modulo 3: 0 Enter, 1 another key, 2 no key
//     until the wait runs out)  3, 4 a free amount (LE)
//   5.. what the host sends, in bursts (host_line.h)
//
// Whatever the host sends:
// - the response kept is at most 1,200 bytes with a zero behind it;
// - every message of the terminal is well formed, with the next sequence
//   number, and each confirmation names the type it confirms;
// - a receipt is printed only for an accepted sale, and it holds exactly the
//   response's bytes from its offset up to a zero or the end of what was
//   received, nothing beyond;
// - the online sale is sent only after an accepted carrier list and value
//   list, with a value of the list or a free value within its bounds, a
//   check-digit count that fits, and the length field that its data say;
// - the sale is confirmed with 91 when the operator said not printed, else
//   (printed, or no answer in time) with 0.
#include "fuzz_check.h"
#include "fuzz_line.h"
#include "host_line.h"
#include "printer_capture.h"

#include "host/host_message.h"
#include "sales/topup.h"
#include "library/bytes.h"
#include "state/settings.h"
#include "state/terminal_state.h"
#include "terminal/entry.h"
#include "terminal/keypad.h"
#include "terminal/terminal_app.h"
#include "terminal/topup_screen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

TerminalSettings settings{};
constexpr uint32_t kTerminal = 12;
// How a receipt starts on the console. A host text shown on the display has
// its line breaks as spaces, so only a receipt prints this.
const char kReceiptHead[] = "\nImprimindo\nRecibo\n\n";

// The operator, as this run's input has it.
uint8_t listChoice = 0;
uint8_t printedAnswer = 0;
uint32_t freeAmount = 0;
bool freeAmountTaken = false;
int listsShown = 0;
int keyWaits = 0;
// The value list as the terminal had it when it showed it.
std::vector<uint8_t> valueList;

void checkHeader(const fuzz_host::Bytes &message, uint8_t type, uint32_t sequence)
{
    FUZZ_CHECK(testhost::headerIs(message, type, sequence, kTerminal));
}

void checkResponseKept()
{
    const uint16_t length = hostResponseLength();
    FUZZ_CHECK(length <= kResponseCapacity);
    FUZZ_CHECK(responseBuffer()[length] == 0);
}

// The receipt as the printer must show it: the response's text at offset,
// bounded by what was received, control bytes (C0, DEL, C1) but line breaks
// and tabs as "?".
std::string expectedReceipt(uint16_t offset)
{
    std::string text = kReceiptHead;
    const uint8_t *response = responseBuffer();
    for (uint16_t at = offset; at < hostResponseLength() && response[at] != 0; ++at) {
        const char c = static_cast<char>(response[at]);
        const bool layout = c == '\n' || c == '\r' || c == '\t';
        const unsigned char byte = static_cast<unsigned char>(c);
        const bool control = byte < 0x20 || (byte >= 0x7F && byte <= 0x9F);  // C0, DEL, C1
        text += control && !layout ? '?' : c;
    }
    return text + "\n\n\n\n";
}

// Every message sent: requests with sequence 1, 2, 3 in turn, each followed
// by its confirmation; the requests' types returned in order.
std::vector<uint8_t> checkMessages()
{
    std::vector<uint8_t> types;
    uint32_t sequence = 0;
    uint8_t lastType = 0;
    for (const auto &message : fuzz_host::sent()) {
        FUZZ_CHECK(message.size() >= kHostHeaderSize);
        if (message[4] == kHostConfirmation) {
            FUZZ_CHECK(message.size() == 15);
            checkHeader(message, kHostConfirmation, sequence);
            FUZZ_CHECK(message[13] == lastType);
        } else {
            lastType = message[4];
            checkHeader(message, lastType, ++sequence);
            types.push_back(lastType);
        }
    }
    return types;
}

const fuzz_host::Bytes *findRequest(uint8_t type)
{
    for (const auto &message : fuzz_host::sent())
        if (message[4] == type) return &message;
    return nullptr;
}

const fuzz_host::Bytes *confirmationOf(uint8_t type)
{
    const fuzz_host::Bytes *found = nullptr;
    for (const auto &message : fuzz_host::sent())
        if (message[4] == kHostConfirmation && message[13] == type) found = &message;
    return found;
}

void checkFixedSale()
{
    uint8_t body[kFixedTopUpBodySize];
    buildFixedTopUpBody(56, 75, body);
    const size_t before = fuzz_printer::printed().size();
    const uint8_t result = sellFixedTopUp(body);
    checkResponseKept();
    FUZZ_CHECK(checkMessages() == std::vector<uint8_t>{kHostFixedTopUp});
    const fuzz_host::Bytes &request = *findRequest(kHostFixedTopUp);
    FUZZ_CHECK(request.size() == 27 && std::memcmp(request.data() + 13, body, sizeof body) == 0);
    const std::string out = fuzz_printer::printed().substr(before);
    if (result == 0) {
        FUZZ_CHECK(out.find(expectedReceipt(55)) != std::string::npos);
    } else {
        FUZZ_CHECK(out.find(kReceiptHead) == std::string::npos);
    }
}

void checkOnlineSale()
{
    const size_t before = fuzz_printer::printed().size();
    FUZZ_CHECK(onlineTopUpMenu() == 1);
    checkResponseKept();
    const std::vector<uint8_t> types = checkMessages();
    const std::string out = fuzz_printer::printed().substr(before);
    const fuzz_host::Bytes *sale = findRequest(kHostOnlineTopUp);
    if (sale == nullptr) {
        FUZZ_CHECK(out.find(kReceiptHead) == std::string::npos);
        return;
    }
    FUZZ_CHECK((types == std::vector<uint8_t>{kHostCarrierQuery, kHostTopUpValuesQuery, kHostOnlineTopUp}));
    // The value list was whole when it was shown.
    FUZZ_CHECK(valueList.size() >= 10 && checkValueList(valueList.data(), uint16_t(valueList.size())) == 0);
    const uint8_t checkDigits = valueList[0];
    const size_t dataLength = 22u + checkDigits;
    FUZZ_CHECK(checkDigits <= kMaxCheckDigits);
    FUZZ_CHECK(sale->size() == 13 + 4 + dataLength + 4);
    const uint32_t value = getU32(sale->data() + 17);
    const uint32_t minimum = getU32(valueList.data() + 1), maximum = getU32(valueList.data() + 5);
    if (freeAmountTaken) {
        FUZZ_CHECK(maximum != 0 && value == freeAmount && value >= minimum && value <= maximum);
    } else {
        bool listed = false;
        for (uint8_t i = 0; i < valueList[9] && 10u + 8u * i + 4u <= valueList.size(); ++i)
            listed = listed || getU32(valueList.data() + 10 + 8 * i) == value;
        FUZZ_CHECK(listed);
    }
    FUZZ_CHECK(getU16(sale->data() + 13 + 4 + 20) == (checkDigits != 0 ? checkDigits : 0));

    const fuzz_host::Bytes *confirmation = confirmationOf(kHostOnlineTopUp);
    const bool accepted =
        hostResponseLength() > kHostHeaderSize && checkResponse(sale->data(), responseBuffer()) == 0;
    if (accepted) {
        FUZZ_CHECK(out.find(expectedReceipt(16)) != std::string::npos);
        FUZZ_CHECK(confirmation != nullptr && (*confirmation)[14] == (printedAnswer % 3 == 1 ? 91 : 0));
        // Without a key the question waits out its 30 seconds, then ends.
        FUZZ_CHECK(keyWaits == (printedAnswer % 3 == 2 ? static_cast<int>(30 * 1000 / kKeyWaitMs) : 1));
    } else {
        FUZZ_CHECK(out.find(kReceiptHead) == std::string::npos);
    }
}

}  // namespace

// The operator's side of the screens the top-up reaches, as the keypad's
// key source: Enter at every wait until the receipt is out; the question on
// the receipt, the one screen with a time-out, takes its keys one key wait
// at a time.
uint8_t operatorKey()
{
    if (fuzz_printer::printed().find(kReceiptHead) == std::string::npos) {
        return kKeyEnter;
    }
    ++keyWaits;
    switch (printedAnswer % 3) {
    case 0:
        return kKeyEnter;
    case 1:
        return 't';
    default:
        return kNoKey;
    }
}

uint8_t showMenu(const char *, const char *const *, uint8_t count)
{
    return count == 0 ? 0 : static_cast<uint8_t>(1 + listChoice % count);
}

uint8_t runMenu(const MenuEntry *, uint8_t, uint8_t count)
{
    // The second list is the value list: the response still holds it.
    if (++listsShown == 2) {
        const uint16_t length = hostResponseLength();
        valueList.assign(responseBuffer() + 16, responseBuffer() + (length > 16 ? length : 16));
    }
    return count == 0 ? 0 : static_cast<uint8_t>(1 + listChoice % count);
}

uint32_t amountEntry(uint32_t)
{
    freeAmountTaken = true;
    return freeAmount;
}

uint8_t maskedEntry(const char *, const char *, char *out, uint8_t count, MaskedEntryOptions)
{
    for (uint8_t i = 0; i < count; ++i) out[i] = static_cast<char>('1' + i % 9);
    return 0;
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
    if (size < 5) return 0;
    if (!fuzz_printer::clear()) return 0;
    listChoice = data[1];
    printedAnswer = data[2];
    freeAmount = uint32_t(data[3]) | uint32_t(data[4]) << 8;
    freeAmountTaken = false;
    listsShown = 0;
    keyWaits = 0;
    valueList.clear();
    attachHostSettings(&settings, 0);
    clearConfirmationPending();
    resetTerminalState();
    fuzz_host::serveScript(std::span<const uint8_t>(data + 5, size - 5));
    if (data[0] % 2 == 0) {
        checkFixedSale();
    } else {
        checkOnlineSale();
    }
    return 0;
}
