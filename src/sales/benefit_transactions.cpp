// The benefit cards' host transactions, each on the common frame.
//
// Load request (type 25), body from offset 13, low byte first:
//
//   13 card number (4) | 17 holder value (2) | 19 balance (4) | 23 card serial (8)
//   31 load reference (2) | 33 zero (4)                               37 bytes in all
//
// Load answer: 13 result | 14 reference (2) | 16 amount (4) | 20 a 16-byte field,
// the 22 bytes from 14 handed whole to applyHostLoad.
//
// Log upload (type 4), body = one payload block: block counter (2), blocks
// (2), entries (2), then 50 bytes per entry. Confirmed with type 25. A master
// card's log goes block after block, each on a connection of its own and all
// on one sequence number; the host's answer to the last block carries the
// receipt text at offset 55.
#include "sales/benefit_transactions.h"

#include "benefit/benefit_operations.h"
#include "host/host_message.h"
#include "host/host_results.h"
#include "sales/transactions.h"
#include "library/bytes.h"
#include "library/console.h"
#include "reader/card_session.h"
#include "state/journal.h"

// The trace reads the upload body the benefit layer builds.
static_assert(kLogUploadHeaderSize == kLogPayloadHeader && kLogUploadEntrySize == kLogEntrySize &&
              kLogUploadMasterMark == kMasterLogEntryMark &&
              kLogUploadAccessCodeAt == kUserLogEntryAccessCodeAt &&
              kLogUploadAccessCodeLength == kUserLogEntryAccessCodeLength);

namespace {

constexpr uint16_t kLoadBodySize = 24;
constexpr uint16_t kLoadAnswerOffset = kBenefitLoadAnswerOffset;
constexpr uint16_t kMasterReceiptOffset = 55;
constexpr uint16_t kSerialSize = 8;
constexpr uint16_t kMessagePause = 2000;
static_assert(kLogPayloadCapacity <= kRequestBufferSize - kHostHeaderSize);
static_assert(kLoadOutcomeUnknown == kOutcomeUnknown);

// ---- load ------------------------------------------------------------------

// The card, given a response's check, while the host waits for the
// confirmation: loaded only from an accepted answer that holds the whole
// load answer (*answerShort when it does not), and only once the journal
// holds what the card held before (benefitLoadDetail): referenceBefore,
// the open card's load reference as the request carries it. The reader is
// left idle after any response.
uint8_t loadCardFromAnswer(uint8_t checkResult, uint16_t referenceBefore, bool *answerShort)
{
    ReaderSession session;
    session.endIn(kReaderStateIdle);
    uint8_t result = checkResult;
    if (checkResult == 0) {
        if (hostResponseLength() < kLoadAnswerOffset + kHostLoadAnswerSize) {
            *answerShort = true;
            result = kProtocolMessageInvalid;
        } else {
            const uint8_t *answer = responseBuffer() + kLoadAnswerOffset;
            uint8_t detail[kBenefitLoadDetailSize];
            benefitLoadDetail(answer, cardBeforeGrant(getU16(answer), getU32(answer + 2)), referenceBefore,
                              userCardImages().lastLog, detail);
            result = journalSaleStep(SalePhase::CardWrite, detail, sizeof detail) != 0
                         ? kHostNoExchange
                         : applyHostLoad(responseBuffer() + kLoadAnswerOffset, kHostLoadAnswerSize);
            if (result == kLoadOutcomeUnknown) {
                showOutcomeUnknown();
            }
        }
    }
    return result;
}

// ---- uploads ---------------------------------------------------------------

uint8_t payload[kLogPayloadCapacity];

// A card's sale in the journal: the card by its serial.
JournalSale cardSale(uint8_t type, uint8_t confirmedType, uint8_t unfinishedResult, const uint8_t *serial)
{
    JournalSale sale;
    sale.type = type;
    sale.confirmedType = confirmedType;
    sale.unfinishedResult = unfinishedResult;
    copyBytes(sale.cardSerial, serial, kSerialSize);
    return sale;
}

// The master upload's state across its blocks, handed to each block's hooks.
struct MasterUpload {
    uint16_t blocksSent = 0;
    bool allSent = false;
    bool failureTold = false;
};

// An accepted block: the card is asked whether it was the last, which also
// resets the master card's counters once every block is with the host.
uint8_t checkMasterBlock(void *context, uint8_t checkResult)
{
    MasterUpload &upload = *static_cast<MasterUpload *>(context);
    if (checkResult == 0) {
        // The reset is the upload's card write, which nothing undoes: the
        // journal says it is under way first, or the counters stay as they
        // are and the upload fails (the card keeps its log).
        if (upload.blocksSent >= getU16(payload + 2) &&
            journalSaleStep(SalePhase::CardWrite, nullptr, 0) != 0) {
            return kHostNoExchange;
        }
        upload.allSent = masterLogDone(upload.blocksSent) == 0;
        // The counters are reset: this block's confirmation is the upload's
        // outcome, and ends it in the same write.
        if (upload.allSent) {
            journalSaleDone(kHostBenefitTransaction, 0, nullptr, 0);
        }
    }
    return checkResult;
}

// A failed block ends the upload: the host hears it on the same connection.
void tellUploadFailed(void *context, uint8_t result)
{
    if (result != 0) {
        sendConfirmation(kUploadFailed, kHostLogUpload);
        static_cast<MasterUpload *>(context)->failureTold = true;
    }
}

void showUploadFailed(ReaderSession &session)
{
    showMessage("ERRO AO ENVIAR", "LOGS", kMessagePause);
    session.enter(kReaderStateIdle);
    showLine(2, 0, "Retire o Cartao");
}

void finishMasterUpload(ReaderSession &session)
{
    showMessage("LOG ENVIADO", "COM SUCESSO", kMessagePause);
    session.enter(kReaderStateIdle);
    showLine(2, 0, "Retire o Cartao");
    const HostText receipt = responseText(kMasterReceiptOffset, kResponseCapacity);
    printText("\n");
    printHostText(receipt.text, receipt.length);
    printText("\n\n\n\n");
    showHostResult(0);
}

// The owed confirmation goes first, so that nothing is collected from the
// card (nor built) for an upload that cannot start.
bool owedConfirmationCleared()
{
    return isConfirmationPending() == 0 || resendConfirmation() == 0;
}

}  // namespace

