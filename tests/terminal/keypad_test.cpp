// The keypad: the hand-over queue between the keypad thread and the main
// thread, and the console bytes turned into keys on both platforms.
#include "terminal_fixture.h"

#include "library/console.h"

#include <chrono>
#include <thread>

namespace {

// A console as a script of bytes; kConsoleNoByte marks a pause longer than
// the escape-sequence wait. A blocking read waits through such a pause.
std::deque<int> consoleBytes;

int scriptedConsole(int waitMs)
{
    while (!consoleBytes.empty()) {
        int byte = consoleBytes.front();
        consoleBytes.pop_front();
        if (byte != kConsoleNoByte) return byte;
        if (waitMs >= 0) return kConsoleNoByte;
    }
    return kConsoleEnd;
}

std::vector<int> decodeAll(std::vector<int> bytes, int (*decode)(ConsoleByteReader, KeyDecoder &))
{
    consoleBytes.assign(bytes.begin(), bytes.end());
    KeyDecoder decoder;
    std::vector<int> keys;
    for (int guard = 0; guard < 100; ++guard) {
        int key = decode(scriptedConsole, decoder);
        if (key == kConsoleEnd) break;
        if (key != kNoKey) keys.push_back(key);
    }
    return keys;
}

constexpr int kGap = kConsoleNoByte;

struct DecodeCase {
    const char *what;
    std::vector<int> bytes;
    std::vector<int> keys;
};

TEST(TerminalKeys, EnterBackspaceEscAndSequencesMapAsAUserExpects)
{
    const DecodeCase cases[] = {
        {"plain characters pass", {'1', 'a', '@'}, {'1', 'a', '@'}},
        {"CR is Enter", {'\r'}, {13}},
        {"LF is Enter", {'\n'}, {13}},
        {"CRLF is one Enter", {'\r', '\n', '5'}, {13, '5'}},
        {"two CRs are two Enters", {'\r', '\r'}, {13, 13}},
        {"two LFs are two Enters", {'\n', '\n'}, {13, 13}},
        {"DEL and BS are Backspace", {127, 8}, {8, 8}},
        {"a lone Esc", {27, kGap, '1'}, {27, '1'}},
        {"Esc at the end of input", {27}, {27}},
        {"arrow keys dropped", {27, '[', 'A', 27, '[', 'D', '2'}, {'2'}},
        {"application-mode arrows dropped", {27, 'O', 'B', '3'}, {'3'}},
        {"function keys with parameters dropped",
         {27, '[', '1', '5', '~', 27, '[', '1', ';', '5', 'C', '4'},
         {'4'}},
        {"Linux console function keys dropped", {27, '[', '[', 'A', '6'}, {'6'}},
        {"Esc then a key typed at once", {27, '7'}, {27, '7'}},
        {"Esc twice", {27, 27, kGap}, {27, 27}},
        {"a cut sequence takes nothing after the pause", {27, '[', kGap, '8'}, {'8'}},
        {"0xFF is never read as no key", {0xFF, '9'}, {'9'}},
    };
    for (const DecodeCase &c : cases) {
        EXPECT_EQ(decodeAll(c.bytes, decodeTerminalKey), c.keys) << c.what;
    }
}

TEST(ConsoleKeys, ExtendedKeyPairsAreDroppedAndTheRestMapsAlike)
{
    const DecodeCase cases[] = {
        {"arrow keys as 224 pairs", {224, 'H', 224, 'P', '1'}, {'1'}},
        {"function keys as 0 pairs", {0, ';', 0, 'D', '2'}, {'2'}},
        {"Enter, Backspace, Esc", {13, 8, 27}, {13, 8, 27}},
        {"Ctrl+Enter's LF is Enter", {10}, {13}},
        {"the code of a pair is never a key", {224, 13, '3'}, {'3'}},
    };
    for (const DecodeCase &c : cases) {
        EXPECT_EQ(decodeAll(c.bytes, decodeConsoleKey), c.keys) << c.what;
    }
}

TEST(KeyQueue, ABurstFasterThanThePollingArrivesWholeAndInOrder)
{
    KeyQueue queue;
    constexpr int kBurst = 5000;
    std::thread typist([&queue] {
        for (int i = 0; i < kBurst; ++i) {
            uint8_t key = static_cast<uint8_t>('0' + i % 10);
            while (!queue.push(key)) std::this_thread::yield();
        }
    });
    std::vector<uint8_t> got;
    while (got.size() < static_cast<size_t>(kBurst)) {
        uint8_t key = takeKeyWithin(queue, 2000);
        if (key == kNoKey) break;
        got.push_back(key);
    }
    typist.join();
    ASSERT_EQ(got.size(), static_cast<size_t>(kBurst));
    for (int i = 0; i < kBurst; ++i) ASSERT_EQ(got[i], '0' + i % 10) << "key " << i;
}

TEST(KeyQueue, KeysTypedBeforeTheReaderLooksWaitForIt)
{
    KeyQueue queue;
    for (uint8_t key : std::initializer_list<uint8_t>{'4', '2', kKeyEnter}) ASSERT_TRUE(queue.push(key));
    EXPECT_EQ(takeKeyWithin(queue, 0), '4');
    EXPECT_EQ(takeKeyWithin(queue, 0), '2');
    EXPECT_EQ(takeKeyWithin(queue, 0), kKeyEnter);
}

TEST(KeyQueue, AFullQueueRefusesRatherThanOverwrites)
{
    KeyQueue queue;
    for (uint32_t i = 0; i < KeyQueue::kCapacity; ++i) ASSERT_TRUE(queue.push(static_cast<uint8_t>(i)));
    EXPECT_FALSE(queue.push(0xAA));
    uint8_t key = 0;
    ASSERT_TRUE(queue.pop(key));
    EXPECT_EQ(key, 0);
    EXPECT_TRUE(queue.push(0xAA));
}

// What the queue's memory holds once the keys of a password are taken: no
// digit of it is left in a slot.
TEST(KeyQueue, AKeyTakenIsWipedFromItsSlot)
{
    KeyQueue queue;
    for (uint8_t key : std::initializer_list<uint8_t>{'3', '1', '4', '1', '5', '9', kKeyEnter}) {
        ASSERT_TRUE(queue.push(key));
    }
    std::vector<uint8_t> taken;
    for (uint8_t key = takeKeyWithin(queue, 0); key != kNoKey; key = takeKeyWithin(queue, 0)) {
        taken.push_back(key);
    }
    EXPECT_EQ(taken, (std::vector<uint8_t>{'3', '1', '4', '1', '5', '9', kKeyEnter}));
    const auto *memory = reinterpret_cast<const uint8_t *>(&queue);
    for (size_t at = 0; at < sizeof queue; ++at) {
        EXPECT_FALSE(memory[at] >= '0' && memory[at] <= '9') << "byte " << at << ": " << memory[at];
    }
}

TEST(KeyQueue, NoKeyAfterTheWholeWait)
{
    KeyQueue queue;
    uint32_t start = getTicks();
    EXPECT_EQ(takeKeyWithin(queue, 60), kNoKey);
    EXPECT_GE(getTicks() - start, 60u);
}

}  // namespace
