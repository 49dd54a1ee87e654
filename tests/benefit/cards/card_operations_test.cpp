// The opening sequences, the checks, the load and the log payloads against
// the small SAM and user card of fake_cards.h.
#include "card_reader_double.h"
#include "fake_cards.h"

#include "benefit/benefit_operations.h"
#include "benefit/card_records.h"
#include "library/bytes.h"
#include "library/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace cards;

namespace {

// SetUp hands over only a pointer to these bytes, so they live at namespace scope, where they
// outlast each test that runs with them.
const uint8_t kRandom[8] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};

// Reads n bytes of b from at, most significant first: 05 DC gives 1500. There is no bounds check,
// so at + n must stay within b, and with n above 4 the leading bytes are shifted out.
uint32_t big(const Bytes &b, size_t at, size_t n)
{
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | b[at + i];
    return v;
}

// Each test starts from a freshly personalised card with a balance of 1500 and a last load
// reference of 7. Tests that need another state call personalise again or edit card.files and
// card.log directly.
class BenefitCard : public ::testing::Test {
protected:
    FakeCards card;
    void SetUp() override
    {
        // The reader is reset before the card is installed, so that clearing the last test's state
        // cannot also clear what install sets up.
        reader().reset();
        clearCardSilent();
        setTerminalRandomForTests(kRandom);
        card.personalise(1500, 7);
        card.install();
    }
    void TearDown() override
    {
        // Takes the fixed random bytes back, so that tests outside this fixture do not inherit
        // them.
        setTerminalRandomForTests(nullptr);
    }

    // Only the first six bytes carry meaning here: the reference at 0 and the amount in cents at
    // 2. The rest is filled with F0 instead of zero, so a field read from the wrong place does not
    // pass for an empty one.
    Bytes hostAnswer(uint16_t reference, uint32_t amount)
    {
        Bytes answer(kHostLoadAnswerSize, 0xF0);
        putU16(answer.data(), reference);
        putU32(&answer[2], amount);
        return answer;
    }
    // A debit written by a validator: log kind 3, balance and certificate.
    void debit(uint32_t amount)
    {
        // The record takes the sequence as it stood before the debit, and A003 moves one past it.
        // On a new card the first debit logs 5 and leaves 6, the second logs 6 and leaves 7.
        uint16_t sequence = static_cast<uint16_t>(big(card.files[0xA003], 2, 2));
        Bytes record(20, 0);
        record[0] = 0x12;
        record[10] = static_cast<uint8_t>(sequence >> 8);
        record[11] = static_cast<uint8_t>(sequence);
        // The amount has three bytes, high byte first, so it must stay below 2^24: 300 is stored
        // as 00 01 2C.
        record[12] = static_cast<uint8_t>(amount >> 16);
        record[13] = static_cast<uint8_t>(amount >> 8);
        record[14] = static_cast<uint8_t>(amount);
        record[15] = 3;
        // The newest record goes to the front, which is why the tests take log.front() as the last
        // operation.
        card.log.insert(card.log.begin(), record);
        card.balance -= amount;
        card.files[0xA003][2] = static_cast<uint8_t>((sequence + 1) >> 8);
        card.files[0xA003][3] = static_cast<uint8_t>(sequence + 1);
        // Must come last: the certificate covers the balance and the sequence in A003 bytes 2-3.
        // Made earlier, it would describe the state before the debit and the card would open in
        // the adjusted form.
        card.certifyBalance(card.balance);
    }
};

}  // namespace

TEST(FileMap, CombinationsOutsideTheMapLeaveAZeroDescriptor)
{
    CardFileDescriptor d{};
    // Set to a non-zero value first, so that the zero expected below can only come from
    // describeFile clearing the descriptor when it refuses.
    d.fileId[0] = 0xFF;
    EXPECT_EQ(describeFile(4, 0, 3, d), 1);
    EXPECT_EQ(d.fileId[0], 0);
    EXPECT_EQ(describeFile(3, 0, 1, d), 1);
    ASSERT_EQ(describeFile(4, 1, 3, d), 0);
    EXPECT_EQ(d.length, 40) << "the user's benefit record, the longest file read";
    EXPECT_LE(d.length, sizeof d.data);
    CardDirectory selector{};
    EXPECT_EQ(selectDirectory(5, 0, selector), 1);
}

