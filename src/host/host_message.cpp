// Host messages: the header, the response check, the sequence number, the
// confirmation and its resend, the common transaction frame, the start-up
// exchange with its data, and the periodic message.
//
// Every transaction is one connection: request, response, confirmation
// (type 10: confirmed type, result) on the same connection, close.
//
//   request        +--------+------+----------+----------+------------+
//                  | length | type | sequence | terminal | body ...   |
//                  +--------+------+----------+----------+------------+
//   response       | length | type | sequence | terminal | result ... |
//   confirmation   | 11     | 10   | sequence | terminal | type result|
//
// A confirmation is owed, in the journal, from before it is sent until the
// host answers it: one that gets no answer is resent, with its own sequence
// number, before anything else is sent to the host, and survives a restart.
#include "host/host_message.h"

#include "benefit/benefit_operations.h"
#include "host/benefit_transactions.h"
#include "host/host_results.h"
#include "host/host_text.h"
#include "host/tcp_link.h"
#include "host/transit_sale.h"
#include "library/bytes.h"
#include "library/console.h"
#include "reader/commands.h"
#include "reader/trace.h"
#include "state/settings.h"
#include "state/terminal_state.h"
#include "transit/recharge.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint16_t kLengthOffset = 0;
constexpr uint16_t kTypeOffset = 4;
constexpr uint16_t kSequenceOffset = 5;
constexpr uint16_t kTerminalOffset = 9;
constexpr uint16_t kResultOffset = 13;
// The length field counts the bytes after itself.
constexpr uint16_t kLengthFieldSize = 4;

constexpr uint16_t kConfirmationSize = 15;
constexpr uint16_t kStartupBodySize = 12;
// Where the next sequence number sits in a start-up response.
constexpr uint16_t kStartupSequenceOffset = kStartupDataOffset + 6;

const TerminalSettings *settings = nullptr;
uint32_t moduleSerial = 0;
uint32_t sequence = 0;

uint8_t request[kRequestBufferSize];
// The response of the transaction under way, and its terminator.
uint8_t response[kResponseCapacity + 1];
uint16_t received = 0;
// A confirmation and its answer have buffers of their own: the answer must
// not overwrite a response that its transaction has still to read.
uint8_t confirmation[kConfirmationSize];
uint8_t confirmationAnswer[kResponseCapacity + 1];

uint16_t responseTimeout()
{
    return settings != nullptr ? settings->hostTimeoutSeconds : 0;
}

uint8_t connectToHost()
{
    if (settings == nullptr) {
        return 1;
    }
    return hostConnect(settings->hostAddress1, settings->port1, settings->hostAddress2, settings->port2,
                       settings->hostTimeoutSeconds);
}

void showSending()
{
    showLine(1, 0, "Enviando");
    showLine(2, 0, "Transacao");
}

// Type, sequence and terminal code; the length is the caller's.
// The terminal code in force: the one every new message goes under.
uint32_t terminalCode()
{
    return settings != nullptr ? settings->terminalCode : 0;
}

void writeHeaderFields(uint8_t *message, uint8_t type, uint32_t sequenceNumber)
{
    message[kTypeOffset] = type;
    putU32(message + kSequenceOffset, sequenceNumber);
    putU32(message + kTerminalOffset, terminalCode());
}

void writeHeader(uint8_t *message, uint8_t type, uint32_t sequenceNumber, uint16_t bodyLength)
{
    putU32(message + kLengthOffset, static_cast<uint32_t>(kHostHeaderSize - kLengthFieldSize + bodyLength));
    writeHeaderFields(message, type, sequenceNumber);
}

// ---- trace ------------------------------------------------------------

struct Secret {
    uint16_t offset;  // in the body
    uint16_t length;
};

// The password fields of an operator body, by its operation (byte 0).
struct OperatorSecrets {
    uint8_t operation;
    Secret secrets[2];
};

constexpr uint16_t kFieldLength = 6;
constexpr OperatorSecrets kOperatorSecrets[] = {
    {1, {{15, kFieldLength}, {0, 0}}},              // login: password
    {2, {{0, 0}, {0, 0}}},                          // logout
    {3, {{3, kFieldLength}, {15, kFieldLength}}},   // register: master, new password
    {4, {{15, kFieldLength}, {23, kFieldLength}}},  // change: current, new password
    {5, {{3, kFieldLength}, {0, 0}}},               // cancel: master
    {6, {{3, kFieldLength}, {21, kFieldLength}}},   // unlock: master, new password
};
constexpr Secret kReportSecret = {9, kFieldLength};  // the master password

