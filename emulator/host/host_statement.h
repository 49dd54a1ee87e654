// The statements the host prints on a terminal's receipt: the day's
// transactions of the terminal, or of one operator on it, drawn from the
// host's records. Plain text lines of at most 40 characters:
//
//   REDE QUELMARINDO
//   EXTRATO DO TERMINAL 0001               (or: EXTRATO DO OPERADOR 000001)
//   DIA 15/03/07                           (or: PERIODO 15/03/07 A 16/03/07)
//   EMITIDO 15/03/07 10:22:01
//   ----------------------------------------
//   DATA  HORA  OPER.  TRANSACAO   RES CONF
//   15/03 09:05 000001 LOGIN         0    0
//   ...
//   ----------------------------------------
//   VENDAS                                 (from the sale ledger)
//   09:07 VC 439041101    R$ 12,50 FEITA
//   09:09 VE 439041101     R$ 3,00 DESF. 33
//   VENDIDO             R$ 12,50
//   ----------------------------------------
//   ACEITAS             3
//   RECUSADAS           1
//   SEM CONFIRMACAO     0
//   TOTAL               4
//
// A sale is FEITA (confirmed), DESF. with the terminal's code (its card
// was not written, or the customer got nothing), ESTORNADA (reversed),
// INCERTA (the terminal stopped in the middle of it and could not tell what
// came of it: confirmed with 66) or PENDENTE (never confirmed); VENDIDO sums
// the ones done.
// The periodic message is no transaction of the statement. When the lines
// do not fit the room, the first ones are listed and a line says how many
// more there were; the totals always count them all.
#pragma once

#include "host_store.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace vmx::hostemu {

struct StatementHeading {
    uint32_t terminal = 0;
    std::optional<uint32_t> op;  // an operator's statement
    uint8_t firstDay = 0, firstMonth = 0, firstYear = 0;
    uint8_t lastDay = 0, lastMonth = 0, lastYear = 0;
    std::tm issued{};
};

std::string statementText(const StatementHeading &heading, const std::vector<TransactionRecord> &rows,
                          size_t room, const std::vector<SaleRecord> &sales = {});

// The short name of a sale on a statement line, e.g. "VC 439041101".
std::string saleName(const SaleRecord &sale);

// The short name of a transaction on a statement line, e.g. "LOGIN".
std::string transactionName(uint8_t type, std::optional<uint8_t> operation);

}  // namespace vmx::hostemu