TEST(SamCheckWords, CoverTwentyAndSixteenBytesSeededWithTheMasterKey)
{
    // checkSamRecords takes only a key number and works on these shared images, so the test writes
    // its records into them, after emptying what an earlier test may have left.
    SamImages &sam = samImagesForUpdate();
    sam = SamImages{};
    for (int i = 0; i < 12; ++i) sam.identification[i] = static_cast<uint8_t>(0x10 + i);
    for (int i = 0; i < 8; ++i) sam.parameters[i] = static_cast<uint8_t>(0x40 + i);
    for (int i = 0; i < 16; ++i) sam.application[i] = static_cast<uint8_t>(0x80 + i);
    // Master key 1 starts A1 B2 C3 D4, key 2 starts 13 57 9B DF.
    uint8_t word1[4] = {0xA1, 0xB2, 0xC3, 0xD4};
    uint8_t word2[4] = {0x13, 0x57, 0x9B, 0xDF};
    // Folds 12 bytes of identification and then the first 8 of parameters into one 4-byte word.
    // Byte i lands in word byte i % 4, so i = 12 puts parameters[0] into word1[0].
    for (int i = 0; i < 20; ++i) word1[i % 4] ^= i < 12 ? sam.identification[i] : sam.parameters[i - 12];
    for (int i = 0; i < 16; ++i) word2[i % 4] ^= sam.application[i];
    // The check words are stored right behind the bytes they cover: at 8 in parameters and at 16
    // in application.
    copyBytes(&sam.parameters[8], word1, 4);
    copyBytes(&sam.application[16], word2, 4);
    EXPECT_EQ(checkSamRecords(1), 0);
    EXPECT_EQ(checkSamRecords(2), 0);
    // One flipped bit in the last covered byte must break the check. A fold that stopped one group
    // short would still accept the record.
    sam.parameters[7] ^= 1;  // the last byte of the fifth group
    EXPECT_EQ(checkSamRecords(1), 1);
    sam.application[15] ^= 1;  // the last byte of the fourth group
    EXPECT_EQ(checkSamRecords(2), 1);
    EXPECT_EQ(checkSamRecords(3), 1);
}

TEST_F(BenefitCard, AConsistentCardOpensInTheNormalForm)
{
    ASSERT_EQ(openUserCard(), 0);
    const UserCardImages &user = userCardImages();
    EXPECT_EQ(user.adjustedOpening, 0);
    EXPECT_EQ(big(Bytes(user.balance, user.balance + 4), 0, 4), 1500u);
    EXPECT_EQ(Bytes(user.serial, user.serial + 8), card.serial);
}

TEST_F(BenefitCard, AfterADebitTheCardOpensInTheNormalForm)
{
    // Leaves 1200 on the card with a certificate for 1200 and the raised sequence, so a debit in
    // the log does not by itself lead to the adjusted form.
    debit(300);
    ASSERT_EQ(openUserCard(), 0);
    EXPECT_EQ(userCardImages().adjustedOpening, 0);
}

