// The card session: the reader's state while the program works with a card.
// The reader is told when a card operation begins and what to go back to
// when it ends; a session is the one place that tells it, so that no way
// out of an operation (an error's early return included) leaves the reader
// in the card state or the exchange buffers holding key material.
//
// Sessions nest: an operation that opens its own inside a screen's or a
// sale's sends its own states, in the order the reader gets them.
#pragma once

#include <cstdint>

#include "reader/commands.h"
#include "reader/frame.h"

class ReaderSession {
public:
    // The reader's state as it is.
    ReaderSession() = default;
    // The reader put in state now.
    explicit ReaderSession(uint8_t state)
    {
        setReaderState(state);
    }
    ReaderSession(const ReaderSession &) = delete;
    ReaderSession &operator=(const ReaderSession &) = delete;

    // At the end: the state chosen, if any, then the exchange buffers wiped.
    ~ReaderSession()
    {
        if (endChosen) {
            setReaderState(endState);
        }
        wipeExchangeBuffers();
    }

    // A change of state within the session, sent now.
    void enter(uint8_t state)
    {
        setReaderState(state);
    }

    // Sent now; true when the reader answered with a frame, whatever its
    // status (start-up takes any answer as a reader present).
    bool enterAnswered(uint8_t state)
    {
        return readerTransact(kCommandSetReaderState, &state, 1) != 0;
    }

    // The state every way out from here on leaves the reader in.
    void endIn(uint8_t state)
    {
        endChosen = true;
        endState = state;
    }

private:
    bool endChosen = false;
    uint8_t endState = 0;
};
