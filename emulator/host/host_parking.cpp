// The emulated host's parking sale (type 58): the ticket checked, a pending ledger row, the receipt.

#include "host_parking.h"

#include <cstdio>

namespace vmx::hostemu {

namespace {

// Sells parking time: checks the request, writes a pending sale and returns a printable receipt.
// answerParkingSale first requires a logged-in operator, then has readTicket turn the raw body
// into a ParkingTicket, whose scheme points into the fixed price table. The sale is recorded
// before the receipt is built, because the receipt prints the ledger row's id as its ticket
// number.
struct ParkingScheme {
    uint8_t product;
    const char *name;
    uint32_t pricePerPeriod;  // centavos
};

// The schemes the host sells, with the price of one period.
constexpr ParkingScheme kSchemes[] = {
    {91, "ZONA AZUL CAMPOS", 250},  {97, "ZONA AZUL SP", 500},         {80, "ZONA AZUL PACAEMBU", 500},
    {105, "ZONA AZUL FERRAZ", 200}, {116, "Z.A BERTIOGA 60 MIN", 300}, {117, "Z.A BERTIOGA 180 MIN", 300},
};

constexpr size_t kWithoutNumber = 21;
// The longer body is the shorter one followed by the ten digits of the number: 21 + 10.
constexpr size_t kWithNumber = 31;
constexpr uint8_t kPlateLength = 7;
constexpr uint8_t kNumberLength = 10;
constexpr size_t kPlateOffset = 4;
constexpr size_t kProductOffset = 15;
constexpr size_t kNumberOffset = 21;
constexpr uint32_t kMinutesPerPeriod = 60;
constexpr uint32_t kMostPeriods = 100;
constexpr size_t kReceiptOffset = 18;

// The pointer leads into the constant table, so it stays valid for the whole run; null means the
// product is not sold.
const ParkingScheme *schemeOf(uint8_t product) {
    for (const ParkingScheme &scheme : kSchemes)
        if (scheme.product == product) return &scheme;
    return nullptr;
}

// Lower-case letters are refused, and so are control characters, which would break the receipt's
// PLACA line.
bool plateCharacter(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
}

// Does no bounds check: the caller must already know that the body reaches at + count.
bool allOf(const Bytes &body, size_t at, size_t count, bool (*accepted)(uint8_t)) {
    for (size_t i = at; i < at + count; ++i)
        if (!accepted(body[i])) return false;
    return true;
}

struct ParkingTicket {
    const ParkingScheme *scheme = nullptr;
    uint32_t periods = 0;
    std::string plate;
    std::string number;  // empty when none was given
};

// The ticket a body asks for; false when the body is not one.
bool readTicket(const Bytes &body, ParkingTicket &ticket) {
    // Only two exact sizes pass, which keeps the fixed offsets read below inside the body.
    if (body.size() != kWithoutNumber && body.size() != kWithNumber) return false;
    // High byte first, unlike the benefit bodies: 0x00 0x78 is 120 minutes, two periods.
    const uint32_t minutes = uint32_t(body[0]) << 8 | body[1];
    if (minutes % kMinutesPerPeriod != 0) return false;
    ticket.periods = minutes / kMinutesPerPeriod;
    // Zero minutes divide evenly by 60 and pass the check above, so they are caught here.
    if (ticket.periods == 0 || ticket.periods > kMostPeriods) return false;
    if (body[2] != kPlateLength || !allOf(body, kPlateOffset, kPlateLength, plateCharacter)) return false;
    ticket.plate.assign(body.begin() + kPlateOffset, body.begin() + kPlateOffset + kPlateLength);
    ticket.scheme = schemeOf(body[kProductOffset]);
    if (ticket.scheme == nullptr) return false;
    if (body.size() == kWithNumber) {
        if (body[19] != kNumberLength) return false;
        if (!allOf(body, kNumberOffset, kNumberLength, [](uint8_t c) { return c >= '0' && c <= '9'; }))
            return false;
        // A 31-byte body must state the length 10 at byte 19 and a 21-byte body must state 0, so
        // the size and the length byte cannot disagree.
        ticket.number.assign(body.begin() + kNumberOffset, body.begin() + kNumberOffset + kNumberLength);
    } else if (body[19] != 0) {
        return false;
    }
    return true;
}

// Takes its own copy of the time, because mktime rewrites it: 23:30 plus 120 minutes becomes 01:30
// on the next day.
std::string dayAndTime(std::tm t) {
    std::mktime(&t);  // normalises the minutes added
    char text[32];
    std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d", t.tm_mday, t.tm_mon + 1, t.tm_year % 100,
                  t.tm_hour, t.tm_min);
    return text;
}

// The centavos are padded to two digits, so 1005 prints as 10,05.
std::string money(uint32_t centavos) {
    char text[24];
    std::snprintf(text, sizeof text, "%lu,%02lu", static_cast<unsigned long>(centavos / 100),
                  static_cast<unsigned long>(centavos % 100));
    return text;
}

std::string receiptOf(const ParkingTicket &ticket, int64_t ticketNumber, const ParkingRequest &r,
                      uint32_t amount) {
    char line[64];
    std::string text = "REDE QUELMARINDO\n";
    text += std::string(ticket.scheme->name) + "\n";
    std::snprintf(line, sizeof line, "BILHETE %06lld\n", static_cast<long long>(ticketNumber));
    text += line;
    text += "PLACA " + ticket.plate + "\n";
    // The first two digits are set apart, so 1187654321 prints as 11-87654321.
    if (!ticket.number.empty())
        text += "CELULAR " + ticket.number.substr(0, 2) + "-" + ticket.number.substr(2) + "\n";
    std::snprintf(line, sizeof line, "PERIODOS %lu (%lu MIN)\n", static_cast<unsigned long>(ticket.periods),
                  static_cast<unsigned long>(ticket.periods * kMinutesPerPeriod));
    text += line;
    std::tm until = r.now;
    until.tm_min += static_cast<int>(ticket.periods * kMinutesPerPeriod);
    // Lets mktime work out whether daylight saving applies at the end time, instead of carrying
    // over the flag of the start time.
    until.tm_isdst = -1;
    text += "DE  " + dayAndTime(r.now) + "\n";
    text += "ATE " + dayAndTime(until) + "\n";
    text += "VALOR R$ " + money(amount) + "\n";
    std::snprintf(line, sizeof line, "TERMINAL %04lu NSU %06lu",
                  static_cast<unsigned long>(r.header.terminal),
                  static_cast<unsigned long>(r.header.sequence));
    text += line;
    return text;
}

}  // namespace

uint8_t answerParkingSale(HostStore &store, const ParkingRequest &r, Bytes &answer, bool &storeFailed) {
    if (!r.op) {
        answer = resultOnly(r.header, kResultLoginExpired);
        return kResultLoginExpired;
    }
    ParkingTicket ticket;
    if (!readTicket(r.body, ticket)) {
        answer = resultOnly(r.header, kResultInvalid);
        return kResultInvalid;
    }
    SaleRecord sale = pendingSaleOf(r.header, r.op, r.stamp);
    sale.product = ticket.scheme->product;
    // Two periods of product 97 cost 2 x 500 = 1000 centavos; the largest sale, 100 x 500, is far
    // from overflowing.
    sale.amount = ticket.periods * ticket.scheme->pricePerPeriod;
    sale.reference = ticket.plate;
    int64_t id = 0;
    // On failure the answer is left unbuilt, and storeFailed tells the caller not to send one.
    if (!store.recordSale(sale, id)) {
        storeFailed = true;
        return kResultUnexpected;
    }
    answer = textAnswer(r.header, kReceiptOffset, receiptOf(ticket, id, r, sale.amount));
    return kResultAccepted;
}

}  // namespace vmx::hostemu