TEST_F(BenefitCard, CertificatesOfTheBalanceBeforeTheLastOperationOpenInTheAdjustedForm)
{
    struct Case {
        const char *name;
        uint8_t kind;
        uint32_t logAmount;
        uint32_t balance;
        uint32_t certifiedBalance;
        uint16_t certifiedSequence;  // A003 bytes 2-3 covered by the certificate
    };
    const Case cases[] = {
        // A debit of 300 recorded but its certificate not: balance before is
        // balance + amount, and the sequence before is in log bytes 10-11.
        {"debit", 3, 300, 1200, 1500, 4},
        // A load of 500 credited but not certified: balance - amount.
        {"load (kind 7)", 7, 500, 2000, 1500, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Personalising again also undoes what the previous case left in the files, the balance
        // and the log.
        card.personalise(c.certifiedBalance, 7);
        // The certificate is computed while A003 holds the earlier sequence, and the current one
        // is put back afterwards. In the debit case it covers 1500 and sequence 4 while the card
        // says 1200 and 5. A load does not move the sequence, so there both are 5.
        card.files[0xA003][3] = static_cast<uint8_t>(c.certifiedSequence);
        card.certifyBalance(c.certifiedBalance);
        card.files[0xA003][3] = 5;
        card.balance = c.balance;
        Bytes record(20, 0);
        record[11] = 4;  // a debit's sequence before; a load holds zero here
        if (c.kind == 7) record[11] = 0;
        record[12] = static_cast<uint8_t>(c.logAmount >> 16);
        record[13] = static_cast<uint8_t>(c.logAmount >> 8);
        record[14] = static_cast<uint8_t>(c.logAmount);
        record[15] = c.kind;
        // Replaces the whole log, so that this record is the last operation, the one from which
        // the opening works out the earlier balance: 1200 + 300 for the debit, 2000 - 500 for the
        // load.
        card.log = {record};
        reader().sent.clear();
        ASSERT_EQ(openUserCard(), 0);
        EXPECT_EQ(userCardImages().adjustedOpening, 1);
        uint8_t error = 0;
        // The same images fail when checked with 0 as the second argument, which shows that the
        // card did not simply pass in the normal form.
        EXPECT_EQ(verifyUserCard(kAllUserChecks, 0, error), 1);
        EXPECT_EQ(error, 0x94);
    }
}

TEST_F(BenefitCard, AFailedCheckNamesItsCodeAndAnInactiveCardIsRefused)
{
    // The record's certificate sits at bytes 36-39, behind the 36 bytes it covers. Flipping a bit
    // in it leaves the data intact but makes the check fail.
    card.files[0xA001][36] ^= 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(openUserCard(), 1);
    std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_NE(shown.find("DADOS INVALIDOS ERRO 97"), std::string::npos);
    EXPECT_NE(shown.find("\n7\xBA DO USUARIO"), std::string::npos);

    card.personalise(1500, 7);
    // Byte 34 lies within the certified 36 bytes, so the certificate is computed anew below.
    // Without that the opening would stop at error 97 and never reach the inactive card message.
    card.files[0xA001][34] = 0;
    Bytes &benefit = card.files[0xA001];
    Bytes c = FakeCards::certificate(0x97, benefit.data(), 36);
    std::copy(c.begin(), c.end(), benefit.begin() + 36);
    testing::internal::CaptureStdout();
    EXPECT_EQ(openUserCard(), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("   CARTAO INATIVO   "), std::string::npos);
}

TEST_F(BenefitCard, ALoadLogsCreditsAndCertifiesSoThatTheCardOpensAgain)
{
    // The card has to be opened first: applyHostLoad is given only the host's answer and takes the
    // card's balance and reference from the opening.
    ASSERT_EQ(openUserCard(), 0);
    // Reference 8 is above the card's 7, so the grant is new. 2500 cents on top of 1500 give the
    // 4000 expected below.
    Bytes answer = hostAnswer(8, 2500);
    testing::internal::CaptureStdout();
    EXPECT_EQ(applyHostLoad(answer.data(), static_cast<uint16_t>(answer.size())), kLoadDone);
    std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_NE(shown.find("Recarga R$ 25,00"), std::string::npos);
    EXPECT_NE(shown.find("SALDO ATUAL: 40,00"), std::string::npos);
    EXPECT_NE(shown.find("TRANSACAO CONCLUIDA"), std::string::npos);
    EXPECT_EQ(card.balance, 4000u);
    // The log record and the load record.
    Bytes log = card.log.front();
    EXPECT_EQ(log[0], 0x12);
    EXPECT_EQ(log[1], 0x34);
    EXPECT_EQ(getU16(&log[2]), dayNumber());
    EXPECT_EQ(big(log, 4, 2), 8u) << "the grant's reference";
    EXPECT_EQ(big(log, 12, 3), 2500u);
    EXPECT_EQ(log[15], 7);
    EXPECT_EQ(Bytes(log.begin() + 16, log.end()), Bytes(4, 0x07));
    Bytes load = card.files[0xA002];
    // The load record keeps the balance from before the credit, 1500, and not the new one.
    EXPECT_EQ(big(load, 0, 4), 1500u);
    EXPECT_EQ(getU16(&load[6]), dayNumber());
    EXPECT_EQ(big(load, 8, 3), 2500u);
    EXPECT_EQ(big(card.files[0xA003], 0, 2), 8u);
    EXPECT_EQ(reader().poweredOff, (std::vector<uint8_t>{2, 4}));
    // Opening again in the normal form shows that the certificate written by the load matches the
    // new balance of 4000.
    ASSERT_EQ(openUserCard(), 0);
    EXPECT_EQ(userCardImages().adjustedOpening, 0);
}

TEST_F(BenefitCard, ALoadTornBeforeItsCertificateIsFinishedByTheSameGrant)
{
    ASSERT_EQ(openUserCard(), 0);
    card.refuseIns = 0xD6;  // the A002 write... refused: no credit at all
    Bytes answer = hostAnswer(8, 2500);
    EXPECT_EQ(applyHostLoad(answer.data(), static_cast<uint16_t>(answer.size())), kLoadDebitError);
    EXPECT_EQ(card.balance, 1500u);

    // Now a card credited whose certificate write was cut.
    card.personalise(1500, 7);
    card.refuseIns = 0;
    ASSERT_EQ(openUserCard(), 0);
    FakeCards &c = card;
    c.install();
    // The certificate write is the second UPDATE BINARY: let the first pass.
    int binaryWrites = 0;
    reader().card = [&c, &binaryWrites](uint8_t slot, const Bytes &apdu) {
        // Answers the second UPDATE BINARY with a reader error without passing it to the fake
        // card, whose files therefore keep the old certificate. The counter moves only for this
        // instruction in slot 4, since && stops at the first test that fails.
        if (slot == 4 && apdu[1] == 0xD6 && ++binaryWrites == 2) return ReaderAnswer{0x81, {}};
        return c.answer(slot, apdu);
    };
    EXPECT_EQ(applyHostLoad(answer.data(), static_cast<uint16_t>(answer.size())), kLoadCertificateError);
    EXPECT_EQ(card.balance, 4000u);
    // Puts the card's own answers back. It also drops the lambda, which holds a reference to the
    // local binaryWrites.
    card.install();
    ASSERT_EQ(openUserCard(), 0);
    EXPECT_EQ(userCardImages().adjustedOpening, 1);

    // The same reference with another amount is not the interrupted load: the log says 2500, the
    // grant 1000. It must be refused and not used to finish the certificate.
    Bytes other = hostAnswer(8, 1000);
    EXPECT_EQ(applyHostLoad(other.data(), static_cast<uint16_t>(other.size())), kLoadInvalid);
    reader().sent.clear();
    EXPECT_EQ(applyHostLoad(answer.data(), static_cast<uint16_t>(answer.size())), kLoadDone);
    // Both positions start at the size of the list, meaning not found, and std::min then keeps the
    // first match. With loadKeyAt asserted to be found, loadCodeAt < loadKeyAt also proves that
    // the load code was sent.
    size_t loadCodeAt = reader().sent.size();
    size_t loadKeyAt = reader().sent.size();
    for (size_t at = 0; at < reader().sent.size(); ++at) {
        const SentApdu &apdu = reader().sent[at];
        EXPECT_NE(apdu.bytes[1], 0x32) << "no second credit";
        EXPECT_NE(apdu.bytes[1], 0xDC) << "no second log record";
        if (apdu.slot == kSamSlot && apdu.bytes[1] == 0x20 && apdu.bytes[3] == 0x96)
            loadCodeAt = std::min(loadCodeAt, at);
        if (apdu.slot == kSamSlot && apdu.bytes[1] == 0xF8 && apdu.bytes[3] == 0x8F)
            loadKeyAt = std::min(loadKeyAt, at);
    }
    ASSERT_LT(loadKeyAt, reader().sent.size()) << "the certificate's key comes from the SAM";
    EXPECT_LT(loadCodeAt, loadKeyAt) << "the SAM's load code before its load key, as in a whole load";
    EXPECT_EQ(card.balance, 4000u);
    ASSERT_EQ(openUserCard(), 0);
    EXPECT_EQ(userCardImages().adjustedOpening, 0);
    EXPECT_EQ(big(card.files[0xA003], 0, 2), 8u);
}

TEST_F(BenefitCard, LoadsThatCannotBeLoggedOrWouldOverflowSendNoApdu)
{
    // The log holds the amount in three bytes, so 0x1000000 is the first that does not fit.
    // 0xFFFFFF00 + 0x100 would wrap a 32-bit balance to 0. The last case shows that the reference
    // is judged before the amount: amount 0 is invalid with reference 8 but nothing to load with
    // 7.
    struct Case {
        const char *name;
        uint32_t balance;
        uint16_t reference;
        uint32_t amount;
        uint8_t expected;
    };
    const Case cases[] = {
        {"amount 0", 1500, 8, 0, kLoadInvalid},
        {"amount 2^24", 1500, 8, 0x1000000, kLoadInvalid},
        {"amount above 2^24", 1500, 8, 0xFFFFFFFF, kLoadInvalid},
        {"balance would overflow", 0xFFFFFF00u, 8, 0x100, kLoadInvalid},
        {"reference not above the card's", 1500, 7, 500, kLoadNothingToLoad},
        {"no credit: the card's own reference", 1500, 7, 0, kLoadNothingToLoad},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        card.personalise(c.balance, 7);
        ASSERT_EQ(openUserCard(), 0);
        // Opening the card sends APDUs of its own. They are dropped here so that an empty list
        // speaks for the load alone.
        reader().sent.clear();
        Bytes answer = hostAnswer(c.reference, c.amount);
        EXPECT_EQ(applyHostLoad(answer.data(), static_cast<uint16_t>(answer.size())), c.expected);
        EXPECT_TRUE(reader().sent.empty());
        EXPECT_EQ(card.balance, c.balance);
    }
    reader().sent.clear();
    // Its reference of 0 is not above the card's 7, which in a full answer would give
    // kLoadNothingToLoad. kLoadInvalid shows that the length is checked before the content is
    // read.
    Bytes shortAnswer(10, 0);
    EXPECT_EQ(applyHostLoad(shortAnswer.data(), 10), kLoadInvalid);
    EXPECT_TRUE(reader().sent.empty());
}

TEST_F(BenefitCard, ARefusedCreditIsNeverReportedAsLoaded)
{
    ASSERT_EQ(openUserCard(), 0);
    // Set only after the opening, so that the load gets as far as the credit and is refused there.
    card.refuseIns = 0x32;
    Bytes answer = hostAnswer(8, 2500);
    // The refusal is not taken at its word: the card read back holds the
    // log record and no credit.
    testing::internal::CaptureStdout();
    const uint8_t result = applyHostLoad(answer.data(), static_cast<uint16_t>(answer.size()));
    const std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, kLoadDebitError);
    EXPECT_NE(shown.find("ERRO AO DEBITAR   SALDO "), std::string::npos) << shown;
    EXPECT_EQ(card.balance, 1500u);
    EXPECT_EQ(big(card.files[0xA003], 0, 2), 7u) << "no certificate written";
}

