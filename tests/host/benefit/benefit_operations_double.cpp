// The stand-in for the benefit card side, scripted by the host transactions' tests.

#include "benefit_operations_double.h"

#include "benefit/benefit_operations.h"

#include <cstring>

namespace benefitdouble {

Script &script()
{
    // The static lives as long as the program, so what one test scripts is still there for the
    // next until reset runs.
    static Script value;
    return value;
}

Calls &calls()
{
    static Calls value;
    return value;
}

void reset()
{
    // Fresh objects empty both queues and drop onCollect, which may hold references to a finished
    // test's locals.
    script() = Script{};
    calls() = Calls{};
}

Bytes payloadBlock(uint16_t counter, uint16_t blocks, uint16_t entries)
{
    // The size is 6 + 50 * entries: 3 entries give 156 bytes. With counter 2, entry 1 starts at 2
    // * 31 + 7 = 69.
    Bytes out = {uint8_t(counter),     uint8_t(counter >> 8), uint8_t(blocks),
                 uint8_t(blocks >> 8), uint8_t(entries),      uint8_t(entries >> 8)};
    for (uint16_t entry = 0; entry < entries; ++entry)
        for (uint16_t at = 0; at < kLogEntrySize; ++at) out.push_back(uint8_t(counter * 31 + entry * 7 + at));
    return out;
}

}  // namespace benefitdouble

using namespace benefitdouble;

namespace {

uint8_t collect(std::deque<Block> &blocks, uint8_t *payload, uint16_t &length, uint16_t &next,
                uint16_t &blockCount)
{
    if (script().onCollect) script().onCollect();
    length = 0;
    if (blocks.empty()) return kLogNothing;
    const Block block = blocks.front();
    // The block leaves the queue even if its result is an error, so a repeated collection gets the
    // following one.
    blocks.pop_front();
    // The caller's buffer must have room for the scripted payload. Three entries move next by (156
    // - 6) / 50 = 3; a failed block leaves next and blockCount as they were.
    if (block.result == 0 && !block.payload.empty()) {
        std::memcpy(payload, block.payload.data(), block.payload.size());
        length = uint16_t(block.payload.size());
        next = uint16_t(next + (length - kLogPayloadHeader) / kLogEntrySize);
        ++blockCount;
    }
    return block.result;
}

}  // namespace

// The opened cards' images, as the transactions name the cards by them.
const SamImages &samImages()
{
    static const SamImages images{};
    return images;
}

const UserCardImages &userCardImages()
{
    static const UserCardImages images{};
    return images;
}

uint8_t applyHostLoad(const uint8_t *answer, uint16_t length)
{
    // The bytes are copied, so the record outlives the caller's buffer.
    calls().loadAnswers.emplace_back(answer, answer + length);
    return script().loadResult;
}

uint8_t collectUserLog(uint8_t *payload, uint16_t &length, uint16_t &next, uint16_t &blockCount)
{
    ++calls().userCollections;
    return collect(script().userBlocks, payload, length, next, blockCount);
}

uint8_t collectMasterLog(uint8_t *payload, uint16_t &length, uint16_t &next, uint16_t &blockCount)
{
    ++calls().masterCollections;
    return collect(script().masterBlocks, payload, length, next, blockCount);
}

uint8_t masterLogDone(uint16_t blocksSent)
{
    calls().doneAsked.push_back(blocksSent);
    // With masterBlocksInLog at 3, counts 1 and 2 give 1 and count 3 gives 0.
    return blocksSent >= script().masterBlocksInLog ? 0 : 1;
}

// The cards here hold nothing of an earlier attempt.
CardBeforeGrant cardBeforeGrant(uint16_t, uint32_t)
{
    return {0, false};
}
