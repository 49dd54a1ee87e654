// The exports end to end: start-up, presence, reading, closing, through the
// real serial code and the emulated reader.
#include "reader_fixture.h"

#include <algorithm>
#include <array>

namespace e2e {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Lays out a block as the value four times over in effect: the value low byte first, its bitwise
// complement, the value again, then the address byte alternating with its complement. For example
// valueBlock(0x102, 21) gives 02 01 00 00, FD FE FF FF, 02 01 00 00, 15 EA 15 EA.
Block valueBlock(int32_t value, uint8_t address)
{
    Block b{};
    // Shifting the unsigned form keeps negative values well defined: -7 becomes FFFFFFF9 and is
    // stored as F9 FF FF FF.
    const uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<uint8_t>(v >> (8 * i));
        b[4 + i] = static_cast<uint8_t>(~b[i]);
        b[8 + i] = b[i];
    }
    b[12] = address;
    b[13] = static_cast<uint8_t>(~address);
    b[14] = address;
    b[15] = static_cast<uint8_t>(~address);
    return b;
}

// Counts up from first, wrapping at 256, so a byte's value tells which position of the block it
// came from: filled(0x90) is 90 to 9F. A step of 0 gives sixteen equal bytes, which marks the
// block as a whole.
Block filled(uint8_t first, uint8_t step = 1)
{
    Block b{};
    for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(first + i * step);
    return b;
}

TEST_F(ReaderTest, StartUpSendsStateThreeChecksTheModuleAndEndsInStateTwo)
{
    ASSERT_EQ(initApplication(kParams), 0);
    const auto transcript = reader.transcript();
    // An ASSERT, because the lines below index the three exchanges and must not run on a shorter
    // transcript.
    ASSERT_EQ(transcript.size(), 3u);
    // Command 9 with the single data byte 3; CRC-8 (Dallas/Maxim, from 0xFF)
    // over 03 00 09 03.
    const std::vector<uint8_t> first = {0x02, 0x03, 0x00, 0x09, 0x03, 0x33};
    EXPECT_EQ(transcript[0].request, first);
    // In the module message the last byte is the xor of those before it: 02 ^ 4E = 4C. The
    // time-out goes low byte first, so 1000 = 0x03E8 is sent as E8 03.
    EXPECT_EQ(moduleLetter(transcript[1]), 'N');
    // The 'N' message itself: slot 0, time-out 1000 ms, 02 4E 4C.
    EXPECT_EQ(requestData(transcript[1]), (std::vector<uint8_t>{0x00, 0xE8, 0x03, 0x02, 0x4E, 0x4C}));
    EXPECT_EQ(transcript[2].command, 9);
    EXPECT_EQ(requestData(transcript[2]), std::vector<uint8_t>{2});
}

TEST_F(ReaderTest, StartUpFailures)
{
    // A port whose device does not exist.
    setenv("VELMORANDIX_COM7", "/nonexistent/tty", 1);
    CaptureStdout();
    EXPECT_EQ(initApplication("0;0;0;7:9600,8,0,0"), 2);
    EXPECT_NE(GetCapturedStdout().find("\nErro na inicializacao Serial"), std::string::npos);

    // A parameter string without all eight fields.
    for (const char *params : {"", "0;0;0", "0;0;0;1:9600", "0;0;0;1:9600,8,0", "garbage"}) {
        // The complete form holds three fields, the port, the speed and three more, as in
        // "0;0;0;7:9600,8,0,0". The longest string here stops one short, at seven.
        CaptureStdout();
        EXPECT_EQ(initApplication(params), 2) << params;
        EXPECT_NE(GetCapturedStdout().find("Erro na inicializacao Serial"), std::string::npos) << params;
    }
    // Has to stand before the silent-reader case, which does send a frame. Up to here each
    // start-up must have failed without sending anything.
    EXPECT_TRUE(reader.transcript().empty());

    // A reader that does not answer command 9: 2, and no message.
    reader.addFault({.kind = FaultKind::Silence, .command = 9});
    CaptureStdout();
    EXPECT_EQ(initApplication(kParams), 2);
    EXPECT_EQ(GetCapturedStdout().find("Erro"), std::string::npos);
}

