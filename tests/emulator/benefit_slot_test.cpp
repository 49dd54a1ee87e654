// The contact slots on the wire: power, APDUs to the SAM and the user card,
// a whole load as the terminal runs it, the cards saved to their dumps, the
// APDU transcript and the faults per APDU.
#include "benefit_support.h"
#include "emulator_client.h"

#include "benefit/contact_dump.h"

#include <filesystem>

namespace vmx::emu::test::benefit {
namespace {

// Drives a running reader over its pseudo-terminal, with a SAM in slot 2 and a user card in slot
// 4, both tied to dump files. Helpers build on each other: apdu returns the raw response, card
// also expects reader status 0, and ok also expects status word 0x9000, so a test picks the layer
// where it wants to see an error. The SAM supplies keys through derive and authenticate proves
// them to the card, so the SAM must be opened first. Both cards keep session state between calls,
// which makes the order of selects and authentications matter.
class SlotTest : public ReaderFixture {
protected:
    void SetUp() override {
        ReaderFixture::SetUp();
        // Process id and test name keep tests that run side by side out of each other's dumps.
        dir_ = std::filesystem::temp_directory_path() /
               ("vmx-slots-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        userPath_ = (dir_ / "user.dump").string();
        // The helpers below address the SAM as plain 2 and the user card as plain 4, so the two
        // slot constants must keep those values.
        reader_.insertContactCard(kSamSlot, sam(), (dir_ / "sam.dump").string());
        reader_.insertContactCard(kBenefitSlot, userCard(userOptions()), userPath_);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
    }

    // The load test counts on these numbers: it credits 2500 to the 1000 here and writes reference
    // 5, one after the 4 here.
    static UserCardOptions userOptions() {
        UserCardOptions o;
        o.balance = 1000;
        o.reference = 4;
        o.debitSequence = 2;
        return o;
    }

    // The data must be exactly the slot byte; PowerAndEmptySlots shows that a second byte is
    // answered with kStatusBadRequest.
    Response powerOn(uint8_t slot) {
        return client().transact(27, {slot});
    }

    // Command 5 to a slot; the card's answer is the response data.
    Response apdu(uint8_t slot, const Bytes &command) {
        // The bytes 0x10 0x27 are the time-out field, low byte first: 0x2710 = 10000. The 2000 is
        // the client's own limit in milliseconds and applies to each byte it waits for, not to the
        // whole answer.
        return client().transact(5, cat({slot, 0x10, 0x27}, command), 2000);
    }
    // Returns the answer with its status word still attached, for tests that expect something
    // other than 0x9000. A failed check is recorded but does not stop the test.
    Bytes card(uint8_t slot, const Bytes &command) {
        const Response r = apdu(slot, command);
        EXPECT_TRUE(r.valid);
        EXPECT_EQ(r.status, 0) << testing::PrintToString(command);
        return r.data;
    }
    Bytes ok(uint8_t slot, const Bytes &command) {
        const Bytes answer = card(slot, command);
        EXPECT_EQ(swOf(answer), 0x9000) << testing::PrintToString(command);
        return dataOf(answer);
    }
    // The file id goes out high byte first, so 0xA004 is sent as A0 04. The selection stays in
    // force for the reads and writes that follow on the same slot.
    void select(uint8_t slot, uint16_t id) {
        ok(slot, {0x00, 0xA4, 0x00, 0x0C, 0x02, uint8_t(id >> 8), uint8_t(id)});
    }
    // The length byte 0x10 counts the 8 serial bytes plus 8 zero bytes, so the serial must be 8
    // bytes long. The SAM's answer is used directly as the two-key triple DES key in authenticate.
    Bytes derive(uint8_t reference, const Bytes &serial) {
        return ok(2, cat(cat({0x80, 0xF8, 0x00, reference, 0x10}, serial), Bytes(8, 0)));
    }
    void authenticate(uint8_t reference, const Bytes &key, const Bytes &serial) {
        // The card's challenge goes into the cryptogram, so it has to be fetched first. Terminal
        // random, challenge and serial are 8 bytes each, which makes the 24 (0x18) bytes announced
        // below.
        const Bytes rc = ok(4, {0x00, 0x84, 0x00, 0x00, 0x08});
        const Bytes answer = ok(4, cat({0x80, 0x8A, 0x45, reference, 0x18},
                                       cbcEncrypt(key, cat(cat(kTerminalRandom, rc), serial))));
        // The card answers with the two random values in swapped order, its own challenge first. A
        // failed assertion leaves only this helper; the calling test goes on.
        ASSERT_EQ(answer.size(), 16u);
        EXPECT_EQ(cbcDecrypt(key, answer), cat(rc, kTerminalRandom));
    }

    // The terminal's opening: the SAM under its code, the card read and
    // its three certificates checked by the SAM. Returns the images.
    struct Images {
        // Raw file contents without status words. In check, benefit and a003 the certificate sits
        // at the end, from byte 8, 36 and 4 on.
        Bytes serial, holder, check, benefit, a003, balance;
    };
    // Selects run from the directory down to the file, since each read acts on the current
    // selection. The whole sequence starts from power-on, so it can be repeated after both slots
    // were switched off, as the load test does.
    Images openAndCheck() {
        Images m;
        EXPECT_EQ(powerOn(2).status, 0);
        select(2, 0x3F00);
        ok(2, cat({0x00, 0x20, 0x20, 0x85, 0x08}, kAccessCode));
        EXPECT_EQ(powerOn(4).status, 0);
        m.serial = ok(4, {0x80, 0xF6, 0x00, 0x00, 0x00});
        authenticate(0x84, derive(0x84, m.serial), m.serial);
        select(4, 0x3F00);
        select(4, 0x3F01);
        m.holder = ok(4, {0x00, 0xB0, 0x00, 0x00, 0x00});
        select(4, 0x3F02);
        m.check = ok(4, {0x00, 0xB0, 0x00, 0x00, 0x00});
        select(4, 0xA000);
        select(4, 0xA001);
        m.benefit = ok(4, {0x00, 0xB0, 0x00, 0x00, 0x00});
        select(4, 0xA003);
        m.a003 = ok(4, {0x00, 0xB0, 0x00, 0x00, 0x00});
        select(4, 0xA004);
        m.balance = ok(4, {0x00, 0xB2, 0x01, 0x04, 0x08});
        // This check is computed while the SAM is still at 3F00; the two for 0x97 and 0x94 come
        // after A000 has been selected there.
        EXPECT_EQ(ok(2, cat({0x80, 0xF8, 0x00, 0x81, 20}, cat(m.holder, m.balance))),
                  Bytes(m.check.begin() + 8, m.check.end()));
        select(2, 0xA000);
        EXPECT_EQ(ok(2, cat({0x80, 0xF8, 0x00, 0x97, 36}, Bytes(m.benefit.begin(), m.benefit.begin() + 36))),
                  Bytes(m.benefit.begin() + 36, m.benefit.end()));
        // The balance certificate joins two files: 4 balance bytes from A004 and the first 4 bytes
        // of A003. Changing either one calls for a new certificate.
        EXPECT_EQ(ok(2, cat({0x80, 0xF8, 0x00, 0x94, 8}, cat(Bytes(m.balance.begin(), m.balance.begin() + 4),
                                                             Bytes(m.a003.begin(), m.a003.begin() + 4)))),
                  Bytes(m.a003.begin() + 4, m.a003.end()));
        return m;
    }

    std::filesystem::path dir_;
    std::string userPath_;
};

TEST_F(SlotTest, PowerAndEmptySlots) {
    // An inserted card without power gets a status of its own, different from the one for an empty
    // slot checked further down.
    EXPECT_EQ(apdu(4, {0x80, 0xF6, 0x00, 0x00, 0x00}).status, kStatusCardUnpowered);
    const Response on = powerOn(4);
    // In ISO 7816-3 terms 0x3B opens the answer to reset, and the low half of 0x04 announces four
    // historical bytes, here the letters VMXU.
    EXPECT_EQ(on.raw, responseFrame(27, 0, {0x3B, 0x04, 'V', 'M', 'X', 'U'}));
    EXPECT_EQ(card(4, {0x80, 0xF6, 0x00, 0x00, 0x00}), cat(bytesOf(kUserSerial), {0x90, 0x00}));
    EXPECT_EQ(client().transact(28, {4}).raw, responseFrame(28, 0, {}));
    EXPECT_EQ(apdu(4, {0x80, 0xF6, 0x00, 0x00, 0x00}).status, kStatusCardUnpowered);

    // The slot was already unpowered, so this shows that a missing card is reported ahead of
    // missing power.
    reader_.removeContactCard(4);
    EXPECT_EQ(powerOn(4).status, kStatusNoModule);
    EXPECT_EQ(apdu(4, {0x80, 0xF6, 0x00, 0x00, 0x00}).status, kStatusNoModule);
    EXPECT_EQ(powerOn(3).status, kStatusNoModule);
    EXPECT_EQ(client().transact(27, {2, 0}).status, kStatusBadRequest);
    // The security module in slot 0 is where it was.
    EXPECT_EQ(client().module(moduleMessage('N', {})).status, 0);
}

TEST_F(SlotTest, ALoadAsTheTerminalWritesItStillVerifiesAndIsSaved) {
    const Images before = openAndCheck();
    const uint32_t amount = 2500;
    const uint16_t reference = 5;
    // The log record, under key 0x83.
    select(4, 0x3F00);
    // The card and the SAM number the same key differently: card reference 0x83 goes with SAM
    // reference 0x86, and further down 0x8D goes with 0x8F.
    authenticate(0x83, derive(0x86, before.serial), before.serial);
    select(4, 0x3F03);
    Bytes log(20, 0);
    // Three bytes, high byte first: 2500 = 0x0009C4 is stored as 00 09 C4.
    log[12] = uint8_t(amount >> 16), log[13] = uint8_t(amount >> 8), log[14] = uint8_t(amount);
    log[15] = 7;
    // P1 = 0 with P2 = 0x03 means the previous record in ISO 7816-4, the usual way to add to a
    // cyclic file. The new entry is then expected as records[0] in the dump.
    ok(4, cat({0x00, 0xDC, 0x00, 0x03, 20}, log));
    // The SAM's write code, the load key, the load record and the credit.
    select(2, 0xA000);
    ok(2, cat({0x00, 0x20, 0x20, 0x96, 0x08}, kAccessCode));
    const Bytes loadKey = derive(0x8F, before.serial);
    select(4, 0xA000);
    authenticate(0x8F, loadKey, before.serial);
    select(4, 0xA002);
    // The load record takes the balance from before the credit, followed by 12 zero bytes to fill
    // the 16.
    ok(4, cat({0x00, 0xD6, 0x00, 0x00, 16},
              cat(Bytes(before.balance.begin(), before.balance.begin() + 4), Bytes(12, 0))));
    select(4, 0xA004);
    // The amount is wrapped as tag C1, length 4, value 0x000009C4, followed by an empty C3. The
    // card answers with the new balance under the same tag C1.
    EXPECT_EQ(ok(4, {0x80, 0x32, 0x00, 0x00, 0x08, 0xC1, 0x04, 0x00, 0x00, 0x09, 0xC4, 0xC3, 0x00}),
              (Bytes{0xC1, 0x04, 0x00, 0x00, 0x0D, 0xAC}));  // 1000 + 2500 = 3500
    // The balance certificate over the new balance and the new reference.
    Bytes a003 = before.a003;
    // The reference is two bytes, high byte first, and must be in place before the SAM computes,
    // because it is among the bytes covered. Bytes 2 and 3 keep their old content.
    a003[0] = 0, a003[1] = reference;
    const Bytes certificateBytes =
        ok(2, cat({0x80, 0xF8, 0x00, 0x94, 8},
                  cat({0x00, 0x00, 0x0D, 0xAC}, Bytes(a003.begin(), a003.begin() + 4))));
    std::copy(certificateBytes.begin(), certificateBytes.end(), a003.begin() + 4);
    // The credit ran under card key 0x8F; the certificate is written under 0x8D. Until that write,
    // A003 still certifies the old balance of 1000.
    authenticate(0x8D, derive(0x8F, before.serial), before.serial);
    select(4, 0xA003);
    ok(4, cat({0x00, 0xD6, 0x00, 0x00, 8}, a003));

    // Power off, on again: everything verifies, the holder check included.
    client().transact(28, {4});
    client().transact(28, {2});
    const Images after = openAndCheck();
    EXPECT_EQ(after.balance, (Bytes{0x00, 0x00, 0x0D, 0xAC, 0, 0, 0, 0}));
    EXPECT_EQ(after.a003, a003);
    EXPECT_EQ(after.check, before.check) << "never rewritten, still valid";

    ContactCard saved;
    std::string error;
    // The card is still in its slot here, so the writes must have reached the file without a
    // removal.
    ASSERT_TRUE(loadContactDump(userPath_, saved, &error)) << error;
    EXPECT_EQ(fileBytes(saved, 0xA000, 0xA004), after.balance);
    EXPECT_EQ(saved.file(0x3F00, 0x3F03)->records[0], log);
}

TEST_F(SlotTest, TheTranscriptHoldsEachApduAndItsAnswer) {
    powerOn(4);
    powerOn(2);
    // Starts from an empty transcript, so the sizes checked below count only the APDUs sent from
    // here on.
    reader_.clearApduTranscript();
    card(4, {0x80, 0xF6, 0x00, 0x00, 0x00});
    // Uses card rather than ok because the file does not exist and the SAM is meant to answer
    // 6A82, file not found.
    card(2, {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x77});
    const std::vector<ApduExchange> slot4 = reader_.apduTranscript(4);
    ASSERT_EQ(slot4.size(), 1u);
    EXPECT_EQ(slot4[0].command, (Bytes{0x80, 0xF6, 0x00, 0x00, 0x00}));
    EXPECT_EQ(slot4[0].answer, cat(bytesOf(kUserSerial), {0x90, 0x00}));
    const std::vector<ApduExchange> all = reader_.apduTranscript();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].slot, 2);
    EXPECT_EQ(all[1].answer, (Bytes{0x6A, 0x82}));

