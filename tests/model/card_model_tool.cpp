// vmx-card-model: the tests' model of the card as a program, for test
// scripts that cannot link it (the Windows run under Wine).
//
//   vmx-card-model serial DUMP            the card's serial, decimal
//   vmx-card-model image DUMP             the image a read hands out (332 digits)
//   vmx-card-model balances DUMP          the two balances a read reports
//   vmx-card-model blocks DUMP            the card's 64 blocks, a line each
//   vmx-card-model recharged DUMP TEXT    the card as the complete recharge of
//                                         TEXT leaves it: 64 lines, a block each
//
// DUMP is a card dump as the reader emulator keeps it (raw or text).
#include "card_model.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int usage()
{
    std::fputs("usage: vmx-card-model serial|image|balances|blocks DUMP\n"
               "       vmx-card-model recharged DUMP RECHARGE-TEXT\n",
               stderr);
    return 2;
}

void printBlocks(const card_model::CardMemory &card)
{
    for (const card_model::Block &block : card.blocks)
        std::printf("%s\n", card_model::hexOf(block.data(), block.size()).c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) return usage();
    const std::string verb = argv[1];
    card_model::CardMemory card;
    std::string error;
    if (!vmx::emu::loadCardDump(argv[2], card, &error)) {
        std::fprintf(stderr, "vmx-card-model: %s\n", error.c_str());
        return 1;
    }
    if (verb == "serial" && argc == 3) {
        std::printf("%lu\n", static_cast<unsigned long>(card.serial()));
    } else if (verb == "image" && argc == 3) {
        std::printf("%s\n", card_model::imageHexOf(card).c_str());
    } else if (verb == "balances" && argc == 3) {
        std::printf("%ld %ld\n", static_cast<long>(card_model::firstBalance(card)),
                    static_cast<long>(card_model::secondBalance(card)));
    } else if (verb == "blocks" && argc == 3) {
        printBlocks(card);
    } else if (verb == "recharged" && argc == 4) {
        std::array<uint8_t, card_model::kRechargeBytes> recharge{};
        if (!card_model::rechargeDataOf(argv[3], recharge)) {
            std::fputs("vmx-card-model: the recharge text is too short\n", stderr);
            return 1;
        }
        printBlocks(card_model::cardAfterRecharge(card, recharge.data()));
    } else {
        return usage();
    }
    return 0;
}