TEST_F(ReaderTest, StartUpWithoutModuleTriesThreeTimesThenReportsItAbsent)
{
    reader.setModulePresent(false);
    CaptureStdout();
    EXPECT_EQ(initApplication(kParams), 3);
    EXPECT_NE(GetCapturedStdout().find("\nLeitora Cartao Ausente/sem PIC"), std::string::npos);
    const auto sent = commands();
    // Command 5 carries the messages to the module, so three of them are the three tries, with no
    // other module traffic in between.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), uint8_t{5}), 3);
}

TEST_F(ReaderTest, StartUpAfterOneModuleFailureStillSucceeds)
{
    // The fault spoils one exchange only: the first 'N' fails, the second is answered, which makes
    // the two commands 5 counted below.
    reader.addFault({.kind = FaultKind::Status, .command = 5, .moduleLetter = 'N', .status = 0x91});
    EXPECT_EQ(initApplication(kParams), 0);
    const auto sent = commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), uint8_t{5}), 2);
}

TEST_F(ReaderTest, CloseRestsTheReaderAndLaterCallsFail)
{
    openReader();
    EXPECT_EQ(closeApplication(), 0);
    // The start-up frames are not counted: openReader leaves an empty transcript, so the single
    // exchange is the one closeApplication sends.
    ASSERT_EQ(reader.transcript().size(), 1u);
    EXPECT_EQ(reader.transcript()[0].request, (std::vector<uint8_t>{0x02, 0x03, 0x00, 0x09, 0x00, 0xD1}));
    // Starts non-zero so that the check for 0 proves hasCard clears the serial even when it fails.
    uint32_t serial = 99;
    EXPECT_NE(hasCard(&serial), 0);
    EXPECT_EQ(serial, 0u);
    EXPECT_EQ(reader.transcript().size(), 1u) << "nothing reaches the reader after close";
    // A new start-up works again.
    EXPECT_EQ(initApplication(kParams), 0);
}

TEST_F(ReaderTest, HasCardReportsTheSerial)
{
    openReader();
    uint32_t serial = 0;
    EXPECT_EQ(hasCard(&serial), 0);
    EXPECT_EQ(serial, kSerial);
    EXPECT_EQ(commands(), (std::vector<uint8_t>{11, 12, 13}));

    EXPECT_EQ(hasCard(nullptr), 22);

    reader.removeCard();
    // Drops the exchanges of the successful call, so that the commands compared below belong to
    // the failing one alone.
    reader.clearTranscript();
    serial = 1234;
    EXPECT_EQ(hasCard(&serial), vmx::emu::kStatusNoCard);
    EXPECT_EQ(serial, 0u);
    EXPECT_EQ(commands(), (std::vector<uint8_t>{11, 11, 11})) << "three attempts";
}

TEST_F(ReaderTest, HasCardSucceedsOnTheSecondAttempt)
{
    openReader();
    reader.addFault({.kind = FaultKind::Status, .command = 12, .status = 0x92});
    uint32_t serial = 0;
    EXPECT_EQ(hasCard(&serial), 0);
    EXPECT_EQ(serial, kSerial);
    // A retry starts again from command 11 and does not resume at the step that failed: 11, 12 is
    // the spoiled attempt, 11, 12, 13 the good one.
    EXPECT_EQ(commands(), (std::vector<uint8_t>{11, 12, 11, 12, 13}));
}

