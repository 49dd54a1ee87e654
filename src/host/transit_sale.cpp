#include "host/transit_sale.h"

#include "host/host_message.h"
#include "host/host_results.h"
#include "host/transactions.h"
#include "library/bytes.h"
#include "library/console.h"
#include "reader/commands.h"
#include "transit/recharge.h"

namespace {

constexpr uint8_t kFixedSaleByte = 2;
constexpr uint16_t kLeastRechargeResponse = kTransitRechargeDataOffset + kRechargeDataSize;

uint32_t saleSerial = 0;
bool shortAnswer = false;

// Runs while the host waits for the confirmation: the card is written only
// from an accepted answer that holds the whole recharge data, since anything
// less would put zeros with a valid CRC over the card's main record.
uint8_t writeRecharge(uint8_t checkResult)
{
    if (checkResult != 0) {
        return checkResult;
    }
    if (hostResponseLength() < kLeastRechargeResponse) {
        shortAnswer = true;
        return kProtocolMessageInvalid;
    }
    // The data carry the purse key: they are wiped once written.
    uint8_t recharge[kRechargeDataSize];
    copyBytes(recharge, responseBuffer() + kTransitRechargeDataOffset, kRechargeDataSize);
    const uint8_t written = rechargeCard(recharge, saleSerial);
    wipeBytes(recharge, sizeof recharge);
    setReaderState(kReaderStateIdle);
    return written;
}

} // namespace

uint8_t requestTransitRecharge(const TransitSale &sale)
{
    uint8_t body[kTransitSaleBodySize] = {};
    putU32(body + 0, sale.productKey);
    putU32(body + 4, sale.cardSerial);
    body[8] = kFixedSaleByte;
    putU32(body + 9, sale.amount);
    copyBytes(body + 13, sale.card.data(), kCardImageSize);

    saleSerial = sale.cardSerial;
    shortAnswer = false;
    HostTransaction transaction{};
    transaction.type = kHostTransitRecharge;
    transaction.body = body;
    transaction.bodyLength = sizeof body;
    transaction.confirmedType = kHostTransitRecharge;
    transaction.display = ResultDisplay::WhenNotZero;
    transaction.onResponse = writeRecharge;
    const uint8_t result = runHostTransaction(transaction);
    if (shortAnswer) {
        showProtocolError(kProtocolMessageInvalid);
    }
    if (result == 0 && sale.productKey != kTransitProductVt) {
        const HostText receipt = responseText(kTransitReceiptOffset, kResponseCapacity);
        printReceipt("Recibo", receipt.text, receipt.length);
    }
    // The response's recharge data carry the purse key.
    wipeHostResponse();
    return result;
}
