// The confirmations (type 10: confirmed type, result) and the journal that
// keeps them owed: a confirmation is owed, in the journal, from before it is
// sent until the host answers it; one that gets no answer is resent, with
// its own sequence number, before anything else is sent to the host, and
// survives a restart.
//
//   confirmation   | 11     | 10   | sequence | terminal | type result|

#include <cstdio>
#include <cstring>

#include "host/host_message.h"
#include "host/host_wire.h"
#include "host/tcp_link.h"
#include "library/bytes.h"
#include "library/console.h"
#include "state/journal.h"

using namespace host_wire;

namespace {

constexpr uint16_t kConfirmationSize = 15;

// A confirmation and its answer have buffers of their own: the answer must
// not overwrite a response that its transaction has still to read.
uint8_t confirmation[kConfirmationSize];
uint8_t confirmationAnswer[kResponseCapacity + 1];

// A confirmation message in its own buffer: 15 bytes, length 11. It goes
// under the terminal code its sale was made under, which the settings may
// have changed since.
void buildConfirmation(const OwedConfirmation &owed)
{
    std::memset(confirmation, 0, sizeof confirmation);
    writeHeader(confirmation, kHostConfirmation, owed.sequence, 2);
    putU32(confirmation + kTerminalOffset,
           owed.terminal != kJournalTerminalUnknown ? owed.terminal : terminalCode());
    confirmation[kHostHeaderSize] = owed.confirmedType;
    confirmation[kHostHeaderSize + 1] = owed.result;
}

void showJournalNotWritten()
{
    showMessage("ERRO AO GRAVAR", "JORNAL", 2000);
}

// A confirmation owed from now on; one the journal could not keep on the
// disk is still sent, and said, since a restart would not know it.
void oweConfirmation(const OwedConfirmation &owed)
{
    if (journalOwe(owed) != 0) {
        consolePrint("\nJornal: confirmacao nao gravada\n");
    }
}

// Sends the confirmation built in its buffer on the open connection.
ConfirmationFate sendBuiltConfirmation()
{
    const int count = exchange(confirmation, kConfirmationSize, confirmationAnswer, responseTimeout());
    if (count <= 0) {
        return ConfirmationFate::Unanswered;
    }
    return count > kResultOffset && checkResponse(confirmation, confirmationAnswer) == 0
               ? ConfirmationFate::Taken
               : ConfirmationFate::NotTaken;
}

}  // namespace

namespace host_wire {

bool recordSale(const JournalSale &sale, uint32_t sequenceNumber)
{
    JournalSale recorded = sale;
    recorded.sequence = sequenceNumber;
    recorded.terminal = terminalCode();
    const uint8_t status = journalRecordSale(recorded);
    if (status == 0) {
        return true;
    }
    if (status == kJournalNoRoom) {
        // The host is owed all the journal can hold: this sale's outcome
        // would have no place.
        showMessage("CONFIRMACOES", "PENDENTES", 2000);
        return false;
    }
    journalEndSale();
    showJournalNotWritten();
    return false;
}

ConfirmationFate resendOwed()
{
    while (journalOwedCount() != 0) {
        const OwedConfirmation owed = journalOwed(0);
        if (connectToHost() != 0) {
            return ConfirmationFate::Unanswered;
        }
        buildConfirmation(owed);
        const ConfirmationFate fate = sendBuiltConfirmation();
        hostClose();
        if (fate != ConfirmationFate::Taken) {
            return fate;
        }
        journalTaken(owed);
    }
    return ConfirmationFate::Taken;
}

}  // namespace host_wire

uint8_t sendConfirmation(uint8_t result, uint8_t confirmedType)
{
    const OwedConfirmation kept{confirmedType, result, sequenceNumber(), terminalCode()};
    buildConfirmation(kept);
    // A full start-up's confirmation is never owed: a full start-up that
    // did not get through is simply made again.
    const bool owed = confirmedType != kHostStartupFull;
    if (owed) {
        oweConfirmation(kept);
    }
    if (sendBuiltConfirmation() == ConfirmationFate::Taken) {
        if (owed) {
            journalTaken(kept);
        }
        return 0;
    }
    if (owed) {
        // A line that stays: the sale's own outcome on the display is
        // true as it stands, and the host is told again later.
        char line[80];
        std::snprintf(line, sizeof line, "\nConfirmacao pendente: tipo %u, sequencia %lu, resultado %u\n",
                      static_cast<unsigned>(confirmedType), static_cast<unsigned long>(kept.sequence),
                      static_cast<unsigned>(result));
        consolePrint(line);
    }
    return 1;
}

uint8_t resendConfirmation()
{
    return resendOwed() == ConfirmationFate::Taken ? 0 : 1;
}

uint8_t isConfirmationPending()
{
    return journalOwedCount() != 0 ? 1 : 0;
}

void clearConfirmationPending()
{
    journalForget();
}

SavedConfirmation savedConfirmation()
{
    return journalOwed(0);
}

uint8_t journalSaleStep(SalePhase phase, const uint8_t *detail, uint16_t length)
{
    if (journalSaleReaches(phase, detail, length) == 0) {
        return 0;
    }
    showJournalNotWritten();
    return 1;
}

uint8_t keepReceiptUntilPrinted(uint8_t checked, uint16_t offset)
{
    static_assert(kResponseCapacity <= kJournalDetailCapacity, "a whole receipt fits the journal");
    const JournalSale *sale = journalSaleInFlight();
    if (checked != 0 || sale == nullptr) {
        return checked;
    }
    const HostText receipt = responseText(offset, kResponseCapacity);
    if (journalSaleDone(sale->confirmedType, 0, reinterpret_cast<const uint8_t *>(receipt.text),
                        receipt.length) == 0) {
        return 0;
    }
    showJournalNotWritten();
    return kHostNoExchange;
}