uint8_t requestBenefitLoad(uint32_t cardNumber, uint16_t holderValue, uint32_t balance,
                           const uint8_t *cardSerial, uint16_t reference)
{
    if (cardSerial == nullptr) {
        return kHostNoExchange;
    }
    uint8_t body[kLoadBodySize] = {};
    putU32(body + 0, cardNumber);
    putU16(body + 4, holderValue);
    putU32(body + 6, balance);
    copyBytes(body + 10, cardSerial, kSerialSize);
    putU16(body + 18, reference);

    // The journal, then the request: the frame records the sale before the
    // request goes out. The host's refusals are shown by the frame; the
    // card's codes only by the load's own table (applyHostLoad), since the
    // same numbers mean other things in the host's.
    const JournalSale sale =
        cardSale(kHostBenefitTransaction, kHostBenefitTransaction, kHostNoExchange, cardSerial);
    const HostTransaction transaction{.type = kHostBenefitTransaction,
                                      .body = body,
                                      .bodyLength = sizeof body,
                                      .display = ResultDisplay::WhenNotZero,
                                      .sale = &sale};
    const HostResponse answer = beginHostTransaction(transaction);
    // The card.
    uint8_t result = answer.checked;
    bool answerShort = false;
    if (answer.received) {
        result = loadCardFromAnswer(answer.checked, reference, &answerShort);
    }
    // The confirmation, with the card's outcome.
    result = endHostTransaction(transaction, answer, result);
    if (answerShort) {
        showProtocolError(kProtocolMessageInvalid);
    } else if (result == 0) {
        showHostResult(0);
    }
    // The answer's 16-byte field is card key material.
    wipeHostResponse();
    return result;
}

