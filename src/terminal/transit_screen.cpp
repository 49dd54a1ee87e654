// The terminal's screens for a transit card: balance, recharge sale, telling the card apart.

#include "terminal/transit_screen.h"

#include <cstdint>
#include <cstdio>

#include "host/host_message.h"
#include "host/host_results.h"
#include "host/tcp_link.h"
#include "sales/transit_sale.h"
#include "library/console.h"
#include "terminal/benefit_screen.h"
#include "terminal/entry.h"
#include "terminal/keypad.h"
#include "transit/card_read.h"
#include "transit/card_session.h"
#include "transit/recharge.h"

namespace {

constexpr uint32_t kReadErrorMs = 2000;
constexpr uint32_t kBalanceShownMs = 2000;
constexpr uint32_t kRemoveCardMs = 3000;
constexpr uint32_t kNoCardMs = 2000;
constexpr uint32_t kAfterNoCardMs = 1000;

uint8_t readError(const char *what, uint8_t status)
{
    showMessage("Erro na Leitura", what, kReadErrorMs);
    return status;
}

// Money as the display shows it: reais and centavos, the same text on every
// platform. A card's purse sum can be below zero: it is shown with its
// sign, "-0,50", never as the huge amount its bits make unsigned.
void formatMoney(char *out, size_t size, const char *label, int64_t centavos)
{
    const bool negative = centavos < 0;
    const uint64_t magnitude =
        negative ? 0 - static_cast<uint64_t>(centavos) : static_cast<uint64_t>(centavos);
    std::snprintf(out, size, "%s%s%lu,%02lu", label, negative ? "-" : "",
                  static_cast<unsigned long>(magnitude / 100), static_cast<unsigned long>(magnitude % 100));
}

void removeCardAndHangUp()
{
    showMessage("Retire", "o Cartao", kRemoveCardMs);
    hostClose();
}

uint8_t passRecharge(const char *title, uint8_t productKey)
{
    showLine(1, 0, title);
    return transitCardScreen(productKey);
}

}  // namespace

uint8_t showTransitBalance(uint32_t serial, uint8_t productKey)
{
    uint8_t status = 0;
    if (!cardKeysHeld()) {
        pingModule();
        status = fetchCardKeys(serial);
    }
    if (status == 0) {
        status = readCardSectors(serial);
    }
    if (status != 0) {
        return status;
    }
    int32_t first = 0;
    int32_t second = 0;
    balanceSums(&first, &second);
    const char *label = productKey == kProductKeyVc   ? "Saldo VC:"
                        : productKey == kProductKeyVe ? "Saldo VE:"
                                                      : "Saldo VT:";
    const int32_t balance = productKey == kProductKeyVc ? second : first;
    char line[32];
    formatMoney(line, sizeof line, label, balance);
    showLine(1, 0, line);
    showLine(2, 0, "                ");
    return 0;
}

uint8_t transitCardScreen(uint8_t productKey)
{
    showLine(1, 0, "Nao Retire");
    showLine(2, 0, "o Cartao");
    CardSession session(kReaderStateCardOperation);
    session.endIn(kReaderStateIdle);

    uint32_t serial = 0;
    uint8_t status = detectCard(&serial);
    if (status != 0) {
        showMessage("Sem Cartao", "na Leitora", kNoCardMs);
        operatorPause(kAfterNoCardMs);
        return status;
    }
    TransitSale sale{};
    pingModule();
    if ((status = fetchCardKeys(serial)) != 0) {
        return readError("Cartao Keys", status);
    }
    status = showTransitBalance(serial, productKey);
    operatorPause(kBalanceShownMs);
    if (status != 0) {
        return readError("Cartao Read", status);
    }

    if (productKey == kProductKeyVc || productKey == kProductKeyVe) {
        sale.amount = amountEntry();
        if (sale.amount == 0) {
            return 1;
        }
        char line[32];
        formatMoney(line, sizeof line, "R$ ", sale.amount);
        showLine(1, 0, "Confirma Valor?");
        showLine(2, 0, line);
        if (waitKey() != kKeyEnter) {
            return 1;
        }
    }
    if ((status = checkCardAreas()) != 0) {
        return status;
    }
    // The sale's own write fetches the keys again: none is held while the
    // host is asked.
    session.forgetKeys();

    sale.productKey = productKey;
    sale.cardSerial = serial;
    sale.card = cardImage();
    status = requestTransitRecharge(sale);
    // The operator is told what the card holds, as the host is: a write
    // that failed after the value block leaves the credit there, and a
    // code that cannot tell shows the balance the card now holds.
    const RechargeCredit credit =
        status == kOutcomeUnknown ? RechargeCredit::CannotTell : rechargeCreditOf(status);
    if (credit == RechargeCredit::NotOnCard) {
        showMessage("Recarga", "Nao Efetuada", 2000);
        removeCardAndHangUp();
        return status;
    }
    if (credit == RechargeCredit::CannotTell) {
        showOutcomeUnknown();
        if (status == kOutcomeUnknown) {
            removeCardAndHangUp();
            return status;
        }
    }
    showTransitBalance(serial, productKey);
    session.forgetKeys();
    operatorPause(kBalanceShownMs);
    removeCardAndHangUp();
    return credit == RechargeCredit::OnCard ? 0 : status;
}

uint8_t cardDispatch()
{
    uint32_t serial = 0;
    if (detectCard(&serial) != 0) {
        return benefitCardDispatch();
    }
    uint8_t status = 0;
    {
        CardSession probe;  // the keys go as soon as they are known to come
        pingModule();
        status = fetchCardKeys(serial);
    }
    if (status != 0) {
        showMessage("CARTAO", "INVALIDO", 2000);
        return 1;
    }
    return transitPassRecharge();
}

uint8_t transitPassRecharge()
{
    return passRecharge("VALE TRANSPORTE", kProductKeyVt);
}

uint8_t commonPassRecharge()
{
    return passRecharge("VALE COMUM", kProductKeyVc);
}

uint8_t studentPassRecharge()
{
    return passRecharge("VALE ESTUDANTE", kProductKeyVe);
}

uint8_t cardPresented()
{
    return cardDispatch();
}
