// The emulated host's transit recharge sale (type 52): recharge data, receipt, pending ledger row.

#include "host_transit.h"

#include "issuer.h"

#include <cstdio>

namespace vmx::hostemu {

namespace {

// Serves one recharge sale from start to end: it checks the body, has the issuer make the recharge
// data from the card image, builds the answer with a receipt, and records a pending ledger row.
// The issuer works on hexadecimal text, so the image is converted on the way in and the result on
// the way out. The ledger comes last, so a refused request leaves no row.
constexpr uint32_t kProductVt = 2, kProductVc = 59, kProductVe = 60;
constexpr size_t kImageOffset = 13;

// The card write's failure codes that tell what the card holds.
constexpr uint8_t kWriteRecordCopyKey = 26;  // sector 4 refused its key; the purse was written
constexpr uint8_t kWriteBlock12 = 28;        // or its copy, block 16
constexpr uint8_t kWriteBlock13 = 29;        // or its copy, block 17
constexpr uint8_t kWritePurseData = 31;      // after the value block and its copy
constexpr uint8_t kWriteBlock18 = 37;        // the record's copy; the purse was written

const char *productName(uint32_t product) {
    return product == kProductVt   ? "VALE TRANSPORTE"
           : product == kProductVc ? "VALE COMUM"
                                   : "VALE ESTUDANTE";
}

std::string money(uint32_t centavos) {
    char text[24];
    std::snprintf(text, sizeof text, "R$ %u,%02u", unsigned(centavos / 100), unsigned(centavos % 100));
    return text;
}

std::string receiptText(const TransitSaleContext &sale, uint32_t product, uint32_t serial, uint32_t amount) {
    char card[16], nsu[16];
    std::snprintf(card, sizeof card, "%010u", unsigned(serial));
    std::snprintf(nsu, sizeof nsu, "%06u", unsigned(sale.header.sequence));
    return std::string("REDE QUELMARINDO\n") + "RECARGA " + productName(product) + "\n" + "CARTAO " + card +
           "\n" + "VALOR " + money(amount) + "\n" + "NSU " + nsu + "\n" + sale.stamp;
}

bool hexToBytes(const std::string &hex, Bytes &out) {
    out.clear();
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(hex.c_str() + i, "%2x", &value) != 1) return false;
        out.push_back(uint8_t(value));
    }
    return true;
}

}  // namespace

const char *transitSettledState(uint8_t code) {
    switch (code) {
    case kWriteRecordCopyKey:
    case kWriteBlock18:
    case kWritePurseData:
        return kSaleDone;
    case kWriteBlock12:
    case kWriteBlock13:
        return kSaleUnknown;
    default:
        return settledState(code);
    }
}

bool serveTransitRecharge(HostStore &store, const TransitSaleContext &sale, Bytes &answer, uint8_t &result) {
    // A refusal returns true because the request has been served; false is kept for a ledger that
    // could not be written.
    auto refuse = [&](uint8_t code) {
        answer = resultOnly(sale.header, code);
        result = code;
        return true;
    };
    // This one check covers the fixed offsets read below, up to the end of the image at 13 + 166 =
    // 179.
    if (sale.body.size() < kTransitBodySize) return refuse(kResultInvalid);
    const uint32_t product = getU32(sale.body.data());
    const uint32_t serial = getU32(sale.body.data() + 4);
    uint32_t amount = getU32(sale.body.data() + 9);
    if (product != kProductVt && product != kProductVc && product != kProductVe)
        return refuse(kResultInvalid);
    if (amount == 0) {
        // Only VT has a credit to fall back on: its amount of 0 becomes 5000, which is R$ 50,00.
        if (product != kProductVt) return refuse(kResultBelowMinimum);
        amount = kTransitVtCredit;
    }

    std::string imageHex;
    for (size_t i = 0; i < size_t(emu::kCardImageBytes); ++i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", sale.body[kImageOffset + i]);
        imageHex += digits;
    }
    emu::RechargeRequest request;
    request.serial = serial;
    request.amount = amount;
    // VC keeps its balance in the second purse, VT and VE in the first.
    request.purse = product == kProductVc ? 2 : 1;
    std::string text, error;
    Bytes recharge;
    // The order matters: the text is converted only once it has been made, and the size test
    // guards the copy below, which skips the header bytes.
    if (!emu::makeRechargeText(imageHex, request, &text, &error) || !hexToBytes(text, recharge) ||
        recharge.size() != size_t(emu::kRechargeHeaderBytes + emu::kRechargeDataBytes))
        return refuse(kResultInvalid);

    answer = textAnswer(sale.header, kTransitReceiptOffset, receiptText(sale, product, serial, amount));
    // textAnswer has already sized the answer past offset 145 and zeroed the gap, so the recharge
    // data fits in front of the receipt.
    std::copy(recharge.begin() + emu::kRechargeHeaderBytes, recharge.end(),
              answer.begin() + kTransitRechargeOffset);

    SaleRecord row = pendingSaleOf(sale.header, sale.op, sale.stamp);
    row.product = product;
    row.amount = amount;
    row.reference = std::to_string(serial);
    int64_t id = 0;
    // Set before the write, so the result reads as accepted even when the function returns false;
    // the caller must look at the return value first.
    result = kResultAccepted;
    return store.recordSale(row, id);
}

}  // namespace vmx::hostemu
