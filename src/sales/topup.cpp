// Mobile top-up. What each exchange reads of its response:
//
//   fixed (53)     result 0: the receipt text at 55
//   carriers (56)  16..19 must be 0; 20 a count n, then n records of 30 bytes:
//                  rede (2), operadora (2), produto (4), name length (1), 1 byte,
//                  the name (20)
//   values (57)    from 16: check digits d (1), minimum (4), maximum (4; 0 = no
//                  free value), a count n (1), then n x (value, fee), centavos
//   online (55)    result 0: the receipt text at 16
//   refusals       a result with a row of its own is shown; any other with
//                  byte 14 not 0 shows the host's text at 16, that long
#include "sales/topup.h"

#include "host/host_message.h"
#include "host/host_results.h"
#include "host/host_text.h"
#include "sales/transactions.h"
#include "library/bytes.h"
#include "library/console.h"
#include "state/journal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint8_t kRefusedOrEmpty = 66;
constexpr uint8_t kInvalidMessage = 3;
constexpr uint16_t kQueryTimeoutSeconds = 90;
constexpr uint16_t kAnyLength = 0xFFFF;

constexpr uint16_t kFixedReceiptOffset = 55;
constexpr uint16_t kOnlineReceiptOffset = 16;
constexpr uint16_t kRefusalLengthOffset = 14;
constexpr uint16_t kRefusalTextOffset = 16;
constexpr uint16_t kCarrierStatusOffset = 16;
constexpr uint16_t kCarrierListOffset = 20;
constexpr uint16_t kValueListOffset = 16;

// ---- Host answers -----------------------------------------------------------

// A refusal as the top-up exchanges show it.
void showRefusal(uint8_t result)
{
    if (hostResultHasText(result)) {
        showHostResult(result);
        return;
    }
    if (hostResponseLength() > kRefusalLengthOffset) {
        const uint8_t length = responseBuffer()[kRefusalLengthOffset];
        if (length != 0) {
            const HostText text = responseText(kRefusalTextOffset, length);
            showHostText(text.text, text.length);
        }
    }
}

// What of the response lies from offset on.
uint16_t receivedFrom(uint16_t offset)
{
    const uint16_t received = hostResponseLength();
    return received > offset ? static_cast<uint16_t>(received - offset) : 0;
}

// The frame's hooks: an accepted list that the terminal cannot use is
// confirmed as an invalid message, so the host hears of it.
uint8_t checkCarrierResponse(void *, uint8_t checked)
{
    if (checked != 0) {
        return checked;
    }
    if (receivedFrom(kCarrierStatusOffset) < 4) {
        return kInvalidMessage;
    }
    // A list the host itself marks unusable is confirmed as received.
    if (getU32(responseBuffer() + kCarrierStatusOffset) != 0) {
        return 0;
    }
    return checkCarrierList(responseBuffer() + kCarrierListOffset, receivedFrom(kCarrierListOffset));
}

uint8_t checkValueResponse(void *, uint8_t checked)
{
    if (checked != 0) {
        return checked;
    }
    return checkValueList(responseBuffer() + kValueListOffset, receivedFrom(kValueListOffset));
}

uint8_t keepFixedReceipt(void *, uint8_t checked)
{
    return keepReceiptUntilPrinted(checked, kFixedReceiptOffset);
}

// ---- Lists ------------------------------------------------------------------

void showCommunicating()
{
    showLine(1, 0, "Comunicando...");
    showLine(2, 0, "              ");
}

}  // namespace

void buildFixedTopUpBody(uint32_t groupCode, uint32_t productCode, uint8_t *body)
{
    std::memset(body, 0, kFixedTopUpBodySize);
    putU32(body, groupCode);
    putU32(body + 4, productCode);
    putU32(body + 8, 100);
}

// A top-up as the journal keeps it: its value, when the terminal knows it
// (a fixed product's value is the host's), and its product.
JournalSale topUpSale(uint8_t type, uint32_t amount, uint32_t product)
{
    JournalSale sale;
    sale.type = type;
    sale.confirmedType = type;
    sale.unfinishedResult = kHostNoExchange;
    sale.amount = amount;
    sale.product = product;
    return sale;
}

uint8_t sellFixedTopUp(const uint8_t *body)
{
    const JournalSale sale = topUpSale(kHostFixedTopUp, 0, getU32(body + 4));
    const uint8_t result = runHostTransaction({.type = kHostFixedTopUp,
                                               .body = body,
                                               .bodyLength = kFixedTopUpBodySize,
                                               .display = ResultDisplay::WhenNotZero,
                                               .onResponse = keepFixedReceipt,
                                               .sale = &sale});
    if (result == 0) {
        const HostText text = responseText(kFixedReceiptOffset, kAnyLength);
        printReceipt("Recibo", text.text, text.length);
        journalReceiptPrinted();
    }
    return result;
}