TEST_F(BenefitCard, TheBalanceReadGivesTheLoadRequestItsNumbers)
{
    // No openUserCard before this: readUserCardBalance reads what it needs from the card itself.
    UserCardBalance request{};
    ASSERT_EQ(readUserCardBalance(request), 0);
    EXPECT_EQ(request.cardNumber, 0x00012345u);
    EXPECT_EQ(request.holderValue, 0x0A0B);
    EXPECT_EQ(request.balance, 1500u);
    EXPECT_EQ(request.reference, 7);
    ASSERT_NE(request.serial, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(request.serial, request.serial + 8), card.serial);
}

TEST_F(BenefitCard, TheUserLogPayloadSkipsARecordThatFailsItsCounterTest)
{
    debit(100);
    debit(200);
    ASSERT_EQ(openUserCard(), 0);
    // A debit that claims a sequence past the card's (7): skipped.
    Bytes forged = card.log.front();
    // The two debits carry 5 and 6 and leave the card at 7, so 9 cannot have been logged yet. The
    // forged record stands between the two good ones: a count of 2 shows that it was skipped and
    // did not end the log.
    forged[11] = 9;
    card.log.insert(card.log.begin() + 1, forged);
    uint8_t payload[kLogPayloadCapacity];
    uint16_t length = 0, next = 1, blocks = 0;
    ASSERT_EQ(collectUserLog(payload, length, next, blocks), 0);
    EXPECT_EQ(blocks, 1);
    EXPECT_EQ(length, kLogPayloadHeader + 2 * kLogEntrySize);
    EXPECT_EQ(getU16(payload), 1);
    EXPECT_EQ(getU16(&payload[2]), 1);
    EXPECT_EQ(getU16(&payload[4]), 2);
    const uint8_t *entry = &payload[kLogPayloadHeader];
    Bytes record = card.log.front();  // the debit of 200, sequence 6
    // Gives bytes 8, 9, 16 and 19 distinct values, so that the expected fields below show which
    // byte went where and in which order.
    record[8] = 0xB8;
    record[9] = 0xB9;
    record[16] = 0x16;
    record[19] = 0x19;
    card.log.front() = record;
    // The first call moved next and blocks on. Both go back to the start so that the same records
    // are collected again.
    next = 1;
    blocks = 0;
    ASSERT_EQ(collectUserLog(payload, length, next, blocks), 0);
    struct Field {
        int offset;
        Bytes bytes;
    };
    const Field fields[] = {
        {0, {0x00, 0x03, 0x12, 0x00}},
        {6, {0, 0, 0, 0}},
        {10, {record[2], record[3], record[4], record[5]}},
        {14, {0x00, 0x01, 0x23, 0x45, 0x00, 0x0B}},
        {20, {'2', '7', '1', '8', 0x00}},
        {25, {0xB9, 0xB8, 0x07}},  // log bytes 8-9 reversed, certificate byte 3
        {28, {0, 0, 0, 0}},
        {32, {0xC8, 0x00, 0x00}},  // 200, low byte first
        {36, {0, 0, 0, 0}},
        {40, {0xB9, 0xB8, 0x19, 0x00, 0x00, 0x16}},
        {46, {0, 0, 0, 0}},
    };
    for (const Field &f : fields) {
        SCOPED_TRACE(f.offset);
        EXPECT_EQ(Bytes(entry + f.offset, entry + f.offset + f.bytes.size()), f.bytes);
    }
    // Entries follow the log from newest to oldest, and the amount starts at 32 with its low byte,
    // which is 100 itself.
    EXPECT_EQ(entry[kLogEntrySize + 32], 100) << "the second entry is the debit of 100";
}

