// A link-time stand-in for the reader's contact-slot commands: every APDU
// that reaches reader command 5 is recorded with its slot, and answered by
// the test's card (a function of slot and APDU) or, when none is set, from a
// queue of scripted answers.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

namespace cards {

using Bytes = std::vector<uint8_t>;

struct ReaderAnswer {
    uint8_t status = 0;  // the reader's status byte
    Bytes bytes;         // the card's answer, status word included
};

struct SentApdu {
    uint8_t slot;
    Bytes bytes;
};

struct ReaderDouble {
    std::deque<ReaderAnswer> script;
    std::function<ReaderAnswer(uint8_t slot, const Bytes &apdu)> card;
    std::vector<SentApdu> sent;
    std::vector<uint8_t> poweredOn;
    std::vector<uint8_t> poweredOff;
    std::vector<uint8_t> readerStates;
    uint8_t powerOnStatus = 0;
    // Per exchange that the trace was told about: its index in sent, and
    // the answer bytes it hides.
    std::vector<std::pair<size_t, uint16_t>> hiddenAnswerBytes;
    int linkWipes = 0;

    void reset()
    {
        *this = ReaderDouble{};
    }
    // The APDUs sent to one slot, GET RESPONSE included.
    std::vector<Bytes> apdusTo(uint8_t slot) const;
};

ReaderDouble &reader();

Bytes ok(Bytes data = {});  // data followed by 90 00

}  // namespace cards
