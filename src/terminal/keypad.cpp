// The common half of the keypad: the queue between the keypad thread and the
// main thread, the two key readers, and the decoding of console bytes into
// keys that both platform halves share.
#include "terminal/keypad.h"

#include <cstdio>
#include <cstdlib>

#include "library/console.h"

namespace {

KeyQueue keyQueue;
KeySource installedSource = nullptr;
bool keypadStarted = false;  // main thread only
std::atomic<bool> consoleInputEnded{false};

// Enter, Backspace and the no-key value, for a byte that starts no sequence.
int mapConsoleByte(int byte, KeyDecoder &decoder)
{
    bool afterCarriageReturn = decoder.afterCarriageReturn;
    decoder.afterCarriageReturn = byte == '\r';
    switch (byte) {
    case '\r':
        return kKeyEnter;
    case '\n':
        return afterCarriageReturn ? kNoKey : kKeyEnter;
    case 8:
    case 127:
        return kKeyBackspace;
    case kNoKey:
        return kNoKey;  // would read as "no key" further on
    default:
        return byte;
    }
}

int nextByte(ConsoleByteReader read, KeyDecoder &decoder, int waitMs)
{
    if (decoder.pending != kConsoleNoByte) {
        int byte = decoder.pending;
        decoder.pending = kConsoleNoByte;
        return byte;
    }
    return read(waitMs);
}

bool isSequenceFinal(int byte)
{
    return byte >= 0x40 && byte <= 0x7E;
}

bool isSequenceParameter(int byte)
{
    return byte >= 0x20 && byte <= 0x3F;
}

// After ESC [ (a control sequence: parameters, then one final byte; the Linux
// console's function keys add one more "["): reads up to the final byte.
// A byte that cannot belong to the sequence is kept for the next key.
void skipControlSequence(ConsoleByteReader read, KeyDecoder &decoder)
{
    int byte = read(kEscapeSequenceWaitMs);
    if (byte == '[') {
        byte = read(kEscapeSequenceWaitMs);
    }
    while (isSequenceParameter(byte)) {
        byte = read(kEscapeSequenceWaitMs);
    }
    if (byte == kConsoleNoByte || isSequenceFinal(byte)) {
        return;
    }
    decoder.pending = byte;
}

}  // namespace

bool KeyQueue::push(uint8_t key)
{
    uint32_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) == kCapacity) {
        return false;
    }
    keys_[tail % kCapacity] = key;
    tail_.store(tail + 1, std::memory_order_release);
    keyArrivalSignal();
    return true;
}

bool KeyQueue::pop(uint8_t &key)
{
    uint32_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) {
        return false;
    }
    // A key taken leaves nothing behind: it may be a password's digit. The
    // slot is the consumer's until head moves on.
    key = keys_[head % kCapacity];
    keys_[head % kCapacity] = kNoKey;
    head_.store(head + 1, std::memory_order_release);
    return true;
}

uint8_t takeKeyWithin(KeyQueue &queue, uint32_t limitMs)
{
    const uint32_t start = getTicks();
    for (;;) {
        uint8_t key = kNoKey;
        if (queue.pop(key)) {
            return key;
        }
        const uint32_t waited = getTicks() - start;
        if (waited >= limitMs || consoleInputEnded.load()) {
            return kNoKey;
        }
        keyArrivalWait(limitMs - waited);
    }
}

uint8_t readKey()
{
    if (installedSource != nullptr) {
        return installedSource();
    }
    if (!keypadStarted) {
        keypadStarted = true;
        keypadPlatformStart();
    }
    return takeKeyWithin(keyQueue, kKeyWaitMs);
}

uint8_t readOperatorKey()
{
    const uint8_t key = readKey();
    if (key == kNoKey && keypadInputEnded()) {
        std::fflush(stdout);
        std::fputs("\nthe console input has ended: no key can come, the terminal stops\n", stderr);
        std::exit(kExitConsoleInputEnded);
    }
    return key;
}

uint8_t waitKey()
{
    uint8_t key = kNoKey;
    while (key == kNoKey) {
        key = readOperatorKey();
    }
    return key;
}

void setKeySource(KeySource source)
{
    installedSource = source;
}

bool keypadInputEnded()
{
    return installedSource == nullptr && consoleInputEnded.load();
}

void keypadDeliver(uint8_t key)
{
    // The main thread may be busy with a long exchange: wait for room rather
    // than drop the key.
    while (!keyQueue.push(key)) {
        sleepMs(1);
    }
}

void keypadDeliverEnd()
{
    consoleInputEnded.store(true);
    keyArrivalSignal();
}

int decodeTerminalKey(ConsoleByteReader read, KeyDecoder &decoder)
{
    int byte = nextByte(read, decoder, -1);
    if (byte == kConsoleEnd) {
        return kConsoleEnd;
    }
    if (byte != kKeyEscape) {
        return byte == kConsoleNoByte ? kNoKey : mapConsoleByte(byte, decoder);
    }
    decoder.afterCarriageReturn = false;
    int next = read(kEscapeSequenceWaitMs);
    if (next == kConsoleNoByte) {
        return kKeyEscape;  // nothing followed: the Esc key itself
    }
    if (next == '[') {
        skipControlSequence(read, decoder);
        return kNoKey;
    }
    if (next == 'O') {
        // ESC O and one final byte: the arrow and F1..F4 keys of some terminals.
        int final = read(kEscapeSequenceWaitMs);
        if (final != kConsoleNoByte && !isSequenceFinal(final)) {
            decoder.pending = final;
        }
        return kNoKey;
    }
    // Esc and then a key typed at once (or Alt with a key): both count.
    decoder.pending = next;
    return kKeyEscape;
}

int decodeConsoleKey(ConsoleByteReader read, KeyDecoder &decoder)
{
    int byte = nextByte(read, decoder, -1);
    if (byte == kConsoleEnd) {
        return kConsoleEnd;
    }
    if (byte == 0 || byte == 224) {
        // An arrow, function or other extended key: its code follows.
        return read(-1) == kConsoleEnd ? kConsoleEnd : kNoKey;
    }
    return byte == kConsoleNoByte ? kNoKey : mapConsoleByte(byte, decoder);
}
