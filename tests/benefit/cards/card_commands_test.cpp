// The benefit command layer as the reader sees it: the APDU bytes that reach
// reader command 5, the GET RESPONSE rule, status-word and length refusals,
// and the mutual authentication against a card that cheats.
#include "card_reader_double.h"
#include "fake_cards.h"

#include "benefit/card_commands.h"
#include "benefit/card_records.h"
#include "library/console.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace cards;

namespace {

// Every fixture test runs with these bytes as the terminal's random, so an authentication can be
// repeated exactly and a test can make the card's challenge equal to them.
const uint8_t kRandom[8] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
const uint8_t kDf[2] = {0xA0, 0x00};
const uint8_t kFile[2] = {0x3F, 0x01};

class CardCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        reader().reset();
        // The silent flag outlives a test: the reader-failure test sets it and does not clear it,
        // so it is cleared here before each test.
        clearCardSilent();
        setTerminalRandomForTests(kRandom);
    }
    void TearDown() override
    {
        // Null takes the fixed random away again, so it does not stay installed for tests outside
        // this fixture.
        setTerminalRandomForTests(nullptr);
    }
};

// The descriptor comes back by value, so a test can fill its data without touching another case's
// copy. It starts zeroed, and the record write below relies on its data being zero.
CardFileDescriptor described(uint8_t type, uint8_t app, uint8_t number)
{
    CardFileDescriptor d{};
    describeFile(type, app, number, d);
    return d;
}

// One call of the command layer with the card's side scripted: answers are handed out in order,
// one for each APDU, so a case needs as many answers as it has entries in apdus.
struct WrapperCase {
    const char *name;
    std::vector<ReaderAnswer> answers;
    std::function<uint8_t()> call;
    std::vector<Bytes> apdus;  // every APDU sent, in order
};

}  // namespace

