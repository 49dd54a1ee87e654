// The transit recharge sale (type 52), as its steps: the sale into the journal
// and the request, the card written from the answer (its write journalled
// first), then the confirmation with the card's outcome and the receipt.

#include "sales/transit_sale.h"

#include "host/host_message.h"
#include "host/host_results.h"
#include "sales/transactions.h"
#include "library/bytes.h"
#include "library/console.h"
#include "transit/card_session.h"
#include "state/journal.h"
#include "transit/recharge.h"

namespace {

constexpr uint8_t kFixedSaleByte = 2;
constexpr uint16_t kLeastRechargeResponse = kTransitRechargeDataOffset + kRechargeDataSize;

constexpr uint16_t kPlanHeader = 3;
constexpr uint16_t kPlanEntry = 1 + kCardBlockSize;
static_assert(kPlanHeader + kRechargeMostWrites * kPlanEntry <= kJournalDetailCapacity);

// The card write begins: the journal first holds what the card is to hold,
// so that a restart can read the outcome back from the card. A journal that
// cannot hold it stops the write, nothing written: the sale is then
// confirmed as not carried out.
uint8_t journalCardWrite(const RechargePlan &plan)
{
    uint8_t detail[kJournalDetailCapacity];
    const uint16_t length = rechargePlanToDetail(plan, detail);
    return journalSaleStep(SalePhase::CardWrite, detail, length) == 0 ? 0 : kHostNoExchange;
}

// The card written from the host's accepted answer, while the host waits
// for the confirmation, and only from an answer that holds the whole
// recharge data, since anything less would put zeros with a valid CRC over
// the card's main record (*shortAnswer then). The recharge's code, or
// kOutcomeUnknown when a write went unconfirmed and the card could not be
// read back.
uint8_t writeCard(uint32_t cardSerial, bool *shortAnswer)
{
    if (hostResponseLength() < kLeastRechargeResponse) {
        *shortAnswer = true;
        return kProtocolMessageInvalid;
    }
    // The data carry the purse key: they are wiped once written.
    uint8_t recharge[kRechargeDataSize];
    copyBytes(recharge, responseBuffer() + kTransitRechargeDataOffset, kRechargeDataSize);
    CardSession session(kReaderStateCardOperation);
    session.endIn(kReaderStateIdle);
    PreparedRecharge prepared;
    bool cardUnread = false;
    uint8_t written = prepareRecharge(recharge, cardSerial, prepared);
    if (written == 0) {
        written = journalCardWrite(prepared.plan);
    }
    if (written == 0) {
        written = writePreparedRecharge(recharge, prepared, &cardUnread);
    }
    wipeBytes(recharge, sizeof recharge);
    return cardUnread ? kOutcomeUnknown : written;
}

}  // namespace

uint8_t requestTransitRecharge(const TransitSale &sale)
{
    uint8_t body[kTransitSaleBodySize] = {};
    putU32(body + 0, sale.productKey);
    putU32(body + 4, sale.cardSerial);
    body[8] = kFixedSaleByte;
    putU32(body + 9, sale.amount);
    copyBytes(body + 13, sale.card.data(), kCardImageSize);

    // The journal, then the request: the frame records the sale before the
    // request goes out.
    JournalSale journalled;
    journalled.type = kHostTransitRecharge;
    journalled.confirmedType = kHostTransitRecharge;
    journalled.unfinishedResult = kHostNoExchange;
    journalled.amount = sale.amount;
    journalled.product = sale.productKey;
    putU32(journalled.cardSerial, sale.cardSerial);
    const HostTransaction transaction{.type = kHostTransitRecharge,
                                      .body = body,
                                      .bodyLength = sizeof body,
                                      .display = ResultDisplay::WhenNotZero,
                                      .sale = &journalled};
    const HostResponse answer = beginHostTransaction(transaction);

    // The card, from an accepted answer.
    uint8_t result = answer.checked;
    bool shortAnswer = false;
    if (answer.received && result == 0) {
        result = writeCard(sale.cardSerial, &shortAnswer);
    }

    // The confirmation, with the card's outcome.
    result = endHostTransaction(transaction, answer, result);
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

uint16_t rechargePlanToDetail(const RechargePlan &plan, uint8_t *detail)
{
    const uint8_t count = plan.count <= kRechargeMostWrites ? plan.count : 0;
    detail[0] = static_cast<uint8_t>(plan.purse);
    detail[1] = plan.shift ? 1 : 0;
    detail[2] = count;
    for (uint8_t index = 0; index < count; ++index) {
        uint8_t *entry = detail + kPlanHeader + index * kPlanEntry;
        entry[0] = plan.blocks[index];
        copyBytes(entry + 1, plan.contents[index], kCardBlockSize);
    }
    return static_cast<uint16_t>(kPlanHeader + count * kPlanEntry);
}

bool rechargePlanFromDetail(const uint8_t *detail, uint16_t length, RechargePlan &plan)
{
    if (length < kPlanHeader || detail[0] > static_cast<uint8_t>(RechargePurse::Purse2) || detail[1] > 1 ||
        detail[2] > kRechargeMostWrites || length != kPlanHeader + detail[2] * kPlanEntry) {
        return false;
    }
    plan = RechargePlan{};
    plan.purse = static_cast<RechargePurse>(detail[0]);
    plan.shift = detail[1] == 1;
    plan.count = detail[2];
    for (uint8_t index = 0; index < plan.count; ++index) {
        const uint8_t *entry = detail + kPlanHeader + index * kPlanEntry;
        plan.blocks[index] = entry[0];
        copyBytes(plan.contents[index], entry + 1, kCardBlockSize);
    }
    return true;
}
