// The recharge text of writeCardSPTrans, as any text a host program may
// pass, written onto a fresh emulated card each time (the card read at
// start-up, four different balances). Whatever the text:
//
// - a text shorter than 202 or longer than 2000 digits is refused with 46
//   before anything reaches the reader;
// - the write requests sent are a run the documented order allows: a
//   prefix of the main record, then of its copy, then of the purse's
//   writes; never a block outside them;
// - every block of the card afterwards holds either what it held or what
//   the complete recharge puts there, and a block outside the order never
//   changes;
// - 0 means the card is exactly as the complete recharge leaves it, and
//   the balances returned are the card's.
#include "fuzz_check.h"
#include "fuzz_line.h"

#include <velmorandix.h>

#include "card_model.h"
#include "reader_emulator.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

constexpr uint32_t kSerial = 0x1A2B3C4D;
uint32_t cardSerial = 0;
card_model::CardMemory sampleCard;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    sampleCard = card_model::distinctCard(kSerial);
    vmx::emu::BoardState &board = fuzz_line::serveBoard();
    board.moduleSerial = 0x4D4F4455;
    vmx::emu::cardEntersField(board, sampleCard);
    FUZZ_CHECK(initApplication("0;0;0;1:115200,8,0,0") == VMX_STATUS_OK);
    char image[VMX_IMAGE_BUFFER_SIZE] = {};
    FUZZ_CHECK(readCardSPTrans(&cardSerial, nullptr, nullptr, image) == VMX_STATUS_OK);
    FUZZ_CHECK(cardSerial == kSerial);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    const std::string raw(reinterpret_cast<const char *>(data), size);
    const std::string text = raw.substr(0, raw.find('\0'));  // as the C string reads

    // The same card, back in the field, before every recharge.
    vmx::emu::BoardState &board = fuzz_line::serveBoard();
    board.moduleSerial = 0x4D4F4455;
    vmx::emu::cardEntersField(board, sampleCard);

    uint32_t serial = cardSerial;
    int32_t value1 = -1, value2 = -1;
    const uint8_t status = writeCardSPTrans(&serial, text.c_str(), 0, &value1, &value2);
    const card_model::CardMemory after = board.card;
    const std::vector<int> &sent = fuzz_line::attemptedWrites();

    if (text.size() < 202 || text.size() > 2000) {
        FUZZ_CHECK(status == VMX_STATUS_BAD_RECHARGE_TEXT);
        FUZZ_CHECK(fuzz_line::commandsSent().empty());
        FUZZ_CHECK(after.blocks == sampleCard.blocks);
        return 0;
    }

    std::array<uint8_t, card_model::kRechargeBytes> recharge{};
    FUZZ_CHECK(card_model::rechargeDataOf(text, recharge));
    const int purse = card_model::purseOf(recharge[card_model::kSelectorAt]);
    const bool shift = purse != 0 && recharge[card_model::kShiftAt] == 1;
    FUZZ_CHECK(card_model::isAllowedWriteSequence(sent, purse, shift));

    const card_model::CardMemory complete = card_model::cardAfterRecharge(sampleCard, recharge.data());
    const std::vector<int> order = card_model::documentedWriteOrder(purse, shift);
    for (int block = 0; block < vmx::emu::kCardBlocks; ++block) {
        const bool inOrder = std::find(order.begin(), order.end(), block) != order.end();
        const bool unchanged = after.blocks[block] == sampleCard.blocks[block];
        FUZZ_CHECK(unchanged || (inOrder && after.blocks[block] == complete.blocks[block]));
    }
    if (status == VMX_STATUS_OK) {
        FUZZ_CHECK(after.blocks == complete.blocks);
        FUZZ_CHECK(value1 == card_model::firstBalance(after));
        FUZZ_CHECK(value2 == card_model::secondBalance(after));
    } else {
        FUZZ_CHECK(value1 == -1 && value2 == -1);
    }
    return 0;
}