UserLogUpload uploadUserLog()
{
    showLine(2, 0, "Aguarde...");
    if (!owedConfirmationCleared()) {
        return {UserLogOutcome::NotSent, kHostNoExchange};
    }
    wipeBytes(payload, sizeof payload);
    uint16_t length = 0;
    uint16_t next = 1;
    uint16_t blocks = 0;
    const uint8_t collected = collectUserLog(payload, length, next, blocks);
    if (collected == kLogNothing) {
        return {UserLogOutcome::NothingToSend, 0};
    }
    if (collected != 0) {
        return {UserLogOutcome::NotSent, collected};
    }
    if (length <= kLogPayloadHeader || length > sizeof payload) {
        return {UserLogOutcome::NotSent, kProtocolMessageInvalid};
    }
    // The log's block is the sale: confirmed with type 25.
    const JournalSale sale =
        cardSale(kHostLogUpload, kHostBenefitTransaction, kHostNoExchange, userCardImages().serial);
    const uint8_t result = runHostTransaction({.type = kHostLogUpload,
                                               .body = payload,
                                               .bodyLength = length,
                                               .confirmedType = kHostBenefitTransaction,
                                               .sale = &sale});
    showLine(2, 0, "Aguarde...");
    if (result != 0) {
        return {UserLogOutcome::NotSent, result};
    }
    return {UserLogOutcome::Sent, 0};
}

uint8_t uploadMasterLog()
{
    clearScreen();
    showLine(2, 0, "Aguarde...");
    ReaderSession session;
    MasterUpload upload;
    uint16_t next = 1;
    bool exchanged = false;
    uint8_t result = 0;
    for (;;) {
        if (!owedConfirmationCleared()) {
            result = kHostNoExchange;
            break;
        }
        wipeBytes(payload, sizeof payload);
        uint16_t length = 0;
        const uint8_t collected = collectMasterLog(payload, length, next, upload.blocksSent);
        if (length > sizeof payload) {
            result = kProtocolMessageInvalid;
            break;
        }
        if (collected != 0 || length <= kLogPayloadHeader) {
            // Nothing to send at the start is an empty master card (the
            // collection told the operator); nothing left before the card
            // said every block was sent is an upload that did not finish;
            // a block the card could not read is not sent.
            if (exchanged) {
                result = collected != 0 ? collected : kLogNothing;
            } else {
                result = collected == kLogNothing ? 0 : collected;
            }
            break;
        }
        // The whole upload is one sale, from its first block on: it ends
        // with the card's reset, or with the failure told (type 4).
        const JournalSale sale = cardSale(kHostLogUpload, kHostLogUpload, kUploadFailed, samImages().serial);
        const bool firstBlock = !exchanged;
        exchanged = true;
        result = runHostTransaction({.type = kHostLogUpload,
                                     .body = payload,
                                     .bodyLength = length,
                                     .confirmedType = kHostBenefitTransaction,
                                     .context = &upload,
                                     .onResponse = checkMasterBlock,
                                     .keepSequence = !firstBlock,
                                     .afterConfirmation = tellUploadFailed,
                                     .sale = firstBlock ? &sale : nullptr});
        if (result != 0) {
            break;
        }
        if (upload.allSent) {
            finishMasterUpload(session);
            return 0;
        }
    }
    if (result != 0 && exchanged) {
        showUploadFailed(session);
        // A failure with no connection open (the owed confirmation, the
        // card, the link) stays owed to the host instead.
        if (!upload.failureTold) {
            sendConfirmation(kUploadFailed, kHostLogUpload);
        }
    }
    return result;
}

void benefitLoadDetail(const uint8_t *answer, const CardBeforeGrant &before, uint16_t reference,
                       const uint8_t *lastLog, uint8_t *detail)
{
    fillBytes(detail, 0, kBenefitLoadDetailSize);
    copyBytes(detail, answer, 6);  // the granted reference and amount
    putU32(detail + 6, before.balance);
    putU16(detail + 10, reference);
    copyBytes(detail + 12, lastLog, kBenefitLoadDetailWithoutLogged - 12);
    detail[kBenefitLoadDetailWithoutLogged] = before.logged ? 1 : 0;
}
