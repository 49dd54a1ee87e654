// The issuer's cards hold together: check words and certificates computed
// here from the documented algorithms, and each broken variant broken in
// exactly the way it says.
#include "benefit_support.h"

namespace vmx::emu::test::benefit {
namespace {

// Copies count bytes starting at from. There is no range check, so from + count must not exceed
// the size of b.
Bytes slice(const Bytes &b, size_t from, size_t count) {
    return Bytes(b.begin() + long(from), b.begin() + long(from + count));
}

// Reads a big-endian number: 00 01 23 45 gives 0x00012345. The count must be at most 4, since a
// fifth byte would shift the first one out.
uint32_t be(const Bytes &b, size_t from, size_t count) {
    uint32_t v = 0;
    for (size_t i = 0; i < count; ++i) v = v << 8 | b[from + i];
    return v;
}

// Reads a little-endian number by walking from the last byte to the first: 2C 01 gives 0x012C, or
// 300. The loop tests i before lowering it, so the unsigned index stops after 0 without wrapping
// into the body.
uint32_t le(const Bytes &b, size_t from, size_t count) {
    uint32_t v = 0;
    for (size_t i = count; i-- > 0;) v = v << 8 | b[from + i];
    return v;
}

// Which of the user card's three certificates hold, and under which form.
struct Verdict {
    // The last two are separate answers about the same stored certificate: balance takes the files
    // as they stand, balanceAdjusted takes them as they were before the newest log entry.
    bool holder, benefit, balance, balanceAdjusted;
};

// Recomputes the three certificates from the card's files and compares them with the stored ones.
// Each is 4 bytes long and bound to the serial, so the same data on another card would need other
// certificates.
Verdict verdictOf(const ContactCard &card) {
    const Bytes serial = bytesOf(card.serial);
    const Bytes holder = fileBytes(card, 0x3F00, 0x3F01);
    const Bytes check = fileBytes(card, 0x3F00, 0x3F02);
    const Bytes benefit = fileBytes(card, 0xA000, 0xA001);
    const Bytes a003 = fileBytes(card, 0xA000, 0xA003);
    const Bytes balance = fileBytes(card, 0xA000, 0xA004);
    const Bytes last = card.file(0x3F00, 0x3F03)->records[0];
    Verdict v{};
    v.holder = certificate(0x81, serial, holder) == slice(check, 8, 4);
    v.benefit = certificate(0x97, serial, slice(benefit, 0, 36)) == slice(benefit, 36, 4);
    // Covers the counter's 4 bytes and the first 4 of A003, so a change to either without a new
    // certificate shows up here.
    v.balance = certificate(0x94, serial, cat(slice(balance, 0, 4), slice(a003, 0, 4))) == slice(a003, 4, 4);
    // The adjusted form: the balance before the last operation, and the
    // log's bytes 10-11 in place of the sequence for a debit (kind 3).
    const uint32_t before = be(balance, 0, 4) + be(last, 12, 3);
    Bytes covered = {uint8_t(before >> 24), uint8_t(before >> 16), uint8_t(before >> 8), uint8_t(before)};
    Bytes reference = slice(a003, 0, 4);
    // A debit replaces bytes 2-3, any other kind bytes 0-1. On a card with an empty log the newest
    // record is all zeros, so bytes 0-1 become zero; the plain card expects this form to fail,
    // which needs something other than zero there.
    reference[last[15] == 3 ? 2 : 0] = last[10];
    reference[last[15] == 3 ? 3 : 1] = last[11];
    v.balanceAdjusted = certificate(0x94, serial, cat(covered, reference)) == slice(a003, 4, 4);
    return v;
}

TEST(BenefitIssuerTest, UserCardsAndTheirBrokenVariants) {
    struct Case {
        const char *name;
        UserCardOptions options;
        Verdict expected;
    };
    // Gives the rows a common starting card and lets each change only what it is about, so a
    // differing verdict comes from that change.
    auto with = [](auto change) {
        UserCardOptions o;
        o.balance = 5000;
        o.reference = 7;
        o.debitSequence = 3;
        change(o);
        return o;
    };
    const Case cases[] = {
        {"plain", with([](UserCardOptions &) {}), {true, true, true, false}},
        {"two debits",
         with([](UserCardOptions &o) {
             o.debits = {{150}, {275}};
         }),
         {true, true, true, false}},
        {"bad 0x81", with([](UserCardOptions &o) { o.badCertificate = 0x81; }), {false, true, true, false}},
        {"bad 0x97", with([](UserCardOptions &o) { o.badCertificate = 0x97; }), {true, false, true, false}},
        {"bad 0x94", with([](UserCardOptions &o) { o.badCertificate = 0x94; }), {true, true, false, false}},
        {"inactive", with([](UserCardOptions &o) { o.inactive = true; }), {true, true, true, false}},
        {"unfinished debit",
         with([](UserCardOptions &o) {
             o.debits = {{150}, {400, DebitForm::Uncertified}};
         }),
         {true, true, false, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ContactCard card = userCard(c.options);
        const Verdict v = verdictOf(card);
        EXPECT_EQ(v.holder, c.expected.holder);
        EXPECT_EQ(v.benefit, c.expected.benefit);
        EXPECT_EQ(v.balance, c.expected.balance);
        EXPECT_EQ(v.balanceAdjusted, c.expected.balanceAdjusted);
        // Byte 34 is the active flag. It lies within the 36 bytes the benefit certificate covers,
        // and the inactive card is certified with the flag at 0, which is why its verdict is still
        // all good.
        EXPECT_EQ(fileBytes(card, 0xA000, 0xA001)[34], c.options.inactive ? 0 : 1);
        // The holder file opens with the last four bytes of the serial, 00 01 23 45.
        EXPECT_EQ(be(fileBytes(card, 0x3F00, 0x3F01), 0, 4), 0x00012345u);
    }
}

TEST(BenefitIssuerTest, DebitsAreLoggedNewestFirstWithTheSequenceBefore) {
    UserCardOptions o;
    o.balance = 5000;
    o.debitSequence = 3;
    // The third debit is only logged: the 90 is not taken from the counter, which stays at 5000 -
    // 150 - 275 = 4575, and the sequence in A003 stops at 5.
    o.debits = {{150}, {275}, {90, DebitForm::BadCounter}};
    const ContactCard card = userCard(o);
    const auto &log = card.file(0x3F00, 0x3F03)->records;
    const Bytes a003 = fileBytes(card, 0xA000, 0xA003);
    EXPECT_EQ(be(fileBytes(card, 0xA000, 0xA004), 0, 4), 5000u - 150 - 275);
    EXPECT_EQ(be(a003, 2, 2), 5u);
    struct Row {
        uint32_t sequence, amount;
        bool passes;
    };
    // Newest first. A finished debit logs the sequence from before it, so 3 and 4 are both within
    // A003's 5. The bad one logs 6, which is above 5 and fails the test.
    const Row rows[] = {{6, 90, false}, {4, 275, true}, {3, 150, true}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(log[i][15], 3);
        EXPECT_EQ(be(log[i], 10, 2), rows[i].sequence);
        EXPECT_EQ(be(log[i], 12, 3), rows[i].amount);
        EXPECT_EQ(be(log[i], 10, 2) <= be(a003, 2, 2), rows[i].passes) << "the counter test";
    }
    EXPECT_EQ(log[3], Bytes(20, 0));
    // The balance certificate still holds, because the bad debit touched the log alone.
    EXPECT_TRUE(verdictOf(card).balance);

    ContactCard refused;
    // One debit of 6000 against 5000 must stop the issue with an error and not wrap the unsigned
    // balance.
    o.debits = {{6000}};
    std::string error;
    EXPECT_FALSE(issueUserCard(builtInSchemeKeys(), o, refused, &error));
    EXPECT_NE(error.find("more than the balance"), std::string::npos);
}

TEST(BenefitIssuerTest, SamCheckWordsAndLimits) {
    for (bool wide : {false, true}) {
        // 0 breaks nothing; 1 and 2 each break the check word of that number. Both words are
        // tested in every round, so breaking one must leave the other right.
        for (int bad : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << "wide " << wide << " bad " << bad);
            SamMapOptions o;
            o.wide = wide;
            o.badCheck = bad;
            const ContactCard card = issueSam(builtInSchemeKeys(), o);
            const Bytes id = fileBytes(card, 0x3F00, 0x3F01);
            const Bytes parameters = fileBytes(card, 0x3F00, 0x3F02);
            const Bytes application = fileBytes(card, 0xA000, 0xA001);
            // The first check word spans two files: the whole of 3F01 and the first 8 bytes of
            // 3F02, with the word itself in the 4 bytes that follow. Changing either file means
            // computing it again.
            EXPECT_EQ(samCheckWord(1, cat(id, slice(parameters, 0, 8))) == slice(parameters, 8, 4), bad != 1);
            EXPECT_EQ(samCheckWord(2, slice(application, 0, 16)) == slice(application, 16, 4), bad != 2);
            // The map is told by the number in bytes 4-5 of the identification: 4 or 5 means wide,
            // with log records of 32 bytes in place of 24.
            EXPECT_EQ(le(id, 4, 2) == 4 || le(id, 4, 2) == 5, wide);
            EXPECT_EQ(card.file(0x3F00, 0x3F03)->recordLength, wide ? 32 : 24);
            EXPECT_EQ(card.file(0x3F00, 0x3F03)->records.size(), 254u);
            const Bytes limits = fileBytes(card, 0xA000, 0xA002);
            // Bytes 3-7 are the running counters, which start at zero on a SAM; the limit in bytes
            // 0-2 must not be zero.
            EXPECT_EQ(slice(limits, 3, 5), Bytes(5, 0));
            EXPECT_NE(slice(limits, 0, 3), Bytes(3, 0));
            for (uint8_t reference : {0x84, 0x86, 0x8F, 0x81, 0x94, 0x97})
                ASSERT_NE(card.key(0x3F00, reference), nullptr) << int(reference);
        }
    }
}

TEST(BenefitIssuerTest, MasterCardLogs) {
    struct Case {
        int records;
        bool wide;
        int bad;
    };
    // 300 is more than the 254 records the log can hold, so those cards have lost their oldest
    // entries. The bad record is numbered from 1, with 0 for none.
    const Case cases[] = {{0, false, 0},  {25, false, 0}, {26, true, 0}, {300, false, 0},
                          {300, true, 0}, {26, false, 3}, {26, true, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.records << (c.wide ? " wide" : " narrow") << " bad " << c.bad);
        MasterCardOptions o;
        o.records = c.records;
        o.map.wide = c.wide;
        o.badRecord = c.bad;
        ContactCard card;
        ASSERT_TRUE(issueMasterCard(builtInSchemeKeys(), o, card, nullptr));
        EXPECT_EQ(card.kind, ContactCardKind::Master);
        const Bytes limits = fileBytes(card, 0xA000, 0xA002);
        EXPECT_EQ(le(limits, 3, 2), uint32_t(c.records));
        uint32_t total = 0;
        // The total covers all the records ever made, including those no longer in the log, and is
        // stored in 3 bytes, hence the mask.
        for (int n = 1; n <= c.records; ++n) total += masterRecordAmount(n);
        EXPECT_EQ(le(limits, 5, 3), total & 0xFFFFFF);
        const auto &log = card.file(0x3F00, 0x3F03)->records;
        ASSERT_EQ(log.size(), 254u);
        // The check is the last 4 bytes of a record, at 28 or at 20 according to the map.
        const size_t checkAt = c.wide ? 28 : 20;
        for (int i = 0; i < std::min(c.records, 254); ++i) {
            const Bytes &r = log[size_t(i)];
            ASSERT_EQ(r.size(), c.wide ? 32u : 24u);
            Bytes fold(4, 0);
            // XORs the first 20 bytes together as five groups of 4. The range is the same for both
            // maps, so bytes 20-27 of a wide record are not covered.
            for (size_t k = 0; k < 20; ++k) fold[k % 4] ^= r[k];
            EXPECT_EQ(fold == slice(r, checkAt, 4), i + 1 != c.bad) << "record " << i + 1;
            // Index 0 holds the highest number. With 300 records the log runs from 300 at index 0
            // down to 300 - 253 = 47 at the last.
            EXPECT_EQ(be(r, 14, 3), masterRecordAmount(c.records - i)) << "record 1 is the newest";
        }
        const Bytes parameters = fileBytes(card, 0x3F00, 0x3F02);
        // A spoiled log record leaves the card's own check word right, so this must hold in the
        // bad rows too.
        EXPECT_EQ(samCheckWord(1, cat(fileBytes(card, 0x3F00, 0x3F01), slice(parameters, 0, 8))),
                  slice(parameters, 8, 4));
        EXPECT_EQ(card.key(0x3F00, 0x84), nullptr);
    }
}

}  // namespace
}  // namespace vmx::emu::test::benefit
