// The two tables that turn a one-byte code into a two-line operator message.
#pragma once

#include <cstdint>

// The host's result codes and the response checks; code 39 also logs the
// operator out. Returns the code when it has no row (nothing shown), else 0.
uint8_t showHostResult(uint8_t code);
// True for the codes with a row in the result table.
bool hostResultHasText(uint8_t code);

// Faults in the start-up data; returns the code when it has no row, else 0.
uint8_t showProtocolError(uint8_t code);

// "SEM RESPOSTA DO" / "SERVIDOR": a transaction that got no answer from the
// host (no connection, no response, a confirmation still owed), so that the
// operator learns more than the link's own trace tells.
void showNoHostAnswer();

// "VENDA INTERROMPIDA" / "RESULTADO INCERTO": a sale whose card write may or
// may not have reached the card, told to the host as unknown.
void showOutcomeUnknown();
