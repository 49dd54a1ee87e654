// The emulated contact cards through their APDU interface: mutual
// authentication, access rules, the cyclic log, the counter, VERIFY's try
// counter, SAM COMPUTE and the 61 xx form.
#include "benefit_support.h"

#include "benefit/contact_dump.h"

namespace vmx::emu::test::benefit {
namespace {

// Fixture for tests that need one user card per test. GoogleTest builds a new object for each
// test, so files, session and access rights start afresh and no test can lean on what another one
// wrote.
class UserCardTest : public ::testing::Test {
protected:
    CardUnderTest user{userCard(), {}};
    const Bytes serial = bytesOf(kUserSerial);
    // Derives the card's key from a SAM key and this card's serial. The argument is the SAM's
    // reference, which can differ from the one the card uses: the card's 0x83 comes from SAM key
    // 0x86, and its 0x8D from 0x8F.
    Bytes key(uint8_t samReference) {
        return cardKey(samReference, serial);
    }
};

TEST_F(UserCardTest, AuthenticationAnswersTheChallengeAndTheTerminalRandom) {
    const Bytes rc = user.challenge();
    ASSERT_EQ(rc.size(), 8u);
    // The order is fixed: terminal random, card challenge, serial. Three parts of 8 bytes give 24,
    // which is the Lc of 0x18 in the command below.
    const Bytes cryptogram = cbcEncrypt(key(0x84), cat(cat(kTerminalRandom, rc), serial));
    const Bytes answer = user.send(cat({0x80, 0x8A, 0x45, 0x84, 0x18}, cryptogram));
    ASSERT_EQ(swOf(answer), 0x9000);
    // The answer carries the two randoms in the opposite order to the command, so a card cannot
    // produce it by sending back part of the cryptogram.
    EXPECT_EQ(cbcDecrypt(key(0x84), dataOf(answer)), cat(rc, kTerminalRandom));
    // Reading is granted now.
    ASSERT_EQ(user.select(0x3F01), 0x9000);
    EXPECT_EQ(swOf(user.readBinary(12)), 0x9000);
}

TEST_F(UserCardTest, FailedAuthenticationsAreRefusedAndClearTheAccess) {
    struct Case {
        const char *name;
        uint16_t sw;
    };
    // Each attempt starts from a granted read access, which it must lose.
    auto grant = [&] {
        // Key 0x84 lives under 3F00, so that directory has to be current before authenticating. A
        // failed ASSERT in here leaves only the lambda, not the test.
        ASSERT_EQ(user.select(0x3F00), 0x9000);
        ASSERT_EQ(swOf(user.authenticate(0x84, key(0x84))), 0x9000);
    };
    // Selects from the top again, since a file is found only in the current directory. The reads
    // below expect 6982, the access refusal; with no file selected the card would say 6986, so the
    // two cannot be confused.
    auto readSw = [&] {
        user.select(0x3F00);
        user.select(0x3F01);
        return swOf(user.readBinary(12));
    };

    grant();
    // The reference exists and the form is right, but the cryptogram is made with the key derived
    // from 0x86. The card answers 6300, and the read access granted just before is gone.
    EXPECT_EQ(swOf(user.authenticate(0x84, key(0x86))), 0x6300) << "wrong key";
    EXPECT_EQ(readSw(), 0x6982);

    grant();
    {  // stale challenge: the cryptogram of an earlier challenge
        // The second challenge replaces the first, so a cryptogram over the first no longer
        // matches although its key, random and serial are all right.
        const Bytes old = user.challenge();
        user.challenge();
        const Bytes c = cbcEncrypt(key(0x84), cat(cat(kTerminalRandom, old), serial));
        EXPECT_EQ(user.sw(cat({0x80, 0x8A, 0x45, 0x84, 0x18}, c)), 0x6300);
        EXPECT_EQ(readSw(), 0x6982);
    }

    grant();
    {  // a challenge is used once: the same cryptogram again
        const Bytes rc = user.challenge();
        const Bytes c =
            cat({0x80, 0x8A, 0x45, 0x84, 0x18}, cbcEncrypt(key(0x84), cat(cat(kTerminalRandom, rc), serial)));
        // The first use succeeds and uses up the challenge. The repeat therefore gets 6985, no
        // challenge pending, rather than 6300, and it also takes away the access that the first
        // use had just granted.
        ASSERT_EQ(user.sw(c), 0x9000);
        EXPECT_EQ(user.sw(c), 0x6985);
        EXPECT_EQ(readSw(), 0x6982);
    }

    grant();
    {  // a terminal random equal to the card's challenge (a reflection)
        // Key, challenge and serial are all correct here. The one thing wrong is that the terminal
        // random equals the challenge, so 6300 shows that the card compares the two.
        const Bytes rc = user.challenge();
        const Bytes c = cbcEncrypt(key(0x84), cat(cat(rc, rc), serial));
        EXPECT_EQ(user.sw(cat({0x80, 0x8A, 0x45, 0x84, 0x18}, c)), 0x6300);
        EXPECT_EQ(readSw(), 0x6982);
    }

    grant();
    {  // another card's serial
        const Bytes rc = user.challenge();
        Bytes other = serial;
        // Flips the lowest bit of the last byte, 0x45 to 0x44, so the cryptogram differs from a
        // good one only in the serial it names.
        other[7] ^= 1;
        const Bytes c = cbcEncrypt(key(0x84), cat(cat(kTerminalRandom, rc), other));
        EXPECT_EQ(user.sw(cat({0x80, 0x8A, 0x45, 0x84, 0x18}, c)), 0x6300);
        EXPECT_EQ(readSw(), 0x6982);
    }

    // A reference the directory has no key for.
    user.select(0x3F00);
    EXPECT_EQ(swOf(user.authenticate(0x8F, key(0x8F))), 0x6A88);
}

TEST_F(UserCardTest, EachWriteNeedsItsOwnKey) {
    // One row per protected write. The key is described twice, by the card's reference and by the
    // SAM key it derives from, because the two differ for the log record and the balance
    // certificate.
    struct Case {
        const char *what;
        uint16_t directory, file;
        Bytes apdu;
        uint8_t reference;     // the key that grants it
        uint8_t samReference;  // the SAM key it is derived from
        uint16_t directoryOfKey;
    };
    const Bytes record(20, 0x33);
    // The increase command's 8 data bytes are the tag C1, length 4, the amount 1 in four bytes,
    // then C3 with length 0. P2 of 0x03 in the log row appends a record, while the D6 rows write
    // from offset 0.
    const Case cases[] = {
        {"log record", 0x3F00, 0x3F03, cat({0x00, 0xDC, 0x00, 0x03, 20}, record), 0x83, 0x86, 0x3F00},
        {"load record", 0xA000, 0xA002, cat({0x00, 0xD6, 0x00, 0x00, 16}, Bytes(16, 1)), 0x8F, 0x8F, 0xA000},
        {"increase",
         0xA000,
         0xA004,
         {0x80, 0x32, 0x00, 0x00, 0x08, 0xC1, 0x04, 0, 0, 0, 1, 0xC3, 0x00},
         0x8F,
         0x8F,
         0xA000},
        {"balance certificate", 0xA000, 0xA003, cat({0x00, 0xD6, 0x00, 0x00, 8}, Bytes(8, 2)), 0x8D, 0x8F,
         0xA000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the access rights left by the previous row, which could otherwise let this row's
        // write through. Only the session is cleared: what earlier rows wrote stays on the card.
        user.session = {};
        // The read key does not grant it, nor does another write key.
        ASSERT_EQ(user.select(0x3F00), 0x9000);
        ASSERT_EQ(swOf(user.authenticate(0x84, key(0x84))), 0x9000);
        user.select(c.directory);
        ASSERT_EQ(user.select(c.file), 0x9000);
        EXPECT_EQ(user.sw(c.apdu), 0x6982);
        // Pairs the two write keys under A000: 0x8D is tried where 0x8F is needed and the reverse.
        // Both derive from SAM key 0x8F, so the refusal depends on which reference was
        // authenticated, not on the key's value. The log's 0x83 has no partner and gives 0, which
        // skips the step.
        const uint8_t other = c.reference == 0x8D ? 0x8F : c.reference == 0x8F ? 0x8D : 0;
        if (other) {
            user.select(c.directoryOfKey);
            ASSERT_EQ(swOf(user.authenticate(other, key(0x8F))), 0x9000);
            user.select(c.file);
            EXPECT_EQ(user.sw(c.apdu), 0x6982);
        }
        // A key is looked up in the current directory, so the directory is selected again before
        // authenticating. The file is selected afterwards, and the access just gained must survive
        // that selection.
        user.select(c.directoryOfKey);
        ASSERT_EQ(swOf(user.authenticate(c.reference, key(c.samReference))), 0x9000);
        user.select(c.file);
        EXPECT_EQ(user.sw(c.apdu), 0x9000);
        EXPECT_TRUE(user.lastWritten);
    }
    // Files the terminal never writes stay closed under every key.
    user.select(0x3F00);
    user.select(0x3F01);
    EXPECT_EQ(user.sw(cat({0x00, 0xD6, 0x00, 0x00, 12}, Bytes(12, 9))), 0x6982);
}

TEST_F(UserCardTest, CommandsOnTheWrongFileOrWithTheWrongLengthAreRefused) {
    // Read access is granted first, so that none of the refusals below can be put down to a
    // missing authentication. The new card already stands at 3F00, where this key lives.
    ASSERT_EQ(swOf(user.authenticate(0x84, key(0x84))), 0x9000);
    struct Case {
        Bytes apdu;
        uint16_t sw;
    };
    user.select(0x3F00);
    EXPECT_EQ(user.select(0x3F09), 0x6A82);
    EXPECT_EQ(user.select(0xA001), 0x6A82) << "A001 lies under A000";
    // The two failed selections before this leave no file selected, so the read has nothing to
    // work on.
    EXPECT_EQ(swOf(user.readBinary()), 0x6986) << "no file selected";
    user.select(0x3F03);
    // These run in order on one card with the log selected. In P2, 0x04 means the record number in
    // P1 is absolute. Records count from 1, so both 0 and 31 are refused. The last command is
    // shorter than a header and is refused for its length.
    const Case onLog[] = {
        {{0x00, 0xB0, 0x00, 0x00, 0x00}, 0x6981},  // a record file read as transparent
        {{0x00, 0xB2, 0x1F, 0x04, 0x14}, 0x6A83},  // record 31 of 30
        {{0x00, 0xB2, 0x00, 0x04, 0x14}, 0x6A83},
        {{0x00, 0xB2, 0x01, 0x04, 0x10}, 0x6700},  // Le other than the record's 20
        {{0x00, 0xB2, 0x01, 0x0C, 0x14}, 0x6A86},
        {{0x00, 0xC0, 0x00, 0x00, 0x08}, 0x6985},  // nothing to get
        {{0x00, 0xF6, 0x00, 0x00, 0x00}, 0x6E00},  // wrong class
        {{0x00, 0xEE, 0x00, 0x00, 0x00}, 0x6D00},
        {{0x00, 0xB2}, 0x6700},
    };
    for (const Case &c : onLog) EXPECT_EQ(user.sw(c.apdu), c.sw) << testing::PrintToString(c.apdu);
    user.select(0x3F01);
    // One byte more than the file holds is an error and is not cut short; only Le 0 asks for
    // whatever is there.
    EXPECT_EQ(user.sw({0x00, 0xB0, 0x00, 0x00, 13}), 0x6700) << "past the end of a 12-byte file";
    EXPECT_EQ(dataOf(user.readBinary(0)).size(), 12u) << "Le 0: the whole file";
}

TEST_F(UserCardTest, TheLogIsCyclicNewestFirst) {
    user.select(0x3F00);
    ASSERT_EQ(swOf(user.authenticate(0x84, key(0x84))), 0x9000);
    // Both keys are needed: 0x84 to read records back and 0x83 to append them. A successful
    // authentication adds to the access already held, whereas a failed one clears it.
    ASSERT_EQ(swOf(user.authenticate(0x83, key(0x86))), 0x9000);
    user.select(0x3F03);
    // Writes 31 records into a log of 30, each filled with its own number. Record r then holds 32
    // - r: record 1 holds 31, record 30 holds 2, and the value 1 has been pushed out.
    for (int n = 1; n <= 31; ++n)
        ASSERT_EQ(user.sw(cat({0x00, 0xDC, 0x00, 0x03, 20}, Bytes(20, uint8_t(n)))), 0x9000);
    EXPECT_EQ(dataOf(user.readRecord(1, 20)), Bytes(20, 31));
    EXPECT_EQ(dataOf(user.readRecord(2, 20)), Bytes(20, 30));
    EXPECT_EQ(dataOf(user.readRecord(30, 20)), Bytes(20, 2)) << "the first written fell off";
    // Absolute update of record 2 leaves the order alone.
    ASSERT_EQ(user.sw(cat({0x00, 0xDC, 0x02, 0x04, 20}, Bytes(20, 0xEE))), 0x9000);
    EXPECT_EQ(dataOf(user.readRecord(1, 20)), Bytes(20, 31));
    EXPECT_EQ(dataOf(user.readRecord(2, 20)), Bytes(20, 0xEE));
    // Updating obeys the same limits as reading: record 31 does not exist, and a record must be
    // written at its full 20 bytes, so 19 are refused.
    EXPECT_EQ(user.sw(cat({0x00, 0xDC, 0x1F, 0x04, 20}, Bytes(20, 0))), 0x6A83);
    EXPECT_EQ(user.sw(cat({0x00, 0xDC, 0x00, 0x03, 19}, Bytes(19, 0))), 0x6700);
}

TEST(BenefitCounterTest, IncreaseAnswersTheNewBalanceAndRefusesAnOverflow) {
    UserCardOptions options;
    // Leaves room for exactly 0xFF more. Adding 0xFF gives 0xFFFFFFFF, the largest value four
    // bytes can hold, and the next increase of 1 would wrap to zero.
    options.balance = 0xFFFFFF00;
    CardUnderTest user{userCard(options), {}};
    const Bytes serial = bytesOf(kUserSerial);
    user.select(0x3F00);
    ASSERT_EQ(swOf(user.authenticate(0x84, cardKey(0x84, serial))), 0x9000);
    user.select(0xA000);
    // The load key under A000 allows the increase. The read access gained under 3F00 stays in
    // force beside it, and the readRecord below depends on that.
    ASSERT_EQ(swOf(user.authenticate(0x8F, cardKey(0x8F, serial))), 0x9000);
    user.select(0xA004);
    EXPECT_EQ(user.send({0x80, 0x32, 0x00, 0x00, 0x08, 0xC1, 0x04, 0x00, 0x00, 0x00, 0xFF, 0xC3, 0x00}),
              (Bytes{0xC1, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x90, 0x00}));
    EXPECT_EQ(user.sw({0x80, 0x32, 0x00, 0x00, 0x08, 0xC1, 0x04, 0x00, 0x00, 0x00, 0x01, 0xC3, 0x00}),
              0x6A80);
    // The amount is zero, so this cannot overflow. What is refused is the tag C2 where C1 is
    // expected.
    EXPECT_EQ(user.sw({0x80, 0x32, 0x00, 0x00, 0x08, 0xC2, 0x04, 0x00, 0x00, 0x00, 0x00, 0xC3, 0x00}),
              0x6A80);
    EXPECT_EQ(user.readRecord(1, 8), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0x90, 0x00}))
        << "the refused increases left the counter";
    // A003 is not a counter file, so a well-formed increase is refused with 6981 whatever the
    // amount.
    user.select(0xA003);
    EXPECT_EQ(user.sw({0x80, 0x32, 0x00, 0x00, 0x08, 0xC1, 0x04, 0, 0, 0, 1, 0xC3, 0x00}), 0x6981);
}

TEST(BenefitSamTest, VerifyCountsDownBlocksAndTheDumpKeepsTheCounter) {
    CardUnderTest card{sam(), {}};
    const Bytes wrong = {'0', '0', '0', '0', '0', '0', '0', '0'};
    // The last digit of 63Cx is the number of tries left: 3 at the start, 2 after one wrong code.
    EXPECT_EQ(card.verify(0x85, wrong), 0x63C2);
    EXPECT_TRUE(card.lastWritten);
    EXPECT_EQ(card.verify(0x85), 0x9000) << "the right code resets the count";
    EXPECT_EQ(card.card.triesLeft, 3);
    EXPECT_EQ(card.verify(0x85, wrong), 0x63C2);
    EXPECT_EQ(card.verify(0x85, wrong), 0x63C1);
    EXPECT_EQ(card.verify(0x85, wrong), 0x63C0);
    // Once the count is at 0 even the right code is refused, so it can no longer reset the
    // counter.
    EXPECT_EQ(card.verify(0x85), 0x6983);

    ContactCard reloaded;
    std::string error;
    ASSERT_TRUE(parseContactDump(formatContactDump(card.card), reloaded, &error)) << error;
    // A new session on the card read back from the dump stands for a power cycle. The block holds
    // because the count belongs to the card and not to the session.
    CardUnderTest again{reloaded, {}};
    EXPECT_EQ(again.verify(0x85), 0x6983) << "blocked across a power-off";
    // The card is still blocked, yet seven digits get 6700 and not 6983: the length is checked
    // before the try counter.
    EXPECT_EQ(again.sw(cat({0x00, 0x20, 0x20, 0x85, 0x07}, Bytes(7, '2'))), 0x6700);
}

TEST(BenefitSamTest, ComputeNeedsItsCodesAndASessionSerial) {
    CardUnderTest card{sam(), {}};
    const Bytes serial = bytesOf(kUserSerial);
    // Serial plus eight zero bytes, 16 in all, is the input from which the SAM derives a card's
    // key. The same call also sets the session serial that the certificates below are computed
    // over.
    const Bytes derivationInput = cat(serial, Bytes(8, 0));
    EXPECT_EQ(swOf(card.compute(0x84, derivationInput)), 0x6982) << "before VERIFY 0x85";
    ASSERT_EQ(card.verify(0x85), 0x9000);
    // Certificate keys need a serial from an earlier derivation. The derivation tried above was
    // refused, so it has set none.
    EXPECT_EQ(swOf(card.compute(0x94, Bytes(8, 0))), 0x6985) << "no session serial yet";
    EXPECT_EQ(swOf(card.compute(0x8F, derivationInput)), 0x6982) << "the load key before VERIFY 0x96";
    ASSERT_EQ(card.verify(0x96), 0x9000);
    EXPECT_EQ(swOf(card.compute(0x8F, derivationInput)), 0x6982) << "0x96 presented at 3F00, not at A000";
    // The code 0x96 counts only when presented with A000 current. At 3F00 it is accepted with 9000
    // but does not open the load key.
    ASSERT_EQ(card.select(0xA000), 0x9000);
    ASSERT_EQ(card.verify(0x96), 0x9000);
    for (uint8_t reference : {0x84, 0x86, 0x8F}) {
        const Bytes answer = card.compute(reference, derivationInput);
        ASSERT_EQ(swOf(answer), 0x9000);
        EXPECT_EQ(dataOf(answer), cardKey(reference, serial)) << int(reference);
    }
    // The holder data sent is 20 bytes long, but the certificate is computed over the first 12
    // alone, which is the size of the card's holder file.
    const Bytes holder(20, 0x42);
    EXPECT_EQ(dataOf(card.compute(0x81, holder)),
              certificate(0x81, serial, Bytes(holder.begin(), holder.begin() + 12)))
        << "0x81 covers the holder record only";
    const Bytes balance = {0, 0, 0x10, 0, 0, 1, 0, 2};
    EXPECT_EQ(dataOf(card.compute(0x94, balance)), certificate(0x94, serial, balance));
    EXPECT_EQ(dataOf(card.compute(0x97, Bytes(36, 7))), certificate(0x97, serial, Bytes(36, 7)));
    // Access and serial are in place by now, so these two refusals come from the input itself: 7
    // bytes where the balance needs 8, and a reference that has no key.
    EXPECT_EQ(swOf(card.compute(0x94, Bytes(7, 0))), 0x6700);
    EXPECT_EQ(swOf(card.compute(0x99, Bytes(8, 0))), 0x6A88);
    // A power-on forgets both codes.
    resetSession(card.session);
    ASSERT_EQ(card.verify(0x85), 0x9000);
    EXPECT_EQ(swOf(card.compute(0x8F, derivationInput)), 0x6982) << "the load code, after a power-on";
    // Code 0x85 alone is enough to derive the read key; 0x96 is needed in addition only for the
    // load key.
    EXPECT_EQ(swOf(card.compute(0x84, derivationInput)), 0x9000);
    // A user card has no SAM COMPUTE.
    CardUnderTest user{userCard(), {}};
    EXPECT_EQ(swOf(user.compute(0x84, derivationInput)), 0x6D00);
}

TEST(BenefitCardTest, AnswersIn61xxFormComeWithGetResponse) {
    ContactCard card = userCard();
    // With this flag, data are not returned at once. The card answers 61 and the length, and the
    // terminal collects them with GET RESPONSE.
    card.answers61xx = true;
    CardUnderTest user{card, {}};
    EXPECT_EQ(user.send({0x80, 0xF6, 0x00, 0x00, 0x00}), (Bytes{0x61, 0x08}));
    // A wrong length is answered with 6C and the right one, 8, and the data go on waiting: the
    // next command still gets them.
    EXPECT_EQ(user.send({0x00, 0xC0, 0x00, 0x00, 0x07}), (Bytes{0x6C, 0x08}));
    EXPECT_EQ(user.send({0x00, 0xC0, 0x00, 0x00, 0x08}), cat(bytesOf(kUserSerial), {0x90, 0x00}));
    EXPECT_EQ(user.sw({0x00, 0xC0, 0x00, 0x00, 0x08}), 0x6985) << "given once";
    // Another command drops what was waiting; answers without data stay as they are.
    EXPECT_EQ(user.send({0x80, 0xF6, 0x00, 0x00, 0x00}), (Bytes{0x61, 0x08}));
    // The selection has no data to give, so it answers a plain 9000, and it also discards the
    // serial that was waiting. Errors keep their ordinary form too, as the last line shows.
    EXPECT_EQ(user.send({0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00}), (Bytes{0x90, 0x00}));
    EXPECT_EQ(user.sw({0x00, 0xC0, 0x00, 0x00, 0x08}), 0x6985);
    EXPECT_EQ(user.send({0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x77}), (Bytes{0x6A, 0x82}));
}

TEST(BenefitCardTest, ReflectingAndReplayingCards) {
    const Bytes serial = bytesOf(kUserSerial);
    const Bytes key = cardKey(0x84, serial);
    CardUnderTest reflecting{userCard(), {}};
    reflecting.card.behaviour.kind = CardBehaviour::Reflecting;
    reflecting.card.behaviour.fixedChallenge = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(reflecting.challenge(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    const Bytes cryptogram = cbcEncrypt(key, cat(cat(kTerminalRandom, {1, 2, 3, 4, 5, 6, 7, 8}), serial));
    // The reflecting card returns the first 16 bytes of the cryptogram it was sent. They decrypt
    // to terminal random then challenge, where a proper answer has the challenge first.
    EXPECT_EQ(reflecting.send(cat({0x80, 0x8A, 0x45, 0x84, 0x18}, cryptogram)),
              cat(Bytes(cryptogram.begin(), cryptogram.begin() + 16), {0x90, 0x00}));

    CardUnderTest replaying{userCard(), {}};
    replaying.card.behaviour.kind = CardBehaviour::Replaying;
    const Bytes rc = replaying.challenge();
    // The first exchange is answered properly and becomes the recording. From then on the card
    // repeats this challenge and this answer whatever random it is sent.
    const Bytes first = replaying.send(
        cat({0x80, 0x8A, 0x45, 0x84, 0x18}, cbcEncrypt(key, cat(cat(kTerminalRandom, rc), serial))));
    ASSERT_EQ(swOf(first), 0x9000);
    EXPECT_EQ(replaying.challenge(), rc) << "the same challenge again";
    const Bytes otherRandom = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(replaying.send(
                  cat({0x80, 0x8A, 0x45, 0x84, 0x18}, cbcEncrypt(key, cat(cat(otherRandom, rc), serial)))),
              first)
        << "the old answer, over the old terminal random";
    resetSession(replaying.session);  // a power-on does not cure it
    EXPECT_EQ(replaying.challenge(), rc);
    EXPECT_EQ(replaying.authenticate(0x84, key, otherRandom), first);

    // Both behaviours travel in the dump.
    for (const ContactCard *c : {&reflecting.card, &replaying.card}) {
        ContactCard back;
        std::string error;
        ASSERT_TRUE(parseContactDump(formatContactDump(*c), back, &error)) << error;
        EXPECT_EQ(back.behaviour.kind, c->behaviour.kind);
        EXPECT_EQ(back.behaviour.fixedChallenge, c->behaviour.fixedChallenge);
    }
}

TEST(BenefitCardTest, MasterCardHasNoUserKeyAndReadsUnderTheCode) {
    ContactCard master;
    MasterCardOptions options;
    options.records = 3;
    ASSERT_TRUE(issueMasterCard(builtInSchemeKeys(), options, master, nullptr));
    CardUnderTest card{master, {}};
    // The refusal is 6A88, key not found, and not 6300: a master card has no 0x84 to check a
    // cryptogram against, so reading is opened by VERIFY 0x85 instead.
    EXPECT_EQ(swOf(card.authenticate(0x84, Bytes(16, 0))), 0x6A88);
    card.select(0x3F01);
    EXPECT_EQ(swOf(card.readBinary(12)), 0x6982);
    ASSERT_EQ(card.verify(0x85), 0x9000);
    EXPECT_EQ(swOf(card.readBinary(12)), 0x9000);
    card.select(0xA000);
    card.select(0xA002);
    // Writes 5 bytes from offset 3. Code 0x85 opens reading only; the write needs 0x96, presented
    // while A000 is current.
    EXPECT_EQ(card.sw(cat({0x00, 0xD6, 0x00, 0x03, 5}, Bytes(5, 0))), 0x6982);
    ASSERT_EQ(card.verify(0x96), 0x9000);
    EXPECT_EQ(card.sw(cat({0x00, 0xD6, 0x00, 0x03, 5}, Bytes(5, 0))), 0x9000);
    EXPECT_EQ(dataOf(card.readBinary(8)), (Bytes{0x01, 0x19, 0x00, 0, 0, 0, 0, 0}))
        << "bytes 0-2 kept, the counters cleared";
}

TEST(BenefitDumpTest, RoundTripsAndRefusesBrokenLines) {
    ContactCard card = userCard();
    // A count other than the full 3 shows that the dump carries it, and the "tries 1" row below
    // needs this very value to find its line.
    card.triesLeft = 1;
    ContactCard back;
    std::string error;
    ASSERT_TRUE(parseContactDump(formatContactDump(card), back, &error)) << error;
    EXPECT_EQ(formatContactDump(back), formatContactDump(card));

    const std::string good = formatContactDump(card);
    // Each row spoils one thing: an unknown kind, a serial of 4 bytes, more tries than 3, record 3
    // twice with no record 2, a count of 31 for a log of 30, an odd number of hex digits, and a
    // key reference of one digit.
    const struct {
        std::string from, to;
    } broken[] = {
        {"kind user", "kind wallet"},
        {"serial 5553520000012345", "serial 55535200"},
        {"tries 1", "tries 7"},
        {"record 2 ", "record 3 "},
        {"file 3F00 3F03 records 20 30", "file 3F00 3F03 records 20 31"},
        {"file 3F00 3F01 transparent 000123450001000000000000", "file 3F00 3F01 transparent 0001234"},
        {"key 3F00 84 ", "key 3F00 8 "},
    };
    for (const auto &b : broken) {
        std::string text = good;
        const size_t at = text.find(b.from);
        // If the text were not found nothing would be spoiled, and a good dump would be parsed;
        // stopping here names the row whose text no longer matches the format.
        ASSERT_NE(at, std::string::npos) << b.from;
        text.replace(at, b.from.size(), b.to);
        EXPECT_FALSE(parseContactDump(text, back, &error)) << b.to;
    }
}

}  // namespace
}  // namespace vmx::emu::test::benefit
