// The card keys live only as long as the operation that needs them: after
// every read and every recharge, done or failed, the library holds none of
// them, neither the sector keys nor the module's answers nor the buffers of
// the exchanges that carried them.
#include "card_path.h"

#include "reader/frame.h"
#include "transit/card_read.h"

#include <algorithm>

namespace e2e {
namespace {

using vmx::emu::deriveCardKey;

class KeysAtRest : public CardPathTest {
protected:
    void expectNoKeyHeld()
    {
        EXPECT_FALSE(cardKeysHeld());
        std::vector<vmx::emu::CardKey> keys;
        for (uint8_t index = 0; index < 4; ++index) keys.push_back(deriveCardKey(index, 2, 1, kSerial));
        keys.push_back(deriveCardKey(1, 2, 2, kSerial));  // the main record's write key
        keys.push_back(deriveCardKey(2, 2, 2, kSerial));  // the purse key the host sent
        const uint8_t *data = responseData();
        for (const auto &key : keys) {
            EXPECT_EQ(std::search(data, data + kMaxResponseData, key.begin(), key.end()),
                      data + kMaxResponseData)
                << "a key left in the last answer";
        }
    }
};

TEST_F(KeysAtRest, AfterAReadDoneOrFailed)
{
    openReader();
    readImage();
    expectNoKeyHeld();

    // Failing after the keys came: the sector read, then a module check.
    reader.addFault({.kind = FaultKind::Status, .command = 16, .block = 20, .status = 0x83});
    uint32_t serial = 0;
    char image[VMX_IMAGE_BUFFER_SIZE] = {};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(readCardSPTrans(&serial, nullptr, nullptr, image), 0x83);
    ::testing::internal::GetCapturedStdout();
    expectNoKeyHeld();
    reader.addFault({.kind = FaultKind::RefuseModuleCheck, .moduleLetter = 'V'});
    EXPECT_EQ(readCardSPTrans(&serial, nullptr, nullptr, image), 1);
    expectNoKeyHeld();
}

TEST_F(KeysAtRest, AfterARechargeDoneOrFailed)
{
    openReader();
    RechargeRun run = write(readAndPrepare(card_model::distinctCard(kSerial), 1, false, 700));
    EXPECT_EQ(run.status, 0);
    expectNoKeyHeld();

    const std::string text = readAndPrepare(card_model::distinctCard(kSerial), 2, false, 700);
    reader.addFault({.kind = FaultKind::FailBlockWrite, .block = 33});
    run = write(text);
    EXPECT_EQ(run.status, VMX_STATUS_WRITE_PURSE_VALUE);
    expectNoKeyHeld();
}

}  // namespace
}  // namespace e2e
