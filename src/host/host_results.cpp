// The host's result codes and the start-up data's protocol faults, each a
// two-line operator message with its pause.
#include "host/host_results.h"

#include "host/host_message.h"
#include "library/console.h"
#include "state/terminal_state.h"

#include <span>

namespace {

// Looks up a one-byte code in one of two fixed tables and hands the matching two lines and pause
// to the console. The result table and the protocol table share one row layout, one search and one
// display helper, so the entry points differ mainly in the table they pass. The same code can read
// differently in each: 5 is "RECARGA NAO" in one and "TIPO DA MENSAGEM" in the other. The one
// state changed here is the operator's login, cleared by code 39.
struct ResultText {
    uint8_t code;
    const char *line1;
    const char *line2;
    uint16_t pauseMs;
};

constexpr uint8_t kLoginExpired = 39;

// The codes have gaps (26 to 33, 35 to 38): a code in a gap shows nothing and comes back to the
// caller unchanged.
constexpr ResultText kResultTable[] = {
    {0, "TRANSACAO", "FINALIZADA", 2000},
    {1, "TRANSACAO NAO", "AUTORIZADA", 2000},
    {2, "TERMINAL NAO", "CADASTRADO", 2000},
    {3, "TRANSACAO", "INVALIDA", 2000},
    {4, "SEM LISTA PARA", "TRANSFERENCIA", 2000},
    {5, "RECARGA NAO", "AUTORIZADA", 2000},
    {6, "LOG DE TRANSACAO", "NAO EFETUADO", 2000},
    {7, "TERMINAL", "BLOQUEADO", 2000},
    {8, "CARTAO OPERADOR", "NAO CADASTRADO", 2000},
    {9, "FUNCAO NAO", "HABILITADA", 2000},
    {10, "AGEND. DE TRANS.", "NAO CADASTRADO", 2000},
    {11, "BENEFICIO", "NAO CADASTRADO", 2000},
    {12, "FALHA DE COM.", "COM A SPTRANS", 2000},
    {13, "SERVICO NAO", "DISPONIVEL", 2000},
    {14, "CARTAO SEM VALOR", "PARA RECARGA", 2000},
    {15, "DADOS DO CARTAO", "ESTAO INVALIDOS", 2000},
    {16, "VALOR MAIOR QUE", "MAXIMO PERMITIDO", 2000},
    {17, "VALOR MENOR QUE", "MINIMO PERMITIDO", 2000},
    {18, "VALE TRANSPORTE", "BLOQUEADO", 2000},
    {19, "VALE ESTUDANTIL", "BLOQUEADO", 2000},
    {20, "VALE COMUM", "BLOQUEADO", 2000},
    {21, "VALOR RECARGA", "MENOR QUE MINIMO", 2000},
    {22, "TODAS AS QUOTAS", "FORAM UTILIZADAS", 2000},
    {23, "CARTAO", "BLOQUEADO", 2000},
    {24, "TIPO DE CARTAO", "INVALIDO", 2000},
    {25, "CARTAO POSSUI", "MAIS RECARGAS", 2000},
    {34, "ACK", "PENDENTE", 3000},
    {kLoginExpired, "LOGIN", "EXPIROU", 3000},
    {99, "ERRO", "INESPERADO", 2000},
};

constexpr ResultText kProtocolTable[] = {
    {0, "TRANSACAO", "FINALIZADA", 2000},
    {1, "SEM RESPOSTA DO", "SERVIDOR", 2000},
    {2, "MENSAGEM NAO E", "P/ ESSE TERMINAL", 2000},
    {3, "MENSAGEM", "INVALIDA", 2000},
    {4, "SEQUENCIAL", "INVALIDO", 2000},
    {5, "TIPO DA MENSAGEM", "INVALIDO", 2000},
    {6, "LIMITE DE BENEFICIOS", "EXCEDIDO", 2000},
    {7, "LIMITE DE ITENS DE", "MENU EXCEDIDO", 2000},
    {8, "LIMITE DE TEXTO", "EXCEDIDO", 2000},
    {9, "LIMITE CARTOES", "EXCEDIDO", 2000},
    {10, "ERRO NO NUMERO", "MENS. DE LISTA", 2000},
    {11, "ERRO SEQUENCIAL", "MENS. DE LISTA", 2000},
};

// The first match wins, so a second row with the same code would never be shown. The pointer leads
// into a constant table and stays valid.
const ResultText *rowFor(std::span<const ResultText> table, uint8_t code)
{
    for (const ResultText &row : table) {
        if (row.code == code) {
            return &row;
        }
    }
    return nullptr;
}

// Shows the row of code; the code when the table has none (nothing shown).
uint8_t show(std::span<const ResultText> table, uint8_t code)
{
    const ResultText *row = rowFor(table, code);
    if (row == nullptr) {
        return code;
    }
    showMessage(row->line1, row->line2, row->pauseMs);
    // 0 means that a text was shown, not that the code was a success: code 7 shows "TERMINAL" /
    // "BLOQUEADO" and still returns 0.
    return 0;
}

}  // namespace

uint8_t showHostResult(uint8_t code)
{
    const uint8_t result = show(kResultTable, code);
    // Tests the code, not result, which is already 0 once the row for 39 has been shown.
    if (code == kLoginExpired) {
        terminalState().loggedIn = 0;
    }
    return result;
}

bool hostResultHasText(uint8_t code)
{
    // Only looks the code up, so asking about 39 leaves the operator logged in.
    return rowFor(kResultTable, code) != nullptr;
}

uint8_t showProtocolError(uint8_t code)
{
    return show(kProtocolTable, code);
}

void showNoHostAnswer()
{
    // The returned value can be dropped because the protocol table has a row for this code.
    showProtocolError(kProtocolNoAnswer);
}

void showOutcomeUnknown()
{
    showMessage("VENDA INTERROMPIDA", "RESULTADO INCERTO", 3000);
}