TEST_F(ReaderTest, ReadLaysOutTheImageAndSumsTheBalances)
{
    CardMemory card = vmx::emu::makeSampleCard(kSerial, 0, 0, 0, 0);
    card.blocks[8] = filled(0x00);
    card.blocks[9] = filled(0x90);
    card.blocks[36] = filled(0xC0);
    // Only the top bit of byte 0 is set, to show up alone at u[16]; A0 to A7 mark the second half,
    // which lands at u[50].
    card.blocks[12] = Block{0x80, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    card.blocks[13] = Block{0xFC, 0x04};
    // The last byte has bits set at both ends: of 0xC5 only the top two bits, 0xC0, may reach the
    // image.
    card.blocks[14] = Block{0x11, 0x22, 0x33, 0x44, 0xC5};
    card.blocks[20] = filled(0x20, 0);
    card.blocks[24] = filled(0x24, 0);
    card.blocks[28] = filled(0x28, 0);
    card.blocks[32] = filled(0x32, 0);
    // The first balance is the sum of blocks 21 and 25, the second that of 29 and 33. The negative
    // value checks that the sign survives both the sum, 5 - 7 = -2, and the image.
    card.blocks[21] = valueBlock(0x102, 21);
    card.blocks[25] = valueBlock(1000, 25);
    card.blocks[29] = valueBlock(5, 29);
    card.blocks[33] = valueBlock(-7, 33);
    reader.insertCard(card);
    openReader();

    uint32_t serial = 0;
    int32_t value1 = 0, value2 = 0;
    const std::string hex = readImage(&serial, &value1, &value2);
    EXPECT_EQ(serial, kSerial);
    EXPECT_EQ(value1, 0x102 + 1000);
    EXPECT_EQ(value2, 5 - 7);
    // Two hexadecimal digits for each of the 166 image bytes.
    ASSERT_EQ(hex.size(), 332u);
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);

    // Zero-filled, so the bytes not set below are checked to be 0 as well. The parts are 16 bytes
    // of block 8, 58 bytes from u, 28 from v, then four whole blocks: 16 + 58 + 28 + 64 = 166.
    std::array<uint8_t, 166> expected{};
    std::copy(card.blocks[8].begin(), card.blocks[8].end(), expected.begin());
    uint8_t *u = expected.data() + 16;
    u[0] = 0x11;
    u[1] = 0x22;
    u[2] = 0x33;
    u[3] = 0x44;
    // With these blocks, 0xFC >> 2 is 0x3F, and 0xC0 | 0x3F makes 0xFF. The two low bits of 0xFC
    // are 0, so they add nothing to the next byte.
    u[4] = 0xC0 | (0xFC >> 2);  // two bits of block 14, then block 13 moved right
    u[5] = 0x01;                // (0xFC << 6) | (0x04 >> 2)
    u[16] = 0x01;               // the top bit of block 12 byte 0
    for (int i = 0; i < 8; ++i) u[50 + i] = static_cast<uint8_t>(0xA0 + i);
    // The image holds the values high byte first, the reverse of the card. Each takes four bytes
    // and starts six after the one before, at u[26], u[32], u[38] and u[44].
    const uint8_t values[] = {0x00, 0x00, 0x01, 0x02, 0,    0, 0x00, 0x00, 0x03, 0xE8, 0,
                              0,    0x00, 0x00, 0x00, 0x05, 0, 0,    0xFF, 0xFF, 0xFF, 0xF9};
    std::copy(std::begin(values), std::end(values), u + 26);
    uint8_t *v = expected.data() + 74;
    // Block 9 is split: its first eight bytes come before twelve bytes of block 36, its last eight
    // after them.
    for (int i = 0; i < 8; ++i) v[i] = static_cast<uint8_t>(0x90 + i);
    for (int i = 0; i < 12; ++i) v[8 + i] = static_cast<uint8_t>(0xC0 + i);
    for (int i = 0; i < 8; ++i) v[20 + i] = static_cast<uint8_t>(0x98 + i);
    std::fill(expected.begin() + 102, expected.begin() + 118, 0x20);
    std::fill(expected.begin() + 118, expected.begin() + 134, 0x24);
    std::fill(expected.begin() + 134, expected.begin() + 150, 0x28);
    std::fill(expected.begin() + 150, expected.begin() + 166, 0x32);
    EXPECT_EQ(hex, toHex(expected.data(), expected.size()));
}