bool inside(const Secret &secret, uint16_t bodyIndex)
{
    return secret.length > 0 && bodyIndex >= secret.offset && bodyIndex < secret.offset + secret.length;
}

// The access code's digits in a user entry of a log upload: they stay on
// the wire, where the host may rely on them, but not in the trace.
bool isAccessCodeOfLogEntry(const uint8_t *message, uint16_t bodyIndex)
{
    if (bodyIndex < kLogPayloadHeader) {
        return false;
    }
    const uint16_t entryStart = static_cast<uint16_t>(
        bodyIndex - (bodyIndex - kLogPayloadHeader) % kLogEntrySize);  // at or before bodyIndex
    const uint16_t inEntry = static_cast<uint16_t>(bodyIndex - entryStart);
    return message[kHostHeaderSize + entryStart] != kMasterLogEntryMark &&
           inEntry >= kUserLogEntryAccessCodeAt &&
           inEntry < kUserLogEntryAccessCodeAt + kUserLogEntryAccessCodeLength;
}

// True for a byte of a request that must not reach the trace: the
// passwords of the operator and report bodies, the access code's digits of
// a log upload. An operator body of an operation this terminal does not
// send is masked whole.
bool isRequestSecret(const uint8_t *message, uint16_t length, uint16_t index)
{
    if (index < kHostHeaderSize || length <= kHostHeaderSize) {
        return false;
    }
    const uint16_t bodyIndex = static_cast<uint16_t>(index - kHostHeaderSize);
    switch (message[kTypeOffset]) {
    case kHostOperatorTransaction: {
        const uint8_t operation = message[kHostHeaderSize];
        for (const OperatorSecrets &entry : kOperatorSecrets) {
            if (entry.operation == operation) {
                return inside(entry.secrets[0], bodyIndex) || inside(entry.secrets[1], bodyIndex);
            }
        }
        return bodyIndex > 0;
    }
    case kHostReportQuery:
        return inside(kReportSecret, bodyIndex);
    case kHostLogUpload:
        return isAccessCodeOfLogEntry(message, bodyIndex);
    default:
        return false;
    }
}

// The keys that answers carry, by offset in the answer: the purse key of
// the recharge data (transit sale) and the load answer's 16-byte field
// (benefit load).
constexpr Secret kRechargeKeySecret = {kTransitRechargeDataOffset + kRechargePurseKeyOffset, kCardKeyLength};
constexpr Secret kLoadKeySecret = {kBenefitLoadKeyFieldOffset, kBenefitLoadKeyFieldSize};

bool isKeyOfAnswerTo(uint8_t type, uint16_t index)
{
    switch (type) {
    case kHostTransitRecharge:
        return inside(kRechargeKeySecret, index);
    case kHostBenefitTransaction:
        return inside(kLoadKeySecret, index);
    default:
        return false;
    }
}

// True for a byte of an answer that must not reach the trace: a key, where
// the answer to the request's type carries one, or where the type the
// answer names would (an answer of another type is not used, and its bytes
// may be a key all the same).
bool isAnswerSecret(uint8_t requestType, const uint8_t *answer, uint16_t length, uint16_t index)
{
    return isKeyOfAnswerTo(requestType, index) ||
           (length > kTypeOffset && isKeyOfAnswerTo(answer[kTypeOffset], index));
}

// What of a message the trace hides: a request's passwords, an answer's keys.
enum class TraceMasking : uint8_t { None, Request, AnswerTo };

// "HTX" for a message sent, "HRX" for one received, then its bytes in hex;
// wiped once traced.
char traceText[8 + 3 * kRequestBufferSize + 1];

void traceMessage(const char *direction, const uint8_t *message, uint16_t length, TraceMasking masking,
                  uint8_t requestType = 0)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    size_t at = static_cast<size_t>(std::snprintf(traceText, sizeof traceText, "%s", direction));
    for (uint16_t index = 0; index < length && at + 4 < sizeof traceText; ++index) {
        const bool hidden =
            (masking == TraceMasking::Request && isRequestSecret(message, length, index)) ||
            (masking == TraceMasking::AnswerTo && isAnswerSecret(requestType, message, length, index));
        traceText[at++] = ' ';
        traceText[at++] = hidden ? '*' : kHex[message[index] >> 4];
        traceText[at++] = hidden ? '*' : kHex[message[index] & 0x0F];
    }
    if (length == 0) {
        std::snprintf(traceText + at, sizeof traceText - at, " [none]");
    } else {
        traceText[at] = '\0';
    }
    traceLine(traceText);
    wipeBytes(traceText, sizeof traceText);
}