TEST_F(BenefitCard, AUserLogEndsWhereTheCardHoldsNoMoreRecordsAndFailsOnAFault)
{
    // Drops the records the card was personalised with, so that the log ends right after the two
    // debits.
    card.log.clear();
    debit(100);
    debit(200);  // the card holds these two records only: record 3 is 6A 83
    ASSERT_EQ(openUserCard(), 0);
    uint8_t payload[kLogPayloadCapacity];
    uint16_t length = 0, next = 1, blocks = 0;
    ASSERT_EQ(collectUserLog(payload, length, next, blocks), 0);
    EXPECT_EQ(getU16(&payload[4]), 2);
    next = 1;
    blocks = 0;
    card.refuseIns = 0xB2;  // 69 82: not a missing record
    EXPECT_EQ(collectUserLog(payload, length, next, blocks), kLogFailed);
    // After a failed read next still points at the first record and length is 0, so nothing half
    // collected is sent and the block can be asked for again.
    EXPECT_EQ(next, 1);
    EXPECT_EQ(length, 0);
}

TEST_F(BenefitCard, AUserLogWithoutADebitHasNothingToSend)
{
    ASSERT_EQ(openUserCard(), 0);
    uint8_t payload[kLogPayloadCapacity];
    // length starts at 9 so that the 0 expected below must have been written by the call.
    uint16_t length = 9, next = 1, blocks = 0;
    EXPECT_EQ(collectUserLog(payload, length, next, blocks), kLogNothing);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(next, 1);
}

