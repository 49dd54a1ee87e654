// The day's statements the emulated host prints, for a terminal or one of its operators.

#include "host_statement.h"

#include "host_wire.h"

#include <cstdio>

namespace vmx::hostemu {

// Lays out a printed statement from transaction and sale records the caller already fetched,
// within a limit of bytes. statementText is the way in: it writes the heading, turns the
// transactions into rows through rowLine, gets the sales part from salesBlock, and then puts in as
// many rows as fit between heading and totals. Rows print in the order given, so selecting and
// sorting them is the caller's work. The functions keep no state between calls.
static const char kRule[] = "----------------------------------------\n";

// The operation matters for operator transactions alone; a missing one counts as 0 and gives the
// general name. Rows cut the name at 11 characters, the length of "DESBLOQUEIO", so a longer new
// name would lose its end.
std::string transactionName(uint8_t type, std::optional<uint8_t> operation) {
    switch (type) {
    case kStartupFull:
        return "INICIO";
    case kStartupRefresh:
        return "ATUALIZACAO";
    case kStatementQuery:
        return "CONSULTA";
    case kReportQuery:
        return "RELATORIO";
    case 52:
        return "RECARGA";
    case 53:
        return "CEL FIXA";
    case 55:
        return "CEL ONLINE";
    case 56:
        return "OPERADORAS";
    case 57:
        return "VALORES CEL";
    case kOperatorTransaction:
        switch (operation.value_or(0)) {
        case 1:
            return "LOGIN";
        case 2:
            return "LOGOUT";
        case 3:
            return "CADASTRO";
        case 4:
            return "ALT. SENHA";
        case 5:
            return "CANCELAR";
        case 6:
            return "DESBLOQUEIO";
        default:
            return "OPERADOR";
        }
    default:
        return "TIPO " + std::to_string(type);
    }
}

// A text over 63 characters is cut, and the newline is added afterwards, so a cut line still ends
// properly. The values go through C varargs: each must match its format, hence the casts and
// c_str() at the calls.
static std::string line(const char *format, auto... values) {
    char text[64];
    std::snprintf(text, sizeof text, format, values...);
    return std::string(text) + "\n";
}

static std::string rowLine(const TransactionRecord &r) {
    // at is "YYYY-MM-DD HH:MM:SS".
    const std::string day = r.at.size() >= 16 ? r.at.substr(8, 2) + "/" + r.at.substr(5, 2) : "--/--";
    // "2007-03-15 09:05:00" gives 15/03 and 09:05. Sixteen characters reach the end of the
    // minutes; a shorter time prints dashes, as substr throws when it starts past the end.
    const std::string time = r.at.size() >= 16 ? r.at.substr(11, 5) : "--:--";
    char op[8] = "------";
    // The remainder keeps the code at six digits, which fit op with its terminator: 1234567 prints
    // as 234567.
    if (r.op) std::snprintf(op, sizeof op, "%06u", unsigned(*r.op % 1000000));
    const std::string confirmed = r.confirmedResult ? std::to_string(*r.confirmedResult) : "-";
    return line("%s %s %s %-11.11s %3u %4s", day.c_str(), time.c_str(), op,
                transactionName(r.type, r.operation).c_str(), unsigned(r.result), confirmed.c_str());
}

// The cents are padded by hand: 1205 gives "R$ 12,05", where the bare remainder would give "12,5".
static std::string money(uint64_t centavos) {
    return "R$ " + std::to_string(centavos / 100) + "," + (centavos % 100 < 10 ? "0" : "") +
           std::to_string(centavos % 100);
}

std::string saleName(const SaleRecord &sale) {
    switch (sale.type) {
    case 52: {
        const char *product = sale.product == 2    ? "VT"
                              : sale.product == 59 ? "VC"
                              : sale.product == 60 ? "VE"
                                                   : "V?";
        return std::string(product) + " " + sale.reference;
    }
    case 53:
    case 55:
        return "CEL " + sale.reference;
    case 58:
        return "EST " + sale.reference;
    default:
        return "TIPO " + std::to_string(sale.type);
    }
}

// A state that matches none of the tests, not just the pending one, reads PENDENTE. The longest
// results, "ESTORNADA" and "DESF. 255", fill the nine characters salesBlock prints.
static std::string saleState(const SaleRecord &sale) {
    if (sale.state == kSaleDone) return "FEITA";
    if (sale.state == kSaleReversed) return "ESTORNADA";
    // The terminal stopped in the middle of it and could not tell.
    if (sale.state == kSaleUnknown) return "INCERTA";
    if (sale.state == kSaleRolledBack) return "DESF. " + std::to_string(sale.code.value_or(0));
    return "PENDENTE";
}

// At most room bytes: the latest sales that fit are listed, a line says how
// many earlier ones were not; VENDIDO counts them all.
static std::string salesBlock(const std::vector<SaleRecord> &sales, size_t room) {
    if (sales.empty()) return "";
    uint64_t sold = 0;
    std::vector<std::string> listed;
    for (const SaleRecord &sale : sales) {
        const std::string time = sale.at.size() >= 16 ? sale.at.substr(11, 5) : "--:--";
        listed.push_back(line("%s %-13.13s %10s %-.9s", time.c_str(), saleName(sale).c_str(),
                              money(sale.amount).c_str(), saleState(sale).c_str()));
        if (sale.state == kSaleDone) sold += sale.amount;
    }
    const std::string head = std::string(kRule) + "VENDAS\n";
    const std::string tail = line("VENDIDO          %14s", money(sold).c_str());
    const size_t moreLine = 41;
    // Walks back from the newest sale, so first ends as both the index of the earliest one listed
    // and the count left out. With five sales and room for two it stops at 3: the line says 3, and
    // sales 3 and 4 follow. The space for that line is set aside even when it isn't needed.
    size_t used = head.size() + tail.size() + moreLine, first = listed.size();
    while (first > 0 && used + listed[first - 1].size() <= room) used += listed[--first].size();
    std::string block = head;
    if (first > 0) block += line("... MAIS %zu VENDAS ANTES", first);
    for (size_t i = first; i < listed.size(); ++i) block += listed[i];
    return block + tail;
}

std::string statementText(const StatementHeading &h, const std::vector<TransactionRecord> &rows, size_t room,
                          const std::vector<SaleRecord> &sales) {
    std::string head = "REDE QUELMARINDO\n";
    if (h.op)
        head += line("EXTRATO DO OPERADOR %06u", unsigned(*h.op % 1000000)) +
                line("TERMINAL %04u", unsigned(h.terminal));
    else
        head += line("EXTRATO DO TERMINAL %04u", unsigned(h.terminal));
    const bool oneDay = h.firstDay == h.lastDay && h.firstMonth == h.lastMonth && h.firstYear == h.lastYear;
    if (oneDay)
        head += line("DIA %02u/%02u/%02u", h.firstDay, h.firstMonth, h.firstYear);
    else
        head += line("PERIODO %02u/%02u/%02u A %02u/%02u/%02u", h.firstDay, h.firstMonth, h.firstYear,
                     h.lastDay, h.lastMonth, h.lastYear);
    // tm_mon counts from 0 and tm_year from 1900, so 107 prints as 07.
    head += line("EMITIDO %02d/%02d/%02d %02d:%02d:%02d", h.issued.tm_mday, h.issued.tm_mon + 1,
                 h.issued.tm_year % 100, h.issued.tm_hour, h.issued.tm_min, h.issued.tm_sec);
    head += kRule;
    head += "DATA  HORA  OPER.  TRANSACAO   RES CONF\n";

    size_t accepted = 0, refused = 0, unconfirmed = 0, total = 0;
    std::vector<std::string> listed;
    for (const TransactionRecord &r : rows) {
        if (r.type == kPeriodicPing) continue;
        ++total;
        (r.result == 0 ? accepted : refused)++;
        // Counted apart from the result, so accepted and refused alone add up to the total. A
        // confirmation with result 0 is still a confirmation.
        if (!r.confirmedResult) ++unconfirmed;
        listed.push_back(rowLine(r));
    }
    if (listed.empty()) listed.push_back("NENHUMA TRANSACAO\n");

    // The sales take at most half the room, so the day's transactions keep
    // theirs.
    const std::string totals = salesBlock(sales, room / 2) + kRule + line("ACEITAS          %6zu", accepted) +
                               line("RECUSADAS        %6zu", refused) +
                               line("SEM CONFIRMACAO  %6zu", unconfirmed) +
                               line("TOTAL            %6zu", total);
    // The listed lines leave room for the totals and for the line that
    // says how many more there were.
    const std::string reserve(41, ' ');
    std::string text = head;
    for (size_t i = 0; i < listed.size(); ++i) {
        const bool last = i + 1 == listed.size();
        // A row goes in only if the totals, and the omission line unless it is the last row, still
        // fit after it. With room 400 and totals of 200, a 40-byte row needs the text to be at
        // most 119 bytes, or 160 when it is the last.
        if (text.size() + listed[i].size() + (last ? 0 : reserve.size()) + totals.size() > room) {
            text += line("... MAIS %zu NAO LISTADAS", listed.size() - i);
            break;
        }
        text += listed[i];
    }
    text += totals;
    // Takes effect when heading and totals alone exceed the room; the end of the totals is lost
    // then.
    return text.substr(0, room);
}

}  // namespace vmx::hostemu