// hostExchange with both messages traced. The answer is cleared first, so
// what was not received reads as zero.
int exchange(const uint8_t *message, uint16_t length, uint8_t *answer, uint16_t timeoutSeconds)
{
    traceMessage("HTX", message, length, TraceMasking::Request);
    std::memset(answer, 0, kResponseCapacity + 1);
    const int count = hostExchange(message, length, answer, kResponseCapacity, timeoutSeconds);
    traceMessage("HRX", answer, count > 0 ? static_cast<uint16_t>(count) : 0, TraceMasking::AnswerTo,
                 message[kTypeOffset]);
    return count;
}

// The types whose request carries an operator's or the master password: the
// request buffer is wiped once such a transaction is over.
bool requestCarriesPasswords(uint8_t type)
{
    return type == kHostOperatorTransaction || type == kHostReportQuery;
}

// ---- start-up data ------------------------------------------------------
//
// The answer to the start-up exchange, from response offset 18, read in
// this order (binary values, multi-byte ones little-endian unless said):
//
//   offset  width   field
//    0      1       day                   the clock: each of these six is
//    1      1       month                 stored as BCD
//    2      1       year + 100
//    3      1       hour
//    4      1       minute
//    5      1       second
//    6      4       next sequence number  (taken by hostStartupExchange)
//   10      4       host reference, most significant byte first
//   14      1       card selection; 0 stands for the open menu (100)
//   15      1       schedule count n, at most 6
//   16      4 x n   schedule items: job code, hour, minute, second
//   ..      1       benefit record count m, at most 8
//   ..      12 x m  benefit records, skipped
//   ..      1       menu entry count k, 1 to 30
//   ..      per entry: node id (1), name length L (1, under 20), name (L),
//                   selection code (1), parent id (1)
//
// The schedule's six slots by job code: 2 (refresh) slot 0, 30 slot 2,
// 1 (initialise) slot 3, 17 slot 4; code 7 is the periodic interval, kept
// beside the table. No code fills slots 1 and 5: they are spare, emptied
// (key 0, never due) with the rest whenever a schedule is taken.

// Reads the start-up data front to back; a read past their end sets the
// overrun flag and gives zeros, never a byte from beyond them.
struct ByteCursor {
    const uint8_t *data;
    uint16_t length;
    uint16_t at;
    bool overrun;

    bool has(uint16_t count) const
    {
        return !overrun && length - at >= count;
    }

    uint8_t take()
    {
        if (!has(1)) {
            overrun = true;
            return 0;
        }
        return data[at++];
    }

    const uint8_t *takeRun(uint16_t count)
    {
        if (!has(count)) {
            overrun = true;
            return nullptr;
        }
        const uint8_t *run = data + at;
        at = static_cast<uint16_t>(at + count);
        return run;
    }
};

constexpr uint8_t kMaxScheduleItems = 6;
constexpr uint8_t kMaxBenefitRecords = 8;
constexpr uint16_t kBenefitRecordSize = 12;
constexpr uint8_t kPeriodicCode = 7;
constexpr uint8_t kMenuNameField = sizeof(MenuEntry::name);
constexpr uint8_t kNotRunYet = 255;

// The schedule slot of a job code, or -1 for the periodic job and for an
// unknown code (told apart by the caller).
int scheduleSlotFor(uint8_t code)
{
    switch (code) {
    case 2:
        return 0;
    case 30:
        return 2;
    case 1:
        return 3;
    case 17:
        return 4;
    default:
        return -1;
    }
}

uint32_t secondOfDay(uint8_t hour, uint8_t minute, uint8_t second)
{
    return hour * 3600u + minute * 60u + second;
}

