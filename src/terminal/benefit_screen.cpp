// The terminal's screens for a benefit card: log upload, load, and the master-card unload.

#include "terminal/benefit_screen.h"

#include "benefit/benefit_operations.h"
#include "benefit/card_commands.h"
#include "benefit/card_records.h"
#include "sales/benefit_transactions.h"
#include "library/console.h"
#include "reader/card_session.h"

namespace {

constexpr uint32_t kErrorMs = 2000;
constexpr uint32_t kRemoveCardMs = 3000;

// The card's balance shown, then the host asked for a load with the card's
// values as numbers.
void showBalanceAndRequestLoad()
{
    UserCardBalance card{};
    if (readUserCardBalance(card) == 0) {
        requestBenefitLoad(card.cardNumber, card.holderValue, card.balance, card.serial, card.reference);
    }
}

// The card's steps: the SAM and the user card opened, its debits uploaded,
// then its balance and the load.
uint8_t benefitCardSteps()
{
    showLine(1, 0, "Verificando Dados");
    showLine(2, 0, "Aguarde...");

    uint8_t result = openSam(kSamSlot);
    if (result != 0) {
        showMessage("ERRO AO LER", "CARTAO SAM", kErrorMs);
    } else if ((result = openUserCard()) != 0) {
        showMessage("ERRO AO LER", "CARTAO USER", kErrorMs);
    } else {
        // The load waits until the card's debits are with the host: once its
        // record is on top of the log they are no longer collected.
        const UserLogUpload upload = uploadUserLog();
        result = upload.code;
        if (upload.outcome == UserLogOutcome::NotSent) {
            showMessage("ERRO AO ENVIAR", "LOGS", kErrorMs);
        } else {
            showBalanceAndRequestLoad();
        }
    }
    cardPowerOff(kUserCardSlot);
    cardPowerOff(kSamSlot);
    return result;
}

}  // namespace

bool benefitCardPresent()
{
    return cardPowerOn(kUserCardSlot) == 0;
}

uint8_t benefitCardScreen()
{
    clearScreen();
    showLine(1, 2, "BONUS E TAXI");
    uint8_t result = 0;
    {
        ReaderSession session(kReaderStateCardOperation);
        session.endIn(kReaderStateIdle);
        result = benefitCardSteps();
    }
    showMessage("Retire", "o Cartao", kRemoveCardMs);
    return result;
}

uint8_t benefitCardDispatch()
{
    if (!benefitCardPresent()) {
        return 1;
    }
    // The probe's exchanges fail quietly: a card that does not answer as a
    // user card is taken for a master card.
    setCardSilent();
    showLine(1, 0, "VERIFICANDO");
    showLine(2, 0, "BENEFICIO ...");
    uint8_t result = openSam(kSamSlot);
    if (result != 0) {
        clearCardSilent();
        showMessage("ERRO AO LER", "CARTAO SAM", kErrorMs);
        cardPowerOff(kUserCardSlot);
    } else if (openUserCard() != 0) {
        clearCardSilent();
        result = masterCardUnload();
    } else {
        clearCardSilent();
        result = benefitCardScreen();
    }
    clearCardSilent();
    clearScreen();
    return result;
}

uint8_t masterCardUnload()
{
    showLine(1, 0, "DESCARGA MESTRE");
    ReaderSession session;
    session.endIn(kReaderStateIdle);
    return uploadMasterLog();
}
