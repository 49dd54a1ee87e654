// A small SAM and user card behind the reader double, enough to drive the
// opening, the load and the log collections: the SAM derives card keys and
// computes certificates (a keyed fold, not the scheme's cipher), the card
// keeps its files, checks its mutual authentication with the derived keys
// and grants the key's access.
#pragma once

#include "card_reader_double.h"

#include "benefit/card_commands.h"
#include "benefit/des_library.h"

#include <array>
#include <map>

namespace cards {

inline Bytes sw(uint8_t a, uint8_t b)
{
    return {a, b};
}

struct FakeCards {
    Bytes serial{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    std::map<uint16_t, Bytes> files;  // transparent files of the user card
    std::vector<Bytes> log;           // 3F03, newest first
    uint32_t balance = 0;
    Bytes challenge{0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7};
    uint16_t selected = 0x3F00;
    std::map<uint16_t, Bytes> samFiles;  // the SAM's (or master card's) files
    std::vector<Bytes> samLog;           // 3F03 of a master card
    // Faults
    bool swapPlaintexts = false;
    bool reflect = false;
    Bytes replayAnswer;  // answered instead of a fresh one
    Bytes lastAnswer;
    uint8_t refuseIns = 0;  // answered 69 82

    // The card key for a SAM reference: a function of serial and reference.
    Bytes keyFor(uint8_t reference) const
    {
        Bytes key(16);
        for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(serial[i % 8] ^ reference ^ (i * 7));
        return key;
    }
    static uint8_t derivationFor(uint8_t cardReference)
    {
        switch (cardReference) {
        case 0x84:
            return 0x84;
        case 0x83:
            return 0x86;
        default:
            return 0x8F;  // 0x8F and 0x8D
        }
    }
    // The SAM's certificate: a fold of the input under the code.
    static Bytes certificate(uint8_t code, const uint8_t *input, size_t length)
    {
        Bytes out{code, static_cast<uint8_t>(code + 1), static_cast<uint8_t>(code + 2),
                  static_cast<uint8_t>(code + 3)};
        for (size_t i = 0; i < length; ++i) out[i % 4] = static_cast<uint8_t>((out[i % 4] ^ input[i]) + 1);
        return out;
    }

    ReaderAnswer sam(const Bytes &apdu);
    ReaderAnswer user(const Bytes &apdu);
    ReaderAnswer answer(uint8_t slot, const Bytes &apdu)
    {
        return slot == kSamSlot ? sam(apdu) : user(apdu);
    }
    void install()
    {
        reader().card = [this](uint8_t slot, const Bytes &apdu) { return answer(slot, apdu); };
    }

    // Personalises a consistent card: holder, benefit record (active),
    // balance with its certificate under reference, a log of kind 7.
    void personalise(uint32_t startBalance, uint16_t reference);
    void certifyBalance(uint32_t forBalance);
};

}  // namespace cards
