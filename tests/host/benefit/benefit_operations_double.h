// A stand-in for the card side of the benefit operations, so that the host
// transactions are tested without a card: it records what it was given and
// hands back the results and payload blocks the test scripted.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace benefitdouble {

using Bytes = std::vector<uint8_t>;

// One collection: its result and the payload it fills (may be empty).
struct Block {
    uint8_t result = 0;
    Bytes payload;
};

struct Script {
    uint8_t loadResult = 0;
    std::deque<Block> userBlocks;
    std::deque<Block> masterBlocks;
    uint16_t masterBlocksInLog = 0;   // masterLogDone gives 0 from this many on
    std::function<void()> onCollect;  // runs at each collection, before it fills
};

struct Calls {
    std::vector<Bytes> loadAnswers;  // what applyHostLoad was given
    int userCollections = 0;
    int masterCollections = 0;
    std::vector<uint16_t> doneAsked;  // masterLogDone's arguments
};

Script &script();
Calls &calls();
void reset();

// A payload block as the card side lays it out: block counter, blocks,
// entries (16-bit, low byte first), then 50 bytes per entry of a pattern
// that tells blocks apart.
Bytes payloadBlock(uint16_t counter, uint16_t blocks, uint16_t entries);

}  // namespace benefitdouble
