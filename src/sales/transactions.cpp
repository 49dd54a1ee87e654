// The operator transaction, the report and statement queries, the display of
// a host text, and the receipts. Each transaction is one run of the common
// frame (host_message.h); what it reads of the response:
//
//   operator (59)   result 0:  byte 16 a length n, the new user code at 18
//                   result other: byte 14 a length, the host's text at 16
//   report (54)     the receipt text at 55
//   statement (50)  the receipt text at 18
#include "sales/transactions.h"

#include "host/host_message.h"
#include "host/host_results.h"
#include "host/host_text.h"
#include "library/console.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint16_t kOperatorBodyMax = 29;
constexpr uint16_t kOperatorTextLengthOffset = 14;
constexpr uint16_t kOperatorTextOffset = 16;
constexpr uint16_t kUserCodeLengthOffset = 16;
constexpr uint16_t kUserCodeOffset = 18;
constexpr uint16_t kReportTextOffset = 55;
constexpr uint16_t kStatementTextOffset = 18;

// The two display lines of a host text.
constexpr uint16_t kHostTextLine = 20;
constexpr uint16_t kHostTextMax = 2 * kHostTextLine;
constexpr uint32_t kHostTextPauseMs = 4000;

constexpr uint16_t kAnyLength = 0xFFFF;

// One run of the common frame. A host that gave no answer is said on the
// display: the link's trace alone tells an operator nothing.
uint8_t runFrame(uint8_t type, const uint8_t *body, uint16_t length, ResultDisplay display)
{
    const uint8_t result =
        runHostTransaction({.type = type, .body = body, .bodyLength = length, .display = display});
    if (result == kHostNoExchange && hostResponseLength() == 0) {
        showNoHostAnswer();
    }
    return result;
}

// A query whose accepted answer is printed: the text at textOffset, headed
// by word on the display.
uint8_t queryAndPrint(uint8_t type, const uint8_t *body, uint16_t length, uint16_t textOffset,
                      const char *word)
{
    const uint8_t result = runFrame(type, body, length, ResultDisplay::WhenNotZero);
    if (result == 0) {
        const HostText text = responseText(textOffset, kAnyLength);
        printReceipt(word, text.text, text.length);
    }
    return result;
}

}  // namespace

void showTextLine(int row, const char *text, uint16_t length)
{
    char line[kHostTextMax + 1] = {};
    for (uint16_t index = 0; index < length && index < kHostTextMax; ++index) {
        line[index] = isControlByte(static_cast<uint8_t>(text[index])) ? ' ' : text[index];
    }
    showLine(row, 2, line);
}

uint8_t runOperatorTransaction(const uint8_t *body, uint16_t length, OperatorUserCode &userCode)
{
    userCode = OperatorUserCode{};
    if (body == nullptr || length == 0 || length > kOperatorBodyMax) {
        return 1;
    }
    // The frame confirms before anything is shown, so an operator who walks
    // away from "CODIGO USUARIO:" does not hold the host's connection.
    const uint8_t code = runFrame(kHostOperatorTransaction, body, length, ResultDisplay::Never);
    if (hostResponseLength() == 0) {
        return 1;
    }
    const uint8_t *response = responseBuffer();
    if (code != 0) {
        if (hostResultHasText(code)) {
            showHostResult(code);
        } else if (response[kOperatorTextLengthOffset] != 0) {
            const HostText text = responseText(kOperatorTextOffset, response[kOperatorTextLengthOffset]);
            showHostText(text.text, text.length);
        }
        return 1;
    }
    const uint8_t codeLength = response[kUserCodeLengthOffset];
    if (codeLength != 0) {
        const HostText given = responseText(
            kUserCodeOffset, codeLength < kOperatorUserCodeMax ? codeLength : kOperatorUserCodeMax);
        std::memcpy(userCode.text, given.text, given.length);
        userCode.length = static_cast<uint8_t>(given.length);
    }
    return 0;
}

uint8_t requestReport(const uint8_t *body, uint16_t length)
{
    showLine(1, 0, "Comunicando...");
    showLine(2, 0, "              ");
    return queryAndPrint(kHostReportQuery, body, length, kReportTextOffset, "Recibo");
}

uint8_t requestStatement(const uint8_t *body, uint16_t length)
{
    return queryAndPrint(kHostStatementQuery, body, length, kStatementTextOffset, "Consulta");
}

void showHostText(const char *text, uint16_t length)
{
    showLine(1, 0, "                ");
    showLine(2, 0, "                ");
    uint16_t end = 0;
    while (end < length && end < kHostTextMax && text[end] != '\0') {
        ++end;
    }
    if (end <= kHostTextLine) {
        showTextLine(1, text, end);
    } else {
        // Break at the last space up to position 20 (a line holds 20
        // characters); a first word longer than that is cut at 20.
        uint16_t lastSpace = kHostTextLine + 1;
        for (uint16_t index = 0; index <= kHostTextLine; ++index) {
            if (text[index] == ' ') {
                lastSpace = index;
            }
        }
        const bool spaceFound = lastSpace <= kHostTextLine;
        if (!spaceFound) {
            lastSpace = kHostTextLine;
        }
        const uint16_t secondStart = spaceFound ? static_cast<uint16_t>(lastSpace + 1) : kHostTextLine;
        showTextLine(1, text, lastSpace);
        showTextLine(2, text + secondStart, static_cast<uint16_t>(end - secondStart));
    }
    operatorPause(kHostTextPauseMs);
}

void printText(const char *text)
{
    consolePrint(text);
}

void printHostText(const char *text, uint16_t length)
{
    char chunk[256];
    uint16_t used = 0;
    for (uint16_t index = 0; index < length; ++index) {
        const char character = text[index];
        const bool layout = character == '\n' || character == '\r' || character == '\t';
        chunk[used++] = layout ? character : shownCharacter(character);
        if (used == sizeof chunk - 1 || index + 1 == length) {
            chunk[used] = '\0';
            consolePrint(chunk);
            used = 0;
        }
    }
}

void printReceipt(const char *word, const char *text, uint16_t length)
{
    showLine(1, 0, "Imprimindo");
    showLine(2, 0, word);
    sleepMs(20);
    printText("\n\n");
    printHostText(text, length);
    printText("\n\n\n\n");
}

uint8_t printReceiptThenAsk(void (*print)(), const char *first, const char *second, uint8_t (*answer)())
{
    print();
    showLine(1, 0, first);
    showLine(2, 0, second);
    return answer();
}
