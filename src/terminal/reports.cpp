// The two statements: the date and the master password (and for an
// operator's statement the user code), then the host's report query.
#include "terminal/reports.h"

#include "sales/transactions.h"
#include "library/bytes.h"
#include "library/console.h"
#include "terminal/entry.h"

namespace {

constexpr uint8_t kFieldLength = 6;

uint8_t twoDigits(const char *digits)
{
    return static_cast<uint8_t>((digits[0] - '0') * 10 + (digits[1] - '0'));
}

// The entries and the query on body, which the caller wipes.
uint8_t collectAndRequest(uint8_t kind, uint8_t (&body)[kReportBodySize])
{
    showLine(1, 0, "Relatorio");
    body[0] = kind;

    char date[kFieldLength];
    if (maskedEntry("__/__/__", "Extrato do dia:", date, kFieldLength,
                    {.plain = true, .mustFill = true, .zeroFill = true, .leftToRight = true}) != 0) {
        return 1;
    }
    // Day, month and year as numbers, twice: the period is that one day.
    for (uint8_t i = 0; i < 3; ++i) {
        body[1 + i] = twoDigits(&date[2 * i]);
        body[4 + i] = body[1 + i];
    }

    body[7] = kFieldLength;
    if (maskedEntry("______", "SENHA MESTRE:", reinterpret_cast<char *>(&body[9]), kFieldLength,
                    {.mustFill = true, .zeroFill = true}) != 0) {
        return 1;
    }
    uint8_t length = 17;
    if (kind == kReportOperatorStatement) {
        body[15] = kFieldLength;
        if (maskedEntry("______", "USUARIO:", reinterpret_cast<char *>(&body[17]), kFieldLength,
                        {.plain = true, .zeroFill = true}) != 0) {
            return 1;
        }
        length = kReportBodySize;
    }
    return requestReport(body, length);
}

// The master password typed stays no longer than the query that sends it.
uint8_t requestStatementOf(uint8_t kind)
{
    uint8_t body[kReportBodySize] = {};
    const uint8_t result = collectAndRequest(kind, body);
    wipeBytes(body, sizeof body);
    return result;
}

}  // namespace

uint8_t terminalStatement()
{
    return requestStatementOf(kReportTerminalStatement);
}

uint8_t operatorStatement()
{
    return requestStatementOf(kReportOperatorStatement);
}