TEST_F(CardCommands, EveryWrapperSendsItsApduBytes)
{
    uint8_t buffer[60] = {};
    // 00 00 05 DC is 1500 with the high byte first (5 * 256 + 220). The increase and certificate
    // cases expect these four bytes in the same order inside the command.
    const uint8_t amount[4] = {0x00, 0x00, 0x05, 0xDC};
    // The compute case passes a length of 3, so the closing zero must not be sent; the certificate
    // case takes all four bytes.
    const uint8_t input[4] = {0xD1, 0xD2, 0xD3, 0x00};
    const uint8_t serial[8] = {0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58};
    const Bytes code{'2', '7', '1', '8', '2', '8', '1', '8'};
    CardFileDescriptor holder = described(4, 0, 1);
    CardFileDescriptor log = described(4, 0, 7);
    CardFileDescriptor counter = described(4, 1, 5);
    CardFileDescriptor loadRecord = described(4, 1, 4);
    // Sixteen different values make a shifted, reversed or shortened copy show up in the
    // comparison.
    for (int i = 0; i < 16; ++i) loadRecord.data[i] = static_cast<uint8_t>(i);
    Bytes writeTransparent{0x00, 0xD6, 0x00, 0x00, 0x10};
    for (int i = 0; i < 16; ++i) writeTransparent.push_back(static_cast<uint8_t>(i));
    // The length byte 0x14 announces 20 data bytes. The resize to 5 + 20 adds them as zeros,
    // matching a descriptor whose data was never filled.
    Bytes writeRecord{0x00, 0xDC, 0x00, 0x04, 0x14};
    writeRecord.resize(5 + 20, 0);
    // P2 is 0C where no answer data is wanted and 00 where the caller gives a buffer, as the first
    // two cases show.
    Bytes selectDf{0x00, 0xA4, 0x00, 0x0C, 0x02, 0xA0, 0x00};
    Bytes verify{0x00, 0x20, 0x20, 0x96, 0x08};
    verify.insert(verify.end(), code.begin(), code.end());

    // The flag after kDf decides whether the directory is selected first: with 1 the sequence
    // opens with selectDf, with 0 it goes straight to the file. For the record read the last
    // argument becomes P1 (3 gives B2 03 04), while the record write goes out with P1 zero
    // although 1 is passed. In the increase, the length 08 covers C1 04, the four amount bytes and
    // C3 00; in the card key, 10 covers the 8 serial bytes and 8 zeros.
    const WrapperCase cases[] = {
        {"select with answer",
         {{0, ok({0x6F, 0x01})}},
         [&] { return selectFile(4, 1, buffer, sizeof buffer, kFile); },
         {{0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x01}}},
        {"select without answer",
         {{0, ok()}},
         [&] { return selectFile(2, 0, nullptr, 0, kFile); },
         {{0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x01}}},
        {"read transparent",
         {{0, ok()}, {0, ok()}, {0, ok(Bytes(12, 0x33))}},
         [&] { return readFile(4, holder, kDf, 1, 0); },
         {selectDf, {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x01}, {0x00, 0xB0, 0x00, 0x00, 0x00}}},
        {"read record",
         {{0, ok()}, {0, ok(Bytes(20, 0x44))}},
         [&] { return readFile(4, log, kDf, 0, 3); },
         {{0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x03}, {0x00, 0xB2, 0x03, 0x04, 0x14}}},
        {"write transparent",
         {{0, ok()}, {0, ok()}},
         [&] { return writeFile(4, loadRecord, kDf, 0, 0); },
         {{0x00, 0xA4, 0x00, 0x0C, 0x02, 0xA0, 0x02}, writeTransparent}},
        {"write record at previous",
         {{0, ok()}, {0, ok()}},
         [&] { return writeFile(4, described(4, 0, 7), kDf, 0, 1); },
         {{0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x03}, writeRecord}},
        {"increase",
         {{0, ok()}, {0, ok({0xC1, 0x04, 0, 0, 0x05, 0xDC})}},
         [&] { return increaseCounter(4, counter, kDf, 0, amount, buffer); },
         {{0x00, 0xA4, 0x00, 0x0C, 0x02, 0xA0, 0x04},
          {0x80, 0x32, 0x00, 0x00, 0x08, 0xC1, 0x04, 0x00, 0x00, 0x05, 0xDC, 0xC3, 0x00}}},
        {"verify", {{0, ok()}, {0, ok()}}, [&] { return verifyCode(2, kDf, 0x96); }, {selectDf, verify}},
        {"serial",
         {{0, ok(Bytes(8, 0x01))}},
         [&] { return getSerial(4, buffer); },
         {{0x80, 0xF6, 0x00, 0x00, 0x00}}},
        {"compute",
         {{0, ok({1, 2})}},
         [&] { return samCompute(2, 0x97, 0x00, input, 3, buffer, 2); },
         {{0x80, 0xF8, 0x00, 0x97, 0x03, 0xD1, 0xD2, 0xD3}}},
        {"challenge",
         {{0, ok(Bytes(8, 0x02))}},
         [&] { return getChallenge(4, buffer); },
         {{0x00, 0x84, 0x00, 0x00, 0x00}}},
        {"certificate",
         {{0, ok({9, 9, 9, 9})}},
         [&] { return samCertify(amount, input, buffer); },
         {{0x80, 0xF8, 0x00, 0x94, 0x08, 0x00, 0x00, 0x05, 0xDC, 0xD1, 0xD2, 0xD3, 0x00}}},
        {"card key",
         {{0, ok(Bytes(16, 0x5C))}},
         [&] { return deriveCardKey(serial, 0x8F, buffer); },
         {{0x80, 0xF8, 0x00, 0x8F, 0x10, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56,
           0x57, 0x58, 0,    0,    0,    0,    0,    0,    0,    0}}},
    };
    for (const WrapperCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Without the reset, the APDUs of earlier cases would still be in the sent list and the
        // exact comparison would fail.
        reader().reset();
        reader().script.assign(c.answers.begin(), c.answers.end());
        EXPECT_EQ(c.call(), 0);
        std::vector<Bytes> sent;
        for (const SentApdu &apdu : reader().sent) sent.push_back(apdu.bytes);
        // Whole lists are compared, so an extra, missing or reordered APDU fails the case as
        // surely as a wrong byte.
        EXPECT_EQ(sent, c.apdus);
    }
}

// Both calls ask for the directory to be selected first. The empty sent list therefore shows that
// the file kind is checked before even that select goes out.
TEST_F(CardCommands, CounterAndFileKindsAreRefusedBeforeAnythingIsSent)
{
    uint8_t result[4];
    const uint8_t amount[4] = {0, 0, 0, 1};
    EXPECT_EQ(writeFile(4, described(4, 1, 5), kDf, 1, 0), kCardCommandFailed);
    EXPECT_EQ(increaseCounter(4, described(4, 1, 4), kDf, 1, amount, result), kCardCommandFailed);
    EXPECT_TRUE(reader().sent.empty());
}

