// Host messages: the header, the response check, the sequence number, the
// common transaction frame, the start-up exchange and the periodic message.
// What the trace hides is message_trace.cpp's, the reading of the start-up
// data startup_data.cpp's, the confirmations and the journal
// confirmations.cpp's.
//
// Every transaction is one connection: request, response, confirmation
// (type 10: confirmed type, result) on the same connection, close.
//
//   request        +--------+------+----------+----------+------------+
//                  | length | type | sequence | terminal | body ...   |
//                  +--------+------+----------+----------+------------+
//   response       | length | type | sequence | terminal | result ... |
//   confirmation   | 11     | 10   | sequence | terminal | type result|

#include "host/host_message.h"

#include <cstdio>
#include <cstring>

#include "host/host_results.h"
#include "host/host_wire.h"
#include "host/tcp_link.h"
#include "library/bytes.h"
#include "library/console.h"
#include "state/journal.h"
#include "state/settings.h"

using namespace host_wire;

namespace {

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

void showSending()
{
    showLine(1, 0, "Enviando");
    showLine(2, 0, "Transacao");
}

// Type, sequence and terminal code; the length is the caller's.
void writeHeaderFields(uint8_t *message, uint8_t type, uint32_t sequenceNumber)
{
    message[kTypeOffset] = type;
    putU32(message + kSequenceOffset, sequenceNumber);
    putU32(message + kTerminalOffset, terminalCode());
}

// The check of what was received: a response that stops before its result
// byte accepts nothing, though the zeros past its end would read as 0.
uint8_t checkReceivedResponse()
{
    return received <= kResultOffset ? kProtocolMessageInvalid : checkResponse(request, response);
}

}  // namespace

namespace host_wire {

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

uint32_t terminalCode()
{
    return settings != nullptr ? settings->terminalCode : 0;
}

void writeHeader(uint8_t *message, uint8_t type, uint32_t sequenceNumber, uint16_t bodyLength)
{
    putU32(message + kLengthOffset, static_cast<uint32_t>(kHostHeaderSize - kLengthFieldSize + bodyLength));
    writeHeaderFields(message, type, sequenceNumber);
}

}  // namespace host_wire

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

HostResponse beginHostTransaction(const HostTransaction &transaction)
{
    constexpr HostResponse kNotSent = {.sent = false, .received = false, .checked = kHostNoExchange};
    // Nothing of an earlier response stays behind a transaction that ends
    // before its exchange (a confirmation still owed, no connection).
    received = 0;
    response[0] = 0;
    if (isConfirmationPending() != 0 && resendConfirmation() != 0) {
        return kNotSent;
    }
    if (transaction.bodyLength > kRequestBufferSize - kHostHeaderSize || connectToHost() != 0) {
        return kNotSent;
    }
    if (!transaction.keepSequence) {
        ++sequence;
    }
    if (transaction.sale != nullptr && !recordSale(*transaction.sale, sequence)) {
        hostClose();
        return kNotSent;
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
    if (received == 0) {
        return {.sent = true, .received = false, .checked = kHostNoExchange};
    }
    return {.sent = true, .received = true, .checked = checkReceivedResponse()};
}

namespace {

uint8_t confirmAndClose(const HostTransaction &transaction, const HostResponse &answer, uint8_t result)
{
    if (!answer.sent) {
        return kHostNoExchange;
    }
    const uint8_t confirmedType =
        transaction.confirmedType != 0 ? transaction.confirmedType : transaction.type;
    if (!answer.received) {
        result = kHostNoExchange;
    }
    sendConfirmation(result, confirmedType);
    if (transaction.afterConfirmation != nullptr) {
        transaction.afterConfirmation(transaction.context, result);
    }
    hostClose();
    // Shown once the connection is closed: the host is not kept waiting while
    // the operator reads.
    if (answer.received && (transaction.display == ResultDisplay::Always ||
                            (transaction.display == ResultDisplay::WhenNotZero && answer.checked != 0))) {
        showHostResult(answer.checked);
    }
    return result;
}

}  // namespace

uint8_t endHostTransaction(const HostTransaction &transaction, const HostResponse &answer, uint8_t result)
{
    result = confirmAndClose(transaction, answer, result);
    if (requestCarriesPasswords(transaction.type)) {
        wipeBytes(request, sizeof request);
    }
    return result;
}

uint8_t runHostTransaction(const HostTransaction &transaction)
{
    const HostResponse answer = beginHostTransaction(transaction);
    uint8_t result = answer.checked;
    if (answer.received && transaction.onResponse != nullptr) {
        result = transaction.onResponse(transaction.context, answer.checked);
    }
    return endHostTransaction(transaction, answer, result);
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
