// The parking sale's wire message: the request of type 58 and the receipt
// the host answers with (its text at offset 18).
#include "sales/parking.h"

#include "host/host_message.h"
#include "sales/transactions.h"

#include <cstring>

namespace {

constexpr uint16_t kReceiptOffset = 18;

uint8_t keepParkingReceipt(void *, uint8_t checked)
{
    return keepReceiptUntilPrinted(checked, kReceiptOffset);
}

}  // namespace

// Only what the host sent is printed: the text ends at its zero or at the
// last byte received.
void printParkingReceipt()
{
    const HostText receipt = responseText(kReceiptOffset, kResponseCapacity);
    printReceipt("Recibo", receipt.text, receipt.length);
    journalReceiptPrinted();
}

uint8_t sendParkingSale(const uint8_t *body, uint16_t bodyLength)
{
    if (body == nullptr || bodyLength == 0 || bodyLength > kParkingBodySize) {
        return 1;
    }
    // The host prices the ticket: the journal keeps its scheme.
    JournalSale journalled;
    journalled.type = kHostParkingSale;
    journalled.confirmedType = kHostParkingSale;
    journalled.unfinishedResult = kHostNoExchange;
    journalled.product = bodyLength > kParkingProductOffset ? body[kParkingProductOffset] : 0;
    return runHostTransaction({.type = kHostParkingSale,
                               .body = body,
                               .bodyLength = bodyLength,
                               .display = ResultDisplay::WhenNotZero,
                               .onResponse = keepParkingReceipt,
                               .sale = &journalled});
}