bool printOnlineTopUpReceipt()
{
    // A receipt in the customer's hand cannot be taken back: without the
    // journal's word that it prints, a restart would tell the host it was
    // not carried out.
    if (journalSaleStep(SalePhase::Printing, nullptr, 0) != 0) {
        return false;
    }
    const HostText text = responseText(kOnlineReceiptOffset, kAnyLength);
    printReceipt("Recibo", text.text, text.length);
    return true;
}

uint8_t carriersKept(uint8_t count)
{
    return count < kCarrierCapacity ? count : kCarrierCapacity;
}

uint8_t valuesKept(const uint8_t *list)
{
    const uint8_t room = getU32(list + 5) != 0 ? kValueListCapacity - 1 : kValueListCapacity;
    return list[9] < room ? list[9] : room;
}

uint8_t checkCarrierList(const uint8_t *list, uint16_t length)
{
    if (length < 1) {
        return kInvalidMessage;
    }
    const uint32_t needed = 1u + uint32_t(carriersKept(list[0])) * kCarrierRecordSize;
    return length < needed ? kInvalidMessage : 0;
}

uint8_t checkValueList(const uint8_t *list, uint16_t length)
{
    if (length < kValueListHeader || list[0] > kMaxCheckDigits) {
        return kInvalidMessage;
    }
    const uint32_t needed = kValueListHeader + uint32_t(valuesKept(list)) * kValueEntrySize;
    return length < needed ? kInvalidMessage : 0;
}

uint8_t queryCarriers(HostList &list)
{
    showCommunicating();
    const uint8_t result = runHostTransaction({.type = kHostCarrierQuery,
                                               .timeoutSeconds = kQueryTimeoutSeconds,
                                               .onResponse = checkCarrierResponse,
                                               .sendingFirst = "Consultando",
                                               .sendingSecond = "Operadoras..."});
    if (hostResponseLength() == 0) {
        return 1;
    }
    if (result != 0) {
        showRefusal(result);
        return kRefusedOrEmpty;
    }
    const uint8_t *response = responseBuffer();
    if (getU32(response + kCarrierStatusOffset) != 0) {
        return 1;
    }
    if (response[kCarrierListOffset] == 0) {
        return kRefusedOrEmpty;
    }
    list = HostList{response + kCarrierListOffset, receivedFrom(kCarrierListOffset)};
    return 0;
}

uint8_t queryTopUpValues(const CarrierChoice &choice, HostList &list)
{
    showCommunicating();
    const uint8_t result = runHostTransaction({.type = kHostTopUpValuesQuery,
                                               .body = choice.key,
                                               .bodyLength = 5,
                                               .timeoutSeconds = kQueryTimeoutSeconds,
                                               .onResponse = checkValueResponse,
                                               .sendingFirst = "Consultando",
                                               .sendingSecond = "Valores..."});
    if (hostResponseLength() == 0) {
        return 1;
    }
    if (result != 0) {
        showRefusal(result);
        return 1;
    }
    list = HostList{responseBuffer() + kValueListOffset, receivedFrom(kValueListOffset)};
    return 0;
}

HostResponse requestOnlineTopUp(const uint8_t *saleData, const CarrierChoice &choice)
{
    const uint8_t dataLength = saleData[0];
    if (dataLength < kOnlineSaleFixedLength || dataLength > kOnlineSaleFixedLength + kMaxCheckDigits) {
        return {.sent = false, .received = false, .checked = 1};
    }
    uint8_t body[4 + kOnlineSaleDataSize + 4];
    putU32(body, choice.product);
    std::memcpy(body + 4, saleData + 1, dataLength);
    putU16(body + 4 + dataLength, choice.network);
    putU16(body + 6 + dataLength, choice.carrier);

    showCommunicating();
    const JournalSale sale = topUpSale(kHostOnlineTopUp, getU32(saleData + 1), choice.product);
    return beginHostTransaction({.type = kHostOnlineTopUp,
                                 .body = body,
                                 .bodyLength = static_cast<uint16_t>(dataLength + 8),
                                 .timeoutSeconds = kQueryTimeoutSeconds,
                                 .sale = &sale});
}

uint8_t confirmOnlineTopUp(const HostResponse &answer, uint8_t printed)
{
    if (!answer.sent) {
        return 1;
    }
    const uint8_t result = endHostTransaction({.type = kHostOnlineTopUp}, answer, printed);
    if (hostResponseLength() == 0) {
        return 1;
    }
    if (checkResponse(requestBuffer(), responseBuffer()) != 0) {
        showRefusal(result);
        return kRefusedOrEmpty;
    }
    return result == 0 ? kRefusedOrEmpty : 1;
}
