// The host's answer to the transit recharge sale (52), out of arbitrary
// bytes, with an emulated card in the field. The first byte picks how the
// answer is made:
//
//   even  the rest is what the host sends, in bursts (host_line.h)
//   odd   bytes 1, 2 (LE) a length n, the rest a mask: the host's valid
//         answer for this card cut or padded to n bytes, XOR-ed with the
//         mask, in one burst; so the fuzzer starts next to the answer
//         that writes the card
//
// Whatever the host sends:
// - the card is written only from an accepted answer to this request
//   (result 0, its header) that holds all 101 bytes up to the end of the
//   recharge data; an accepted answer shorter than that gives 3 and no write;
// - a card not written is exactly as it was; a sale that ends with 0 leaves
//   it exactly as the complete recharge does;
// - the response kept is at most 1,200 bytes with a zero behind it;
// - the request is the 192-byte sale, and every confirmation names 52 and
//   carries the sale's result.
#include "fuzz_check.h"
#include "fuzz_line.h"
#include "host_line.h"

#include <velmorandix.h>

#include "card_model.h"
#include "issuer.h"
#include "reader_emulator.h"

#include "host/host_message.h"
#include "sales/transit_sale.h"
#include "library/bytes.h"
#include "state/settings.h"
#include "state/terminal_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSerial = 0x1A2B3C4D;
constexpr uint32_t kTerminal = 12;
constexpr size_t kLeastRechargeAnswer = 101;
TerminalSettings settings{};
card_model::CardMemory sampleCard;
TransitSale sale{};
fuzz_host::Bytes validAnswer;

// The host's answer to the first request of a run: sequence 1.
fuzz_host::Bytes makeValidAnswer()
{
    vmx::emu::RechargeRequest request;
    request.serial = kSerial;
    request.amount = 1250;
    request.purse = 2;
    std::string text, error;
    FUZZ_CHECK(vmx::emu::makeRechargeText(card_model::imageHexOf(sampleCard), request, &text, &error));
    std::array<uint8_t, card_model::kRechargeBytes> recharge{};
    FUZZ_CHECK(card_model::rechargeDataOf(text, recharge));
    const std::string receipt = "RECARGA VALE COMUM";
    fuzz_host::Bytes answer = testhost::answerTo(testhost::message(kHostTransitRecharge, 1, kTerminal), 0,
                                                 testhost::textAt(kTransitReceiptOffset, receipt));
    std::copy(recharge.begin(), recharge.end(), answer.begin() + kTransitRechargeDataOffset);
    return answer;
}

// One burst, delay 0, carrying bytes whole.
fuzz_host::Bytes burstOf(const fuzz_host::Bytes &bytes)
{
    fuzz_host::Bytes script{0};
    size_t at = 0;
    while (bytes.size() - at >= 255) {
        script.push_back(255);
        script.insert(script.end(), bytes.begin() + at, bytes.begin() + at + 255);
        at += 255;
    }
    script.push_back(static_cast<uint8_t>(bytes.size() - at));
    script.insert(script.end(), bytes.begin() + at, bytes.end());
    return script;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    setenv("VELMORANDIX_NO_PAUSE", "1", 1);
    sampleCard = card_model::distinctCard(kSerial);
    vmx::emu::BoardState &board = fuzz_line::serveBoard();
    board.moduleSerial = 0x4D4F4455;
    vmx::emu::cardEntersField(board, sampleCard);
    FUZZ_CHECK(initApplication("0;0;0;1:115200,8,0,0") == VMX_STATUS_OK);
    settings = fuzz_host::hostSettings(kTerminal);
    sale.productKey = kTransitProductVc;
    sale.cardSerial = kSerial;
    sale.amount = 1250;
    const vmx::emu::CardImage image = card_model::imageOf(sampleCard);
    std::copy(image.begin(), image.end(), sale.card.begin());
    validAnswer = makeValidAnswer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size < 1) return 0;
    fuzz_host::Bytes script;
    if (data[0] % 2 == 0) {
        script.assign(data + 1, data + size);
    } else {
        if (size < 3) return 0;
        const size_t length = std::min<size_t>(getU16(data + 1), 2 * kResponseCapacity);
        fuzz_host::Bytes answer(validAnswer.begin(),
                                validAnswer.begin() + std::min(length, validAnswer.size()));
        answer.resize(length, 0);
        for (size_t i = 3; i < size && i - 3 < answer.size(); ++i) answer[i - 3] ^= data[i];
        script = burstOf(answer);
    }

    vmx::emu::BoardState &board = fuzz_line::serveBoard();
    board.moduleSerial = 0x4D4F4455;
    vmx::emu::cardEntersField(board, sampleCard);
    fuzz_line::clearAttemptedWrites();
    attachHostSettings(&settings, 0);
    clearConfirmationPending();
    resetTerminalState();
    fuzz_host::serveScript(script);

    const uint8_t result = requestTransitRecharge(sale);

    // The response carries the purse key: nothing of it stays behind.
    FUZZ_CHECK(hostResponseLength() == 0);
    for (uint16_t index = 0; index <= kResponseCapacity; ++index) FUZZ_CHECK(responseBuffer()[index] == 0);
    const std::vector<fuzz_host::Bytes> &sent = fuzz_host::sent();
    if (sent.empty()) return 0;
    const fuzz_host::Bytes &request = sent[0];
    FUZZ_CHECK(request.size() == kHostHeaderSize + kTransitSaleBodySize);
    FUZZ_CHECK(testhost::lengthFieldOf(request) == request.size() - 4 && request[4] == kHostTransitRecharge);

    // The response as the terminal took it: every byte received between the
    // request and the confirmation (the receive never takes more than the
    // buffer holds).
    fuzz_host::Bytes response = fuzz_host::receivedAfter(1);
    FUZZ_CHECK(response.size() <= kResponseCapacity);
    const uint16_t length = static_cast<uint16_t>(response.size());
    response.resize(kResponseCapacity + 1, 0);
    const bool accepted = length > kHostHeaderSize && checkResponse(request.data(), response.data()) == 0;
    const bool wrote = !fuzz_line::attemptedWrites().empty();
    if (wrote) FUZZ_CHECK(accepted && length >= kLeastRechargeAnswer);
    if (accepted && length < kLeastRechargeAnswer) FUZZ_CHECK(result == kProtocolMessageInvalid);
    if (!wrote) FUZZ_CHECK(board.card.blocks == sampleCard.blocks);
    if (result == 0) {
        FUZZ_CHECK(wrote);
        const card_model::CardMemory complete =
            card_model::cardAfterRecharge(sampleCard, response.data() + kTransitRechargeDataOffset);
        FUZZ_CHECK(board.card.blocks == complete.blocks);
    }
    for (size_t index = 1; index < sent.size(); ++index) {
        FUZZ_CHECK(sent[index].size() == 15 && sent[index][4] == kHostConfirmation);
        FUZZ_CHECK(sent[index][13] == kHostTransitRecharge && sent[index][14] == result);
    }
    return 0;
}