TEST_F(ReaderTest, ReadFetchesKeysThenReadsSectorsInOrderAndChecksWithTheModule)
{
    openReader();
    readImage();
    const auto transcript = reader.transcript();

    std::vector<std::string> steps;
    std::vector<std::vector<uint8_t>> keysLoaded;
    for (const Exchange &e : transcript) {
        const auto data = requestData(e);
        // Turns each exchange into a short label so that the whole sequence can be compared at
        // once. The at() calls throw on a request that is too short, which fails the test instead
        // of reading past the data.
        switch (e.command) {
        case 5:
            steps.push_back(std::string("M") + moduleLetter(e));
            break;
        case 9:
            steps.push_back("state" + std::to_string(data.at(0)));
            break;
        case 14:
            steps.push_back("key");
            keysLoaded.push_back(data);
            break;
        case 15:
            steps.push_back("auth" + std::to_string(data.at(4)) + "/" + std::to_string(data.at(5)));
            break;
        case 16:
            steps.push_back("read" + std::to_string(data.at(0)));
            break;
        default:
            steps.push_back("cmd" + std::to_string(e.command));
        }
    }
    // A key is loaded only when the next sector needs another one: sectors 3 and 4 share a key, as
    // do 5 to 8, so nine authentications take five loads. Sector 2 is authenticated once right
    // after the keys are fetched and again before its blocks are read.
    const std::vector<std::string> expected = {
        "state1",  "cmd11",  "cmd12",   "cmd13",   "Mq",      "MN",     "MG",     "MG",     "MG",
        "MG",      "key",    "auth2/0", "key",     "auth2/0", "read8",  "read9",  "read10", "key",
        "auth3/0", "read12", "read13",  "read14",  "auth4/0", "read16", "read17", "read18", "key",
        "auth5/0", "read20", "read21",  "read22",  "auth6/0", "read24", "read25", "read26", "auth7/0",
        "read28",  "read29", "read30",  "auth8/0", "read32",  "read33", "read34", "key",    "auth9/0",
        "read36",  "read37", "read38",  "MM",      "MU",      "MS",     "MV",     "state2"};
    EXPECT_EQ(steps, expected);

    // The keys are the ones the module derived for indexes 0, 0, 1, 2, 3.
    const uint8_t indexes[] = {0, 0, 1, 2, 3};
    ASSERT_EQ(keysLoaded.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        const auto key = vmx::emu::deriveCardKey(indexes[i], 2, 1, kSerial);
        EXPECT_EQ(keysLoaded[i], std::vector<uint8_t>(key.begin(), key.end())) << i;
    }
    // The 'G' messages: 0D 47 index 02 01 serial(LE) 00 00 00 00 xor.
    int index = 0;
    for (const Exchange &e : transcript) {
        if (moduleLetter(e) != 'G') continue;
        // The index goes up with each 'G' found, so the messages must ask for keys 0, 1, 2 and 3
        // in that order. 0x0D counts the 13 bytes ahead of the xor, itself included; for index 0
        // the xor comes to 09.
        std::vector<uint8_t> message = {
            0x0D, 0x47, static_cast<uint8_t>(index++), 0x02, 0x01, 0x4D, 0x3C, 0x2B, 0x1A, 0, 0, 0, 0};
        uint8_t x = 0;
        for (uint8_t b : message) x ^= b;
        message.push_back(x);
        const auto data = requestData(e);
        // Skips the slot byte and the two time-out bytes that precede the module message.
        EXPECT_EQ(std::vector<uint8_t>(data.begin() + 3, data.end()), message);
    }
    // The 'S' check on a read is for purse 2's data block (block 32).
    const Block b32 = reader.card().blocks[32];
    for (const Exchange &e : transcript) {
        if (moduleLetter(e) != 'S') continue;
        const auto data = requestData(e);
        ASSERT_EQ(data.size(), 3u + 30u);  // slot, time-out, then L + 1 bytes
        // The block is sent in two halves with eleven zero bytes between them: data 5 to 12, zeros
        // 13 to 23, then 24 to 31. The one byte left, 32, closes the message.
        EXPECT_TRUE(std::equal(b32.begin(), b32.begin() + 8, data.begin() + 5));
        EXPECT_TRUE(std::all_of(data.begin() + 13, data.begin() + 24, [](uint8_t b) { return b == 0; }));
        EXPECT_TRUE(std::equal(b32.begin() + 8, b32.end(), data.begin() + 24));
    }
}

