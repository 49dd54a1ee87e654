// The transactions that the operator menu and the report screens start, each
// one run of the common transaction frame (owed confirmation first, connect,
// sequence + 1, request, response, confirmation, close), and the receipts.
#pragma once

#include <cstdint>

// The user code a registration's answer gives (at most 19 characters, cut
// to what arrived, zero-terminated); length 0 when the answer gives none.
inline constexpr uint8_t kOperatorUserCodeMax = 19;
struct OperatorUserCode {
    char text[kOperatorUserCodeMax + 1];
    uint8_t length;
};

// Sends the first length bytes of the operator body (type 59); 0 accepted,
// 1 otherwise. Shows the host's messages; the new user code of a
// registration comes back in userCode.
uint8_t runOperatorTransaction(const uint8_t *body, uint16_t length, OperatorUserCode &userCode);

// The report query (type 54) and the statement query (type 50); 0 when the
// host's text was received and printed, else a code.
uint8_t requestReport(const uint8_t *body, uint16_t length);
uint8_t requestStatement(const uint8_t *body, uint16_t length);

// Shows a host text of length bytes (fewer when a zero byte ends it) over
// both display lines, broken at the last space up to position 20, at most
// 40 characters, then waits 4 s. Control bytes (host_text.h) are shown as
// spaces.
void showHostText(const char *text, uint16_t length);
// One display line (row) of a host text, control bytes as spaces.
void showTextLine(int row, const char *text, uint16_t length);

// The printer is the console. printText writes a text of ours as it stands;
// printHostText writes length bytes of a host text as text (never as a
// format), with control bytes (host_text.h) other than line breaks and tabs
// shown as "?", so a receipt cannot drive the operator's terminal.
void printText(const char *text);
void printHostText(const char *text, uint16_t length);
// "Imprimindo" / word, then "\n\n", the host text and "\n\n\n\n".
void printReceipt(const char *word, const char *text, uint16_t length);
// A receipt printed (print), then a question about it put to the operator on
// the display's two lines: the key answer() gives back.
uint8_t printReceiptThenAsk(void (*print)(), const char *first, const char *second, uint8_t (*answer)());
