// The reader double for the contact slot: records each APDU and answers from the test's card or script.

#include "card_reader_double.h"

#include "reader/commands.h"
#include "reader/frame.h"

#include <algorithm>

namespace cards {

// Stands in for the reader's slot commands and keeps what it was asked in one shared instance.
// moduleExchange logs the APDU before it picks an answer: the card function if set, else the next
// scripted answer, else kLinkNoAnswer. The power, state and wipe calls only leave a trace there,
// so a test resets the instance before it starts.
ReaderDouble &reader()
{
    static ReaderDouble instance;
    return instance;
}

std::vector<Bytes> ReaderDouble::apdusTo(uint8_t slot) const
{
    std::vector<Bytes> out;
    for (const SentApdu &apdu : sent) {
        if (apdu.slot == slot) out.push_back(apdu.bytes);
    }
    return out;
}

Bytes ok(Bytes data)
{
    data.push_back(0x90);
    data.push_back(0x00);
    return data;
}

}  // namespace cards

using cards::reader;

uint8_t moduleExchange(uint8_t slot, uint16_t, const uint8_t *message, uint16_t n, uint16_t *answerLength,
                       uint8_t *answer, uint16_t answerCapacity)
{
    cards::Bytes apdu(message, message + n);
    reader().sent.push_back({slot, apdu});
    cards::ReaderAnswer reply;
    if (reader().card) {
        reply = reader().card(slot, apdu);
    } else if (!reader().script.empty()) {
        reply = reader().script.front();
        reader().script.pop_front();
    } else {
        reply.status = kLinkNoAnswer;
    }
    // With a non-zero status the caller's buffer and length stay untouched. Otherwise the answer
    // is cut to the buffer's capacity and the length reports what was copied.
    if (reply.status == 0) {
        uint16_t count = static_cast<uint16_t>(std::min<size_t>(reply.bytes.size(), answerCapacity));
        std::copy_n(reply.bytes.begin(), count, answer);
        *answerLength = count;
    }
    return reply.status;
}

uint8_t powerOnSlot(uint8_t slot, uint16_t *answerLength, uint8_t *answer, uint16_t answerCapacity)
{
    reader().poweredOn.push_back(slot);
    // The length is written only together with the two bytes, so a smaller buffer leaves it as the
    // caller set it.
    if (reader().powerOnStatus == 0 && answerCapacity >= 2) {
        answer[0] = 0x3B;
        answer[1] = 0x00;
        *answerLength = 2;
    }
    return reader().powerOnStatus;
}

uint8_t powerOffSlot(uint8_t slot)
{
    reader().poweredOff.push_back(slot);
    return 0;
}

uint8_t setReaderState(uint8_t state)
{
    reader().readerStates.push_back(state);
    return 0;
}

void hideNextExchangeFromTrace(const TraceSecret &secret)
{
    // The coming exchange is not yet in sent, so the present size is the index it will get.
    reader().hiddenAnswerBytes.push_back({reader().sent.size(), secret.responseCount});
}

void wipeExchangeBuffers()
{
    reader().linkWipes++;
}