// The second byte of 61 08 is the number of bytes waiting, and it must come back as the last byte
// of the GET RESPONSE.
TEST_F(CardCommands, AnAnswer61xxIsFetchedWithOneGetResponse)
{
    reader().script = {{0, {0x61, 0x08}}, {0, ok(Bytes(8, 0x77))}};
    uint8_t serial[8] = {};
    ASSERT_EQ(getSerial(4, serial), 0);
    ASSERT_EQ(reader().sent.size(), 2u);
    EXPECT_EQ(reader().sent[1].bytes, (Bytes{0x00, 0xC0, 0x00, 0x00, 0x08}));
    EXPECT_EQ(Bytes(serial, serial + 8), Bytes(8, 0x77));
}

// Whatever the card does wrong ends in the one code kCardCommandFailed, while a reader status such
// as 0x81 is passed through unchanged, so callers can tell the two apart. Lengths must match
// exactly: for an 8-byte serial, 7 and 9 are both refused.
TEST_F(CardCommands, AnswersThatDoNotFitOrAreNotSuccessFailTheStep)
{
    struct Case {
        const char *name;
        std::vector<ReaderAnswer> answers;
        uint8_t expected;
    };
    Bytes overLong = ok(Bytes(200, 0xEE));
    const Case cases[] = {
        {"over-long GET RESPONSE", {{0, {0x61, 0x3C}}, {0, overLong}}, kCardCommandFailed},
        {"over-long answer", {{0, overLong}}, kCardCommandFailed},
        {"61 xx twice", {{0, {0x61, 0x08}}, {0, {0x61, 0x08}}}, kCardCommandFailed},
        {"file not found", {{0, {0x6A, 0x82}}}, kCardCommandFailed},
        {"security not satisfied", {{0, {0x69, 0x82}}}, kCardCommandFailed},
        {"wrong code", {{0, {0x63, 0xC2}}}, kCardCommandFailed},
        {"one byte, no status word", {{0, {0x90}}}, kCardCommandFailed},
        {"nothing at all", {{0, {}}}, kCardCommandFailed},
        {"seven data bytes for eight", {{0, ok(Bytes(7, 1))}}, kCardCommandFailed},
        {"nine data bytes for eight", {{0, ok(Bytes(9, 1))}}, kCardCommandFailed},
        {"reader status", {{0x81, {}}}, 0x81},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reader().reset();
        reader().script.assign(c.answers.begin(), c.answers.end());
        // No scripted answer contains 0xAB, so a changed first byte can only mean that answer data
        // was copied before the checks were over.
        uint8_t serial[8] = {0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB};
        EXPECT_EQ(getSerial(4, serial), c.expected);
        EXPECT_EQ(apduResponseLength(), 0);
        EXPECT_EQ(serial[0], 0xAB) << "nothing is copied out of a failed answer";
    }
}

// Ten bytes for a four-byte buffer must fail the call; a truncated copy reported as success would
// not pass.
TEST_F(CardCommands, ASelectAnswerLongerThanTheCallersBufferIsRefused)
{
    reader().script = {{0, ok(Bytes(10, 0x42))}};
    uint8_t answer[4] = {};
    EXPECT_EQ(selectFile(4, 1, answer, sizeof answer, kFile), kCardCommandFailed);
}

