// The sale in flight at start-up, settled: by how far it got, and where a
// card write was under way, by what the card holds now. Nothing is written
// to a card here: a card is only read.
#include "sales/unfinished_sale.h"

#include "benefit/benefit_operations.h"
#include "benefit/card_commands.h"
#include "benefit/card_records.h"
#include "sales/benefit_transactions.h"
#include "host/host_message.h"
#include "sales/transactions.h"
#include "sales/transit_sale.h"
#include "library/bytes.h"
#include "library/console.h"
#include "reader/card_session.h"
#include "state/journal.h"

#include <cstdio>
#include <cstring>

namespace {

// Reads are made once: a card not in the field now is no outcome.
constexpr uint8_t kCouldNotRead = 0xFF;

uint8_t transitOutcome(const JournalSale &sale)
{
    ReaderSession session;
    session.endIn(kReaderStateIdle);
    RechargePlan plan{};
    uint8_t result = kCouldNotRead;
    if (!rechargePlanFromDetail(sale.detail, sale.detailLength, plan) ||
        rechargeResultOnCard(plan, getU32(sale.cardSerial), &result) != 0) {
        result = kCouldNotRead;
    }
    return result;
}

uint8_t benefitLoadOutcome(const JournalSale &sale)
{
    if (sale.detailLength != kBenefitLoadDetailSize && sale.detailLength != kBenefitLoadDetailWithoutLogged) {
        return kCouldNotRead;
    }
    const uint8_t *detail = sale.detail;
    LoadOnCard load{getU16(detail),
                    getU32(detail + 2),
                    getU32(detail + 6),
                    {},
                    {},
                    sale.detailLength == kBenefitLoadDetailSize &&
                        detail[kBenefitLoadDetailWithoutLogged] != 0};
    const uint16_t referenceBefore = getU16(detail + 10);
    if (load.granted <= referenceBefore) {
        return kLoadNothingToLoad;  // the load leaves such a card alone
    }
    copyBytes(load.lastLogBefore, detail + 12, sizeof load.lastLogBefore);
    copyBytes(load.serial, sale.cardSerial, sizeof load.serial);
    ReaderSession session(kReaderStateCardOperation);
    session.endIn(kReaderStateIdle);
    uint8_t result = kCouldNotRead;
    if (loadResultOnCard(load, false, &result) != 0) {
        result = kCouldNotRead;
    }
    return result;
}

// The master card's counters: reset (the upload went whole), or kept (the
// upload failed, and the log goes again).
OwedConfirmation masterUploadOutcome(const JournalSale &sale)
{
    ReaderSession session(kReaderStateCardOperation);
    session.endIn(kReaderStateIdle);
    OwedConfirmation outcome{kHostLogUpload, kOutcomeUnknown, sale.sequence, sale.terminal};
    if (openSam(kUserCardSlot) == 0 &&
        std::memcmp(samImages().serial, sale.cardSerial, kJournalSerialSize) == 0) {
        const bool reset = getU16(samImages().limits) == 0;
        outcome.confirmedType = reset ? kHostBenefitTransaction : kHostLogUpload;
        outcome.result = reset ? 0 : kUploadFailed;
    }
    cardPowerOff(kUserCardSlot);
    return outcome;
}

OwedConfirmation cardWriteOutcome(const JournalSale &sale)
{
    OwedConfirmation outcome{sale.confirmedType, kOutcomeUnknown, sale.sequence, sale.terminal};
    uint8_t result = kCouldNotRead;
    switch (sale.type) {
    case kHostTransitRecharge:
        result = transitOutcome(sale);
        break;
    case kHostBenefitTransaction:
        result = benefitLoadOutcome(sale);
        break;
    case kHostLogUpload:
        return masterUploadOutcome(sale);
    default:
        break;
    }
    if (result != kCouldNotRead) {
        outcome.result = result;
    }
    return outcome;
}

void sayWhatTheHostIsTold(const JournalSale &sale, const OwedConfirmation &outcome)
{
    char line[160];
    if (outcome.result == kOutcomeUnknown) {
        std::snprintf(line, sizeof line, "\nJornal: venda %u, sequencia %lu: resultado desconhecido (%u)\n",
                      static_cast<unsigned>(sale.type), static_cast<unsigned long>(sale.sequence),
                      static_cast<unsigned>(kOutcomeUnknown));
        consolePrint(line);
        showMessage("VENDA INTERROMPIDA", "RESULTADO INCERTO", 3000);
        return;
    }
    std::snprintf(line, sizeof line, "\nJornal: venda %u, sequencia %lu: confirmada com %u\n",
                  static_cast<unsigned>(sale.type), static_cast<unsigned long>(sale.sequence),
                  static_cast<unsigned>(outcome.result));
    consolePrint(line);
}

// A receipt the sale had not printed when the terminal stopped: printed
// now, marked as a copy, since the paper may have come out in part.
void printKeptReceipt(const JournalSale &sale)
{
    printText("\n2a VIA");
    printReceipt("2a Via", reinterpret_cast<const char *>(sale.detail), sale.detailLength);
    journalReceiptPrinted();
}

}  // namespace

bool settleUnfinishedSale()
{
    const JournalSale *inFlight = journalSaleInFlight();
    if (inFlight == nullptr) {
        return true;
    }
    const JournalSale sale = *inFlight;
    if (sale.phase == SalePhase::Receipt) {
        printKeptReceipt(sale);
        return true;
    }
    OwedConfirmation outcome{sale.confirmedType, sale.unfinishedResult, sale.sequence, sale.terminal};
    switch (sale.phase) {
    case SalePhase::CardWrite:
        showLine(1, 0, "Verificando");
        showLine(2, 0, "Ultima Venda");
        outcome = cardWriteOutcome(sale);
        break;
    case SalePhase::Printing:
        outcome.result = kOutcomeUnknown;
        break;
    case SalePhase::Done:
    case SalePhase::Receipt:
    case SalePhase::Sent:
    case SalePhase::None:
        break;
    }
    // Its outcome needs a place: what was owed before goes first.
    if (journalOwedCount() >= kJournalOwedCapacity) {
        resendConfirmation();
    }
    if (journalOweOutcome(outcome) != 0) {
        if (journalSaleInFlight() != nullptr) {
            // Kept, to be settled again once the host has taken what it is
            // owed.
            consolePrint("\nJornal: confirmacoes pendentes, venda guardada\n");
            return false;
        }
        consolePrint("\nJornal: confirmacao nao gravada\n");
    }
    sayWhatTheHostIsTold(sale, outcome);
    const JournalSale *left = journalSaleInFlight();
    if (left != nullptr && left->phase == SalePhase::Receipt) {
        printKeptReceipt(*left);
    }
    return true;
}