TEST(DayNumber, CountsFromTheFourDigitYear)
{
    // The expected value is day + 30 × month + 365 × year - 9104, cut to 16 bits. For 1 January
    // 2000 that is 720927, less 11 × 65536, so 31. A year of two digits would give another number.
    struct Case {
        uint16_t year;
        uint8_t month, day;
        uint16_t expected;
    };
    const Case cases[] = {
        {2000, 1, 1, static_cast<uint16_t>(1 + 30 + 730000 - 9104)},
        {2026, 12, 22, static_cast<uint16_t>(22 + 360 + 365u * 2026 - 9104)},
        {2099, 2, 28, static_cast<uint16_t>(28 + 60 + 365u * 2099 - 9104)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(dayNumberOf(c.year, c.month, c.day), c.expected);
    }
    LocalTime now{};
    readLocalTime(now);
    EXPECT_EQ(dayNumber(), dayNumberOf(now.year, now.month, now.day));
}

TEST(XorCheck, FoldsIntoFourBytes)
{
    const uint8_t data[6] = {1, 2, 4, 8, 0x10, 0x20};
    // The array is the starting value as well as the result, so it must be initialised. From zero,
    // bytes 4 and 5 fold onto 0 and 1: 01 ^ 10 = 11 and 02 ^ 20 = 22, while 4 and 8 stay as they
    // are.
    uint8_t out[4] = {};
    xorCheck(data, 6, out);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x11, 0x22, 4, 8}));
}