TEST_F(CardCommands, AReaderFailureShowsTheMessageUnlessSilent)
{
    reader().script = {{0x81, {}}};
    uint8_t serial[8];
    testing::internal::CaptureStdout();
    EXPECT_EQ(getSerial(4, serial), 0x81);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(" O CARTAO NAO  ESTA RESPONDENDO"),
              std::string::npos);
    setCardSilent();
    // The first call used up the scripted answer, so the same failure is set again. Silence
    // removes only the message: the status is still 0x81.
    reader().script = {{0x81, {}}};
    testing::internal::CaptureStdout();
    EXPECT_EQ(getSerial(4, serial), 0x81);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(CardCommands, AFailedDerivationNamesItsKeyReference)
{
    reader().script = {{0, {0x69, 0x85}}};
    uint8_t serial[8] = {}, key[16];
    testing::internal::CaptureStdout();
    EXPECT_NE(deriveCardKey(serial, 0x8F, key), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERRO Crypt  8F"), std::string::npos);
    // The key array is not initialised here, so the zeros must have been written by deriveCardKey
    // on its failure path.
    EXPECT_EQ(Bytes(key, key + 16), Bytes(16, 0));
}

TEST_F(CardCommands, ADerivedKeyStaysOutOfTheTraceAndTheLinkBuffers)
{
    reader().script = {{0, {0x61, 0x10}}, {0, ok(Bytes(16, 0x5C))}};
    uint8_t serial[8] = {}, key[16];
    ASSERT_EQ(deriveCardKey(serial, 0x84, key), 0);
    using Hidden = std::vector<std::pair<size_t, uint16_t>>;
    // Each pair is the position of an exchange and the number of answer bytes kept from the trace.
    // Both exchanges count, because the key may arrive in the first answer or in the GET RESPONSE.
    EXPECT_EQ(reader().hiddenAnswerBytes, (Hidden{{0, 16}, {1, 16}}))
        << "the key answer and its GET RESPONSE";
    EXPECT_EQ(reader().linkWipes, 1);
    reader().hiddenAnswerBytes.clear();
    // An answer without data makes getSerial fail, but the command has still gone out, which is
    // enough to show that an ordinary exchange hides nothing.
    reader().script = {{0, ok()}};
    ASSERT_EQ(getSerial(4, serial), kCardCommandFailed);
    EXPECT_TRUE(reader().hiddenAnswerBytes.empty());
}

class Authentication : public CardCommands {
protected:
    FakeCards card;
    // The initialiser uses card, so card has to stay declared before key.
    Bytes key = card.keyFor(0x84);
    const uint8_t mf[2] = {0x3F, 0x00};
    uint8_t run()
    {
        return authenticate(4, card.serial.data(), key.data(), mf, 0x84, 1);
    }
    void SetUp() override
    {
        // The base SetUp resets the reader double, so the fake card is installed only after it.
        CardCommands::SetUp();
        card.install();
    }
};

TEST_F(Authentication, ACardThatProvesTheKeyOverTheRandomIsAccepted)
{
    EXPECT_EQ(run(), 0);
    std::vector<Bytes> sent = reader().apdusTo(4);
    // Three APDUs make up the exchange: the select of 3F 00, the challenge, and the authentication
    // command. The last has a 5-byte header and 0x18 = 24 data bytes, 29 in all, with no
    // expected-length byte after them.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], (Bytes{0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00}));
    EXPECT_EQ(Bytes(sent[2].begin(), sent[2].begin() + 5), (Bytes{0x80, 0x8A, 0x45, 0x84, 0x18}));
    EXPECT_EQ(sent[2].size(), 29u);
}

TEST_F(Authentication, ACardWithAnotherKeyIsRefused)
{
    // DES ignores the lowest bit of each key byte. Flipping 0x01 would leave an equivalent key and
    // the card would rightly be accepted.
    key[0] ^= 0x80;  // not a parity bit
    EXPECT_EQ(run(), kCardCommandFailed);
}

// The key and the values are right here and only their order is wrong, so the check must cover the
// position of each value.
TEST_F(Authentication, SwappedPlaintextsAreRefused)
{
    card.swapPlaintexts = true;
    EXPECT_EQ(run(), kCardCommandFailed);
}

TEST_F(Authentication, AReflectedCryptogramIsRefused)
{
    // The card sets its challenge to the terminal's random and sends the
    // terminal's own first two cipher blocks back.
    card.challenge.assign(kRandom, kRandom + 8);
    card.reflect = true;
    EXPECT_EQ(run(), kCardCommandFailed);
    // With a challenge different from the terminal's random, the refusal cannot rest on the two
    // values being equal.
    card.challenge = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(run(), kCardCommandFailed) << "reflection with a fresh challenge";
}

TEST_F(Authentication, AnOldAnswerReplayedAgainstANewRandomIsRefused)
{
    // This run has to succeed, so that the answer replayed next is a genuine one whose only fault
    // is belonging to the earlier random.
    ASSERT_EQ(run(), 0);
    card.replayAnswer = card.lastAnswer;
    const uint8_t fresh[8] = {0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8};
    setTerminalRandomForTests(fresh);
    EXPECT_EQ(run(), kCardCommandFailed);
}

// Both arrays start as zeros, so a generator that reported success without writing would leave
// them equal and fail. Two real draws of 8 bytes coincide with a chance of 1 in 2^64.
TEST(TerminalRandom, TheSecureGeneratorGivesFreshBytes)
{
    uint8_t a[8] = {}, b[8] = {};
    ASSERT_EQ(fillSecureRandom(a, 8), 0);
    ASSERT_EQ(fillSecureRandom(b, 8), 0);
    EXPECT_NE(Bytes(a, a + 8), Bytes(b, b + 8));
}