TEST_F(ReaderTest, ReadStoresSumsOnlyWhenBothPointersAreGiven)
{
    openReader();
    uint32_t serial = 0;
    // A value no sum here would give, so an unwanted store through the pointer shows.
    int32_t value2 = -42;
    char image[VMX_IMAGE_BUFFER_SIZE] = {};
    EXPECT_EQ(readCardSPTrans(&serial, nullptr, &value2, image), 0);
    EXPECT_EQ(value2, -42);
    EXPECT_EQ(serial, kSerial);
    EXPECT_EQ(std::string(image).size(), 332u);

    int32_t value1 = 0;
    value2 = 0;
    EXPECT_EQ(readCardSPTrans(&serial, &value1, &value2, image), 0);
    EXPECT_EQ(value1, 1250 + 300);
    EXPECT_EQ(value2, 0);
    EXPECT_EQ(readCardSPTrans(&serial, &value1, &value2, nullptr), 22);
}

TEST_F(ReaderTest, ReadFailures)
{
    openReader();
    uint32_t serial = 7;
    int32_t value1 = 5, value2 = 5;
    char image[VMX_IMAGE_BUFFER_SIZE] = {};

    // No card: 1, both values zeroed, no state 2 at the end.
    reader.removeCard();
    EXPECT_EQ(readCardSPTrans(&serial, &value1, &value2, image), 1);
    EXPECT_EQ(serial, 0u);
    EXPECT_EQ(value1, 0);
    EXPECT_EQ(value2, 0);
    // A completed read ends with command 9 setting state 2, so its absence at the end shows that
    // the read broke off early.
    EXPECT_NE(commands().back(), 9);

    // The module refuses a check: 1, and nothing more is asked of the reader.
    reader.insertCard(vmx::emu::makeSampleCard(kSerial, 1250, 300, 0, 0));
    // The letters are in the order a read sends them. Each fault is spent by its own read; if one
    // stayed behind, the next read would stop at the earlier letter and the last-exchange check
    // would fail.
    for (char letter : {'M', 'U', 'S', 'V'}) {
        reader.clearTranscript();
        reader.addFault({.kind = FaultKind::RefuseModuleCheck, .command = 5, .moduleLetter = letter});
        EXPECT_EQ(readCardSPTrans(&serial, &value1, &value2, image), 1) << letter;
        EXPECT_EQ(moduleLetter(reader.transcript().back()), letter);
    }

    // A sector that cannot be read: the reader's status, after the message.
    reader.clearTranscript();
    // Block 25 is the middle one of sector 6, so the read fails after the keys and several sectors
    // have already come through.
    reader.addFault({.kind = FaultKind::Status, .command = 16, .block = 25, .status = 0x93});
    CaptureStdout();
    EXPECT_EQ(readCardSPTrans(&serial, &value1, &value2, image), 0x93);
    EXPECT_NE(GetCapturedStdout().find("\nErro na Leitura Cartao Read"), std::string::npos);
}

}  // namespace
}  // namespace e2e