namespace {

// A master card in slot 4: the SAM's file map with consistent check words,
// count records in its log (of which it holds at most 254).
class MasterCard : public BenefitCard {
protected:
    void make(uint16_t count, bool wide)
    {
        // Removes the user card's files that SetUp put there, since the master card uses some of
        // the same file identifiers.
        card.files.clear();
        Bytes identification(12, 0);
        identification[0] = 0x21;
        identification[1] = 0x43;
        // This byte selects the record width the log is read with: 5 for 32 bytes, 1 for 24. It
        // must agree with the records built below.
        identification[4] = wide ? 5 : 1;
        Bytes parameters(12, 0);
        parameters[0] = 0x99;
        uint8_t word1[4] = {0xA1, 0xB2, 0xC3, 0xD4};
        // Two calls give the same word as one over all 20 bytes, because the first covers 12, a
        // multiple of 4, and the second starts again at word byte 0.
        xorCheck(identification.data(), 12, word1);
        xorCheck(parameters.data(), 8, word1);
        std::copy(word1, word1 + 4, parameters.begin() + 8);
        Bytes application(20, 0x3C);
        uint8_t word2[4] = {0x13, 0x57, 0x9B, 0xDF};
        xorCheck(application.data(), 16, word2);
        std::copy(word2, word2 + 4, application.begin() + 16);
        card.files[0x3F01] = identification;
        card.files[0x3F02] = parameters;
        card.files[0xA001] = application;
        // Bytes 3-4 hold the record count, low byte first: 300 is 2C 01. It keeps the full count
        // even when the log below holds only 254.
        card.files[0xA002] = {0xE0, 0xE1, 0xE2, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                              0x10, 0x27, 0x00};  // R$ 100,00
        card.log.clear();
        uint16_t held = count < 254 ? count : 254;
        for (uint16_t n = 1; n <= held; ++n) {
            Bytes record(wide ? 32 : 24, 0);
            for (int i = 0; i < 20; ++i) record[i] = static_cast<uint8_t>(n + i);
            if (wide) {
                for (int i = 20; i < 28; ++i) record[i] = static_cast<uint8_t>(0xA0 + i);
            }
            // The check word covers the first 20 bytes in both widths. In a wide record bytes
            // 20-27 lie between them and the word at 28, and are not covered.
            uint8_t check[4] = {};
            xorCheck(record.data(), 20, check);
            std::copy(check, check + 4, record.begin() + (wide ? 28 : 20));
            // Appended and not inserted in front, so record n is card.log[n - 1].
            card.log.push_back(record);
        }
    }
    // Every block, as uploadMasterLog asks for them; the number of blocks.
    uint16_t collectAll(std::vector<Bytes> &payloads)
    {
        uint16_t next = 1, blocks = 0, length = 0;
        uint8_t payload[kLogPayloadCapacity];
        // next and blocks carry the position from one call to the next. The loop ends on a failure
        // or on a payload with nothing beyond its header, which is how the end of the log appears.
        while (collectMasterLog(payload, length, next, blocks) == 0 && length > kLogPayloadHeader) {
            payloads.emplace_back(payload, payload + length);
        }
        return blocks;
    }
};

}  // namespace

TEST_F(MasterCard, TwentySixRecordsMakeTwoBlocksAndTheCountersResetAfterTheSecond)
{
    // One record more than the 25 that fit a block, so the second block holds a single entry.
    make(26, false);
    std::vector<Bytes> payloads;
    ASSERT_EQ(collectAll(payloads), 2);
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_EQ(payloads[0].size(), kLogPayloadHeader + 25u * kLogEntrySize);
    EXPECT_EQ(payloads[1].size(), kLogPayloadHeader + 1u * kLogEntrySize);
    EXPECT_EQ(getU16(&payloads[1][0]), 2);
    EXPECT_EQ(getU16(&payloads[1][2]), 2);
    EXPECT_EQ(getU16(&payloads[1][4]), 1);
    // Only one of the two blocks is reported as sent, so the reset is refused and the count of 26
    // stays on the card.
    EXPECT_EQ(masterLogDone(1), 1);
    EXPECT_EQ(card.files[0xA002][3], 26) << "not reset before every block was sent";
    EXPECT_EQ(masterLogDone(2), 0);
    // The reset clears the count and the total in bytes 3-7 and keeps bytes 0-2.
    EXPECT_EQ(card.files[0xA002], (Bytes{0xE0, 0xE1, 0xE2, 0, 0, 0, 0, 0}));
}