// Clock, sequence (skipped), host reference and card selection.
void readClockAndSelection(ByteCursor &cursor)
{
    TerminalState &state = terminalState();
    const uint8_t day = cursor.take();
    const uint8_t month = cursor.take();
    const uint8_t year = cursor.take();  // year + 100
    const uint8_t hour = cursor.take();
    const uint8_t minute = cursor.take();
    const uint8_t second = cursor.take();
    cursor.takeRun(4);  // the next sequence number, taken by the exchange
    const uint8_t *reference = cursor.takeRun(4);
    const uint8_t selection = cursor.take();
    if (cursor.overrun) {
        return;
    }
    ClockRecord &clock = state.clock;
    clock.day = toBcd(day);
    clock.month = toBcd(month);
    clock.year = toBcd(static_cast<uint8_t>(year - 100));
    clock.hour = toBcd(hour);
    clock.minute = toBcd(minute);
    clock.second = toBcd(second);
    refreshDisplay();
    state.periodicLastRunSecond = clockSecondOfDay(clock);

    uint8_t bigEndian[4];
    std::memcpy(bigEndian, reference, 4);
    reverseBytes(bigEndian, 4);
    state.hostReference = getU32(bigEndian);
    state.cardSelection = selection == 0 ? kSelectionOpenMenu : selection;
}

uint8_t readSchedule(ByteCursor &cursor)
{
    TerminalState &state = terminalState();
    const uint8_t count = cursor.take();
    if (cursor.overrun) {
        return kProtocolMessageInvalid;
    }
    if (count > kMaxScheduleItems) {
        return kProtocolScheduleInvalid;
    }
    std::array<ScheduleEntry, kScheduleSlots> schedule = state.scheduleTable;
    for (ScheduleEntry &entry : schedule) {
        entry.selectionCode = 0;
        entry.dueSecond = 0;
    }
    uint32_t periodic = state.periodicIntervalSeconds;
    const uint8_t today = static_cast<uint8_t>(state.clock.day);
    for (uint8_t item = 0; item < count; ++item) {
        const uint8_t *fields = cursor.takeRun(4);
        if (fields == nullptr) {
            return kProtocolMessageInvalid;
        }
        const uint8_t code = fields[0];
        const uint32_t due = secondOfDay(fields[1], fields[2], fields[3]);
        if (code == kPeriodicCode) {
            periodic = due;
            continue;
        }
        const int slot = scheduleSlotFor(code);
        if (slot < 0) {
            return kProtocolScheduleInvalid;
        }
        ScheduleEntry &entry = schedule[static_cast<size_t>(slot)];
        entry.selectionCode = code;
        entry.dueSecond = due;
        if (due != state.scheduleTable[static_cast<size_t>(slot)].dueSecond) {
            // A moved job runs at its new time; initialise, refresh and 30
            // wait for the next day.
            entry.lastRunDay = (code == 1 || code == 2 || code == 30) ? today : kNotRunYet;
        }
    }
    state.scheduleTable = schedule;
    state.periodicIntervalSeconds = periodic;
    return 0;
}

uint8_t skipBenefitRecords(ByteCursor &cursor)
{
    const uint8_t count = cursor.take();
    if (cursor.overrun) {
        return kProtocolMessageInvalid;
    }
    if (count > kMaxBenefitRecords) {
        return kProtocolTooManyBenefits;
    }
    return cursor.takeRun(static_cast<uint16_t>(count * kBenefitRecordSize)) != nullptr
               ? 0
               : kProtocolMessageInvalid;
}

uint8_t readMenu(ByteCursor &cursor)
{
    const uint8_t count = cursor.take();
    if (cursor.overrun) {
        return kProtocolMessageInvalid;
    }
    if (count == 0 || count > kMaxMenuEntriesFromHost) {
        return kProtocolMenuCountInvalid;
    }
    std::array<MenuEntry, kMenuCapacity> menu{};
    uint8_t fault = 0;
    for (uint8_t index = 0; index < count; ++index) {
        MenuEntry &entry = menu[index];
        entry.nodeId = cursor.take();
        const uint8_t nameLength = cursor.take();
        const uint8_t *name = cursor.takeRun(nameLength);
        entry.selectionCode = cursor.take();
        entry.parentId = cursor.take();
        if (cursor.overrun) {
            return kProtocolMessageInvalid;
        }
        uint8_t kept = nameLength;
        if (nameLength >= kMenuNameField) {
            fault = kProtocolMenuNameTooLong;
            kept = kMenuNameField - 1;
        }
        storeHostName(entry.name, sizeof entry.name, name, kept);
    }
    TerminalState &state = terminalState();
    state.menuTable = menu;  // the whole table, by its own size
    state.menuCount = count;
    return fault;
}

}  // namespace

void attachHostSettings(const TerminalSettings *terminalSettings, uint32_t serial)
{
    settings = terminalSettings;
    moduleSerial = serial;
    sequence = 0;
}

