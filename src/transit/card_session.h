// A transit card's session: the reader's session (reader/card_session.h)
// that also holds the card's sector keys, and forgets them on every way out,
// before the reader is told its end state.
#pragma once

#include <cstdint>

#include "reader/card_session.h"
#include "transit/card_read.h"

class CardSession {
public:
    // The reader's state as it is.
    CardSession() = default;
    // The reader put in state now.
    explicit CardSession(uint8_t state) : reader(state) {}
    CardSession(const CardSession &) = delete;
    CardSession &operator=(const CardSession &) = delete;
    ~CardSession()
    {
        forgetCardKeys();
    }

    // The state every way out from here on leaves the reader in.
    void endIn(uint8_t state)
    {
        reader.endIn(state);
    }
    // The keys go before the session ends: none is held while the host is
    // asked.
    void forgetKeys()
    {
        forgetCardKeys();
    }

private:
    ReaderSession reader;
};