TEST_F(MasterCard, NoRecordsMeansNothingToSendAndNoReset)
{
    make(0, false);
    std::vector<Bytes> payloads;
    EXPECT_EQ(collectAll(payloads), 0);
    EXPECT_TRUE(payloads.empty());
    EXPECT_EQ(card.files[0xA002][0], 0xE0);
}

TEST_F(MasterCard, MoreThan254RecordsSendTheHeldOnesAndThenReset)
{
    make(300, false);
    std::vector<Bytes> payloads;
    ASSERT_EQ(collectAll(payloads), 11);
    EXPECT_EQ(getU16(&payloads[10][2]), 11);
    EXPECT_EQ(getU16(&payloads[10][4]), 4);  // 254 = 10 × 25 + 4
    // 300 records would make 12 blocks, but the 254 held fill 11, and reporting 11 must be enough
    // for the reset.
    EXPECT_EQ(masterLogDone(11), 0);
    EXPECT_EQ(card.files[0xA002][3], 0);
}

TEST_F(MasterCard, EntriesOfBothWidthsLayTheRecordOut)
{
    // One expected value for each width at the same entry offset. Wide bytes 20-23 (B4-B7) go to
    // 28 and 24-27 (B8-BB) to 6; narrow records have no such bytes and leave zeros there. Record
    // bytes 14-16 appear reversed at 32, as 17, 16, 15.
    struct Field {
        int offset;
        Bytes narrow;
        Bytes wide;
    };
    // Record 1 holds bytes 1+i at i; wide records A0+i at 20-27.
    const Field fields[] = {
        {0, {1, 18, 1, 2}, {1, 18, 1, 2}},
        {6, {0, 0, 0, 0}, {0xB8, 0xB9, 0xBA, 0xBB}},
        {10, {3, 4, 6, 5, 10, 9, 8, 7}, {3, 4, 6, 5, 10, 9, 8, 7}},
        {18, {0, 20, 0x43, 0x21, 0, 0, 0, 12, 11, 26}, {0, 20, 0x43, 0x21, 0, 0, 0, 12, 11, 26}},
        {28, {0, 0, 0, 0}, {0xB4, 0xB5, 0xB6, 0xB7}},
        {32, {17, 16, 15}, {17, 16, 15}},
        {40, {14, 13}, {14, 13}},
    };
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "wide" : "narrow");
        make(26, wide);
        std::vector<Bytes> payloads;
        ASSERT_EQ(collectAll(payloads), 2);
        const uint8_t *entry = &payloads[0][kLogPayloadHeader];
        for (const Field &f : fields) {
            SCOPED_TRACE(f.offset);
            const Bytes &expected = wide ? f.wide : f.narrow;
            EXPECT_EQ(Bytes(entry + f.offset, entry + f.offset + expected.size()), expected);
        }
        // 42-45: the check word of the record, where its width keeps it.
        const Bytes &record = card.log[0];
        EXPECT_EQ(Bytes(entry + 42, entry + 46),
                  Bytes(record.begin() + (wide ? 28 : 20), record.begin() + (wide ? 32 : 24)));
    }
}

TEST_F(MasterCard, ARecordWhoseCheckWordFailsThreeTimesEndsTheBlock)
{
    make(3, true);
    // Breaks the check word of record 2 (bytes 28-31 of a wide record), leaving records 1 and 3
    // good.
    card.log[1][29] ^= 1;
    uint8_t payload[kLogPayloadCapacity];
    uint16_t next = 1, blocks = 0, length = 0;
    EXPECT_EQ(collectMasterLog(payload, length, next, blocks), kLogFailed);
    // Record 1 was read correctly, yet next stays at 1: a block that fails is given up whole and
    // its good records are not counted as collected.
    EXPECT_EQ(next, 1);
    EXPECT_EQ(blocks, 0);
    int reads = 0;
    // Counts the READ RECORD commands whose record number is 2: each comparison adds 1 or 0. Three
    // in all means the first try and two repeats.
    for (const SentApdu &apdu : reader().sent) reads += apdu.bytes[1] == 0xB2 && apdu.bytes[2] == 2;
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(card.files[0xA002][3], 3);
}
