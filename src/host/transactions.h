// The transactions that the operator menu and the report screens start, each
// one run of the common transaction frame (owed confirmation first, connect,
// sequence + 1, request, response, confirmation, close), and the receipts.
#pragma once

#include <cstdint>

// Sends the first length bytes of the operator body (type 59); 0 accepted,
// 1 otherwise. Shows the host's messages and, after a registration, the new
// user code.
uint8_t runOperatorTransaction(const uint8_t *body, uint16_t length);

// The report query (type 54) and the statement query (type 50); 0 when the
// host's text was received and printed, else a code.
uint8_t requestReport(const uint8_t *body, uint16_t length);
uint8_t requestStatement(const uint8_t *body, uint16_t length);

// Shows a host text of length bytes over both display lines, then waits 4 s.
void showHostText(const char *text, uint16_t length);

// The printer is the console: "Imprimindo" / word, then "\n\n", the text as
// it stands (never as a format) and "\n\n\n\n".
void startPrinter();
void printText(const char *text);
void printReceipt(const char *word, const char *text);