    // An APDU the reader answered with a status of its own is there too.
    Fault refused;
    refused.kind = FaultKind::Status;
    refused.slot = 4;
    refused.status = 0x9A;
    reader_.addFault(refused);
    EXPECT_EQ(apdu(4, {0x80, 0xF6, 0x00, 0x00, 0x00}).status, 0x9A);
    const std::vector<ApduExchange> later = reader_.apduTranscript(4);
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[1].readerStatus, 0x9A);
    EXPECT_TRUE(later[1].answer.empty());
}

TEST_F(SlotTest, FaultsPerApduShowOnTheWire) {
    const Bytes getSerial = {0x80, 0xF6, 0x00, 0x00, 0x00};
    const Bytes serialAnswer = cat(bytesOf(kUserSerial), {0x90, 0x00});
    struct Case {
        const char *name;
        Fault fault;
        Bytes wire;  // the whole response frame to the second GET SERIAL; empty: nothing
    };
    // Starts with slot 4 and the second APDU, then lets the case change the fault. As the change
    // comes last, a case can replace these defaults, as the last two do.
    auto fault = [](FaultKind kind, auto change) {
        Fault f;
        f.kind = kind;
        f.slot = 4;
        f.apduIndex = 2;
        change(f);
        return f;
    };
    // 8 serial bytes, 53 filler bytes and the status word make 63 bytes of response data.
    Bytes overlong = cat(bytesOf(kUserSerial), Bytes(53, 0xA5));
    overlong.insert(overlong.end(), {0x90, 0x00});
    const Case cases[] = {
        {"reader status", fault(FaultKind::Status, [](Fault &f) { f.status = 0x9A; }),
         responseFrame(5, 0x9A, {})},
        {"silence", fault(FaultKind::Silence, [](Fault &) {}), {}},
        {"status word", fault(FaultKind::StatusWord, [](Fault &f) { f.statusWord = 0x6A82; }),
         responseFrame(5, 0, cat(bytesOf(kUserSerial), {0x6A, 0x82}))},
        {"truncated", fault(FaultKind::ShortAnswer, [](Fault &f) { f.dataBytes = 3; }),
         responseFrame(5, 0, Bytes(serialAnswer.begin(), serialAnswer.begin() + 3))},
        {"over-long", fault(FaultKind::OverlongAnswer, [](Fault &) {}), responseFrame(5, 0, overlong)},
        {"second by INS",
         fault(FaultKind::StatusWord,
               [](Fault &f) {
                   // Index 0 turns off selection by position, so the instruction byte decides.
                   // With skip = 1 the first GET SERIAL passes and the second is hit.
                   f.apduIndex = 0;
                   f.apduIns = 0xF6;
                   f.skip = 1;
                   f.statusWord = 0x6F00;
               }),
         responseFrame(5, 0, cat(bytesOf(kUserSerial), {0x6F, 0x00}))},
        {"other slot", fault(FaultKind::Silence, [](Fault &f) { f.slot = 2; }),
         responseFrame(5, 0, serialAnswer)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reader_.clearFaults();
        ASSERT_EQ(powerOn(4).status, 0);
        reader_.addFault(c.fault);
        EXPECT_EQ(apdu(4, getSerial).raw, responseFrame(5, 0, serialAnswer)) << "the first passes";
        // Sent without transact, because readAll collects whatever arrives until 300 ms of quiet.
        // That shows complete silence as well as stray bytes after a frame.
        ASSERT_TRUE(client().send(requestFrame(5, cat({4, 0x10, 0x27}, getSerial))));
        EXPECT_EQ(client().readAll(300), c.wire);
        reader_.clearApduTranscript();
    }
}

TEST_F(SlotTest, ACardPulledMidwayKeepsWhatWasWrittenInItsDump) {
    openAndCheck();
    select(4, 0x3F00);
    const Bytes serial = bytesOf(kUserSerial);
    authenticate(0x83, derive(0x86, serial), serial);
    select(4, 0x3F03);
    ok(4, cat({0x00, 0xDC, 0x00, 0x03, 20}, Bytes(20, 0x77)));
    // Added only after the last SELECT of the log write; earlier, the fault would already hit the
    // select of 3F00 or 3F03.
    Fault pull;
    pull.kind = FaultKind::PullCard;
    pull.slot = 4;
    pull.apduIns = 0xA4;
    reader_.addFault(pull);
    EXPECT_EQ(apdu(4, {0x00, 0xA4, 0x00, 0x0C, 0x02, 0xA0, 0x00}).raw, responseFrame(5, kStatusNoModule, {}));
    EXPECT_FALSE(reader_.contactCardPresent(4));
    EXPECT_EQ(powerOn(4).status, kStatusNoModule);
    ContactCard saved;
    std::string error;
    ASSERT_TRUE(loadContactDump(userPath_, saved, &error)) << error;
    EXPECT_EQ(saved.file(0x3F00, 0x3F03)->records[0], Bytes(20, 0x77));
    // The reader still hands out the content of the pulled card, although contactCardPresent now
    // says the slot is empty.
    EXPECT_EQ(reader_.contactCard(4).file(0x3F00, 0x3F03)->records[0], Bytes(20, 0x77));
}

}  // namespace
}  // namespace vmx::emu::test::benefit