uint32_t sequenceNumber()
{
    return sequence;
}

uint8_t *requestBuffer()
{
    return request;
}

const uint8_t *responseBuffer()
{
    return response;
}

uint16_t hostResponseLength()
{
    return received;
}

void wipeHostResponse()
{
    wipeBytes(response, sizeof response);
    received = 0;
}

void buildHeader(uint8_t type)
{
    writeHeaderFields(request, type, sequence);
}

uint8_t checkResponse(const uint8_t *sent, const uint8_t *answer)
{
    if (answer[kResultOffset] != 0) {
        return answer[kResultOffset];
    }
    if (answer[kTypeOffset] != sent[kTypeOffset]) {
        return kHostWrongType;
    }
    if (getU32(answer + kSequenceOffset) != getU32(sent + kSequenceOffset) &&
        sent[kTypeOffset] != kHostStartupFull) {
        return kHostWrongSequence;
    }
    if (getU32(answer + kTerminalOffset) != getU32(sent + kTerminalOffset)) {
        return kHostWrongTerminal;
    }
    return 0;
}

namespace {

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

// The sale into the journal with the sequence number it goes with; false
// (said to the operator) when the journal cannot keep it: the request is
// then not sent.
bool recordSale(const JournalSale &sale)
{
    JournalSale recorded = sale;
    recorded.sequence = sequence;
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

// The check of what was received: a response that stops before its result
// byte accepts nothing, though the zeros past its end would read as 0.
uint8_t checkReceivedResponse()
{
    return received <= kResultOffset ? kProtocolMessageInvalid : checkResponse(request, response);
}

// What came of a confirmation sent. Taken only by an answer long enough
// to hold its result, of type 10, with the sequence number and terminal
// code of the confirmation sent (its own header, as built), and result 0.
// Anything else leaves it owed: an answer that refuses it or does not
// match it (NotTaken), or no answer at all: no connection, silence, a
// connection closed before the answer (Unanswered).
enum class ConfirmationFate : uint8_t { Taken, NotTaken, Unanswered };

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

// Offers the owed confirmations, oldest first, each on a connection of its
// own; stops at the first one not taken, which stays owed with those after
// it, in their order.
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

}  // namespace

uint8_t sendConfirmation(uint8_t result, uint8_t confirmedType)
{
    const OwedConfirmation kept{confirmedType, result, sequence, terminalCode()};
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

namespace {

uint8_t runTransactionFrame(const HostTransaction &transaction)
{
    // Nothing of an earlier response stays behind a transaction that ends
    // before its exchange (a confirmation still owed, no connection).
    received = 0;
    response[0] = 0;
    if (isConfirmationPending() != 0 && resendConfirmation() != 0) {
        return kHostNoExchange;
    }
    if (transaction.bodyLength > kRequestBufferSize - kHostHeaderSize || connectToHost() != 0) {
        return kHostNoExchange;
    }
    if (!transaction.keepSequence) {
        ++sequence;
    }
    if (transaction.sale != nullptr && !recordSale(*transaction.sale)) {
        hostClose();
        return kHostNoExchange;
    }
    std::memset(request, 0, sizeof request);
    writeHeader(request, transaction.type, sequence, transaction.bodyLength);
    if (transaction.bodyLength > 0) {
        std::memcpy(request + kHostHeaderSize, transaction.body, transaction.bodyLength);
    }
    if (transaction.sendingFirst != nullptr && transaction.sendingSecond != nullptr) {
        showLine(1, 0, transaction.sendingFirst);
        showLine(2, 0, transaction.sendingSecond);
    } else {
        showSending();
    }

    const uint16_t requestLength = static_cast<uint16_t>(kHostHeaderSize + transaction.bodyLength);
    const uint16_t timeout = transaction.timeoutSeconds != 0 ? transaction.timeoutSeconds : responseTimeout();
    const int count = exchange(request, requestLength, response, timeout);
    received = count > 0 ? static_cast<uint16_t>(count) : 0;

    const uint8_t confirmedType =
        transaction.confirmedType != 0 ? transaction.confirmedType : transaction.type;
    if (received == 0) {
        sendConfirmation(kHostNoExchange, confirmedType);
        if (transaction.afterConfirmation != nullptr) {
            transaction.afterConfirmation(transaction.context, kHostNoExchange);
        }
        hostClose();
        return kHostNoExchange;
    }
    const uint8_t checked = checkReceivedResponse();
    const uint8_t result =
        transaction.onResponse != nullptr ? transaction.onResponse(transaction.context, checked) : checked;
    sendConfirmation(result, confirmedType);
    if (transaction.afterConfirmation != nullptr) {
        transaction.afterConfirmation(transaction.context, result);
    }
    hostClose();
    // Shown once the connection is closed: the host is not kept waiting while
    // the operator reads.
    if (transaction.display == ResultDisplay::Always ||
        (transaction.display == ResultDisplay::WhenNotZero && checked != 0)) {
        showHostResult(checked);
    }
    return result;
}

}  // namespace

uint8_t runHostTransaction(const HostTransaction &transaction)
{
    const uint8_t result = runTransactionFrame(transaction);
    if (requestCarriesPasswords(transaction.type)) {
        wipeBytes(request, sizeof request);
    }
    return result;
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

HostText responseText(uint16_t offset, uint16_t maxLength)
{
    const char *text = reinterpret_cast<const char *>(response + (offset < received ? offset : received));
    if (offset >= received) {
        return {text, 0};
    }
    uint16_t length = 0;
    const uint16_t available = static_cast<uint16_t>(received - offset);
    while (length < available && length < maxLength && text[length] != '\0') {
        ++length;
    }
    return {text, length};
}

uint8_t readStartupData(const uint8_t *data, uint16_t length)
{
    ByteCursor cursor{data, length, 0, false};
    readClockAndSelection(cursor);
    if (cursor.overrun) {
        return kProtocolMessageInvalid;
    }
    uint8_t fault = readSchedule(cursor);
    if (fault == 0) {
        fault = skipBenefitRecords(cursor);
    }
    if (fault == 0) {
        fault = readMenu(cursor);
    }
    return fault;
}

uint8_t parseStartupData(const uint8_t *data, uint16_t length)
{
    const uint8_t fault = readStartupData(data, length);
    if (fault != 0) {
        showProtocolError(fault);
    }
    return fault;
}

uint8_t hostStartupExchange(bool full)
{
    // What the host is owed goes first, and is never dropped: a start-up
    // whose resend the host does not answer does not start; one the host
    // answers without taking it stays owed (offered again at the idle
    // passes and before each transaction), and the start-up goes on.
    received = 0;
    if ((isConfirmationPending() != 0 && resendOwed() == ConfirmationFate::Unanswered) ||
        connectToHost() != 0) {
        showMessage("Erro na", "Rede", 2000);
        return kHostNoExchange;
    }
    const uint8_t type = full ? kHostStartupFull : kHostStartupRefresh;
    std::memset(request, 0, sizeof request);
    writeHeader(request, type, sequence, kStartupBodySize);
    // signonDataTX: a 32-bit 0, then the 16-bit values 0, 0, 12 and 1.
    putU16(request + kHostHeaderSize + 8, 12);
    putU16(request + kHostHeaderSize + 10, 1);
    showSending();
    const int count = exchange(request, kHostHeaderSize + kStartupBodySize, response, responseTimeout());
    received = count > 0 ? static_cast<uint16_t>(count) : 0;

    if (received == 0) {
        sendConfirmation(kHostNoExchange, type);
        hostClose();
        showMessage("Erro no Envio", "dos dados !!", 2000);
        return kHostNoExchange;
    }
    const uint8_t result = checkReceivedResponse();
    // The host's next sequence number, from an answer taken as this
    // terminal's start-up data only: one refused (another terminal's, another
    // type, the host's refusal) numbers nothing.
    if (result == 0 && received >= kStartupSequenceOffset + 4) {
        sequence = getU32(response + kStartupSequenceOffset);
    }
    uint8_t fault = 0;
    if (result == 0) {
        fault = readStartupData(
            response + kStartupDataOffset,
            received > kStartupDataOffset ? static_cast<uint16_t>(received - kStartupDataOffset) : 0);
    }
    sendConfirmation(result, type);
    hostClose();
    showHostResult(result);
    if (fault != 0) {
        showProtocolError(fault);
    }
    return result;
}

uint8_t sendPeriodicPing()
{
    if (connectToHost() != 0) {
        return 1;
    }
    uint8_t ping[kHostHeaderSize] = {};
    writeHeader(ping, kHostPeriodicPing, sequence, 0);
    traceMessage("HTX", ping, sizeof ping, TraceMasking::None);
    const int sent = hostSend(ping, sizeof ping);
    hostClose();
    return sent > 0 ? 0 : 1;
}
