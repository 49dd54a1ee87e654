// A host program's whole card path against the emulator: read the card,
// have the issuer prepare a recharge from the image, write it, and look at
// what the call returned, what the console showed and what the card holds
// afterwards next to what the complete recharge leaves there.
#pragma once

#include "reader_fixture.h"
#include "card_model.h"

#include "issuer.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace e2e {

// One writeCardSPTrans as the user sees it.
struct RechargeRun {
    uint8_t status = 0xFF;
    std::string console;
    int32_t value1 = -1;
    int32_t value2 = -1;
    CardMemory before{};       // the card in the field before the call
    CardMemory after{};        // and after it
    CardMemory complete{};     // as the complete recharge leaves it
    std::vector<int> written;  // blocks the card took, in order
    std::vector<int> sent;     // blocks the library asked to write, in order

    std::vector<int> changedBlocks() const
    {
        return differingBlocks(before, after);
    }
    // The blocks the complete recharge would have changed too and did not.
    std::vector<int> blocksNotWritten() const
    {
        return differingBlocks(after, complete);
    }
    // The blocks that changed to something else than what the complete
    // recharge puts there: none, ever.
    std::vector<int> blocksChangedWrongly() const
    {
        std::vector<int> wrong;
        for (int b : changedBlocks())
            if (after.blocks[b] != complete.blocks[b]) wrong.push_back(b);
        return wrong;
    }
};

// A recharge text with one byte of each block of the main record flipped
// by flip (non-zero), so that every block the recharge writes differs from
// what the card read before held there.
inline std::string withChangedMainRecord(const std::string &text, uint8_t flip)
{
    std::vector<uint8_t> bytes = fromHex(text);
    if (bytes.size() < card_model::kSkippedBytes + card_model::kRechargeBytes) return text;
    uint8_t *u = bytes.data() + card_model::kSkippedBytes;
    u[0] ^= flip;   // block 14 byte 0
    u[6] ^= flip;   // block 13 byte 2 (low six bits) or byte 1 (top two)
    u[51] ^= flip;  // block 12 byte 9
    return toHex(bytes.data(), bytes.size());
}

inline std::vector<int> sorted(std::vector<int> blocks)
{
    std::sort(blocks.begin(), blocks.end());
    return blocks;
}

class CardPathTest : public ReaderTest {
protected:
    // Puts card in the field, reads it as the host does (which must work)
    // and returns the recharge text the issuer makes for it. purse 1 or 2,
    // or 0 with selector naming no purse; selector, when non-zero, replaces
    // the purse's own selector byte. The text also changes a byte of each
    // block of the main record, so every block the recharge writes changes.
    std::string readAndPrepare(const CardMemory &card, int purse, bool shift, uint32_t amount,
                               uint8_t selector = 0)
    {
        reader.clearFaults();
        reader.insertCard(card);
        uint32_t serial = 0;
        char image[VMX_IMAGE_BUFFER_SIZE] = {};
        EXPECT_EQ(readCardSPTrans(&serial, nullptr, nullptr, image), 0) << "the read before the recharge";
        readSerial = serial;
        vmx::emu::RechargeRequest request;
        request.serial = serial;
        request.amount = amount;
        request.purse = purse;
        request.selector = selector;
        request.shift = shift;
        std::string text, error;
        EXPECT_TRUE(vmx::emu::makeRechargeText(image, request, &text, &error)) << error;
        return withChangedMainRecord(text, 0x5A);
    }

    RechargeRun write(const std::string &text)
    {
        RechargeRun run;
        run.before = reader.card();
        std::array<uint8_t, card_model::kRechargeBytes> data{};
        EXPECT_TRUE(card_model::rechargeDataOf(text, data));
        run.complete = card_model::cardAfterRecharge(run.before, data.data());
        reader.clearTranscript();
        uint32_t serial = readSerial;
        ::testing::internal::CaptureStdout();
        run.status = writeCardSPTrans(&serial, text.c_str(), 0, &run.value1, &run.value2);
        run.console = ::testing::internal::GetCapturedStdout();
        run.after = reader.card();
        run.written = reader.writtenBlocks();
        for (const Exchange &e : reader.transcript())
            if (e.command == 17 && e.request.size() > 5) run.sent.push_back(e.request[4]);
        return run;
    }

    // Restarts the emulator with these options (its card stays) and points
    // COM1 at its new line.
    void restartReader(const vmx::emu::ReaderOptions &options)
    {
        const CardMemory card = reader.card();
        reader.stop();
        ASSERT_TRUE(readertest::startReaderOnCom1(reader, options));
        reader.insertCard(card);
    }

    uint32_t readSerial = 0;
};

}  // namespace e2e
