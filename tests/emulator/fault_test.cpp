// Each fault changes the wire, or the board, exactly as promised; faults
// match by command, letter and block, skip matches and wear out.
#include "emulator_client.h"
#include "fault_spec.h"

#include <functional>

namespace vmx::emu::test {
namespace {

// One row of the table. The name also becomes the test's name, so it has to be unique and made of
// letters, digits or underscores. The fault is armed before check runs, so check begins with the
// command that leads up to it.
struct FaultCase {
    const char *name;
    Fault fault;
    std::function<void(Reader &, Client &)> check;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FaultCase. Without it a failing row would be printed as a dump of raw bytes.
void PrintTo(const FaultCase &c, std::ostream *os) {
    *os << c.name;
}

// A command of -1 matches any command. The fields not set here keep the defaults of Fault, and the
// checks lean on them: a status of 0x90 and firing once.
Fault make(FaultKind kind, int command = -1) {
    Fault f;
    f.kind = kind;
    f.command = command;
    return f;
}

// The fault is taken by value, so the setter changes a copy and a table row can stay a single
// expression.
Fault with(Fault f, const std::function<void(Fault &)> &set) {
    set(f);
    return f;
}

// The normal answer to command 9: 02 03 00 09 00 D1, six bytes with no data. The wire faults below
// are measured against it.
const Bytes kStateAnswer = responseFrame(9, 0, {});

// Opens sector 6, which holds blocks 24 to 27, for the reads and writes that follow. A failed
// ASSERT leaves only this helper, not the calling check, which then carries on with the sector
// closed.
void openPurseSector(Client &client) {
    uint32_t serial = 0;
    ASSERT_EQ(client.detect(serial), 0);
    ASSERT_EQ(client.authenticate(serial, 6, 1, writeKey(6)), 0);
}

// Writes within a check use different fill bytes, so the content of a block shows which write
// reached it.
Block filled(uint8_t byte) {
    Block b{};
    b.fill(byte);
    return b;
}

const FaultCase kFaultCases[] = {
    {"StatusReplacesTheCommand", with(make(FaultKind::Status, 9), [](Fault &f) { f.status = 0x90; }),
     [](Reader &, Client &c) {
         // The replaced status comes in a frame that is still well formed. Command 9 asks for
         // state 1, and the query by command 10 then tells whether it was carried out.
         const Response r = c.transact(9, {1});
         EXPECT_TRUE(r.valid);
         EXPECT_EQ(r.status, 0x90);
         EXPECT_EQ(c.transact(10).data, (Bytes{0}));  // the state was never set
     }},
    {"CorruptCrcChangesOnlyTheCrcByte", make(FaultKind::CorruptCrc, 9),
     [](Reader &, Client &c) {
         ASSERT_TRUE(c.send(requestFrame(9, {2})));
         const Bytes got = c.readAll();
         // The size has to be settled first: std::equal takes its length from got alone and would
         // run past kStateAnswer if got were longer, and back() needs at least one byte.
         ASSERT_EQ(got.size(), kStateAnswer.size());
         EXPECT_TRUE(std::equal(got.begin(), got.end() - 1, kStateAnswer.begin()));
         EXPECT_NE(got.back(), kStateAnswer.back());
     }},
    {"SilenceSendsNothingOnce", make(FaultKind::Silence, 9),
     [](Reader &r, Client &c) {
         ASSERT_TRUE(c.send(requestFrame(9, {2})));
         EXPECT_TRUE(c.readAll(300).empty());
         // A silenced request still leaves an entry in the transcript, with an empty response.
         ASSERT_EQ(r.transcript().size(), 1u);
         EXPECT_TRUE(r.transcript()[0].response.empty());
         // The fault fires once by default, so the same request is now answered.
         EXPECT_TRUE(c.transact(9, {2}).valid);
     }},
    {"DropCrcSendsTheFrameWithoutItsLastByte", make(FaultKind::DropCrc, 9),
     [](Reader &, Client &c) {
         ASSERT_TRUE(c.send(requestFrame(9, {2})));
         // Five of the six bytes arrive, 02 03 00 09 00. The length field still says 3, so a
         // receiver goes on waiting for the CRC.
         EXPECT_EQ(c.readAll(), Bytes(kStateAnswer.begin(), kStateAnswer.end() - 1));
     }},
    {"GarbageComesBeforeTheStx", with(make(FaultKind::GarbageBeforeStx, 9), [](Fault &f) { f.garbage = 7; }),
     [](Reader &, Client &c) {
         ASSERT_TRUE(c.send(requestFrame(9, {2})));
         const Bytes got = c.readAll();
         ASSERT_EQ(got.size(), 7 + kStateAnswer.size());
         // A receiver takes the first 0x02 as the start of a frame, so one among the garbage would
         // make it read the length from the wrong place.
         EXPECT_EQ(std::count(got.begin(), got.begin() + 7, 0x02), 0);
         EXPECT_EQ(Bytes(got.begin() + 7, got.end()), kStateAnswer);
     }},
    {"OversizedLengthAnnouncesAndSendsMoreThan256", make(FaultKind::OversizedLength, 9),
     [](Reader &, Client &c) {
         ASSERT_TRUE(c.send(requestFrame(9, {2})));
         const Bytes got = c.readAll();
         ASSERT_GE(got.size(), 5u);
         // The length field is little-endian and counts command, status and CRC besides the data,
         // hence the 3 taken off. The bytes 03 01 would give 259, that is 256 data bytes, the most
         // a frame may hold, so the field must be at least 260 here.
         const int announced = (got[1] | got[2] << 8) - 3;
         EXPECT_GT(announced, 256);
         // The 6 bytes besides the data are the STX, two length bytes, command, status and CRC.
         // The board really sends what it announces.
         EXPECT_EQ(got.size(), size_t(announced) + 6);
         // The CRC covers everything between the STX and itself, which is why two bytes are left
         // out. It is correct here, so the length is the only thing a receiver can object to.
         EXPECT_EQ(got.back(), crc8(got.data() + 1, got.size() - 2));
     }},
    {"TruncatedEmptyAnswerStopsInsideTheHeader", make(FaultKind::TruncatedFrame, 9),
     [](Reader &, Client &c) {
         ASSERT_TRUE(c.send(requestFrame(9, {2})));
         // Only the STX and the low length byte arrive, so the receiver never learns the full
         // length.
         EXPECT_EQ(c.readAll(), (Bytes{0x02, 0x03}));
     }},
    {"TruncatedReadStopsInsideTheData", make(FaultKind::TruncatedFrame, 16),
     [](Reader &r, Client &c) {
         // The fault matches command 16 only, so detecting and authenticating here do not use it
         // up.
         openPurseSector(c);
         ASSERT_TRUE(c.send(requestFrame(16, {24})));
         const Bytes full = responseFrame(16, 0, toBytes(r.card().blocks[24]));
         // Five header bytes and 8 of the 16 data bytes arrive: 13 bytes of a 22-byte frame.
         EXPECT_EQ(c.readAll(), Bytes(full.begin(), full.begin() + 5 + 8));
     }},
    {"ShortAnswerIsWellFormedWithFewerDataBytes",
     with(make(FaultKind::ShortAnswer, 16), [](Fault &f) { f.dataBytes = 10; }),
     [](Reader &r, Client &c) {
         openPurseSector(c);
         ASSERT_TRUE(c.send(requestFrame(16, {24})));
         const Bytes block = toBytes(r.card().blocks[24]);
         // Length and CRC are those of a ten-byte answer, so the frame decodes as valid. Only a
         // caller that checks the number of data bytes can notice the difference.
         EXPECT_EQ(c.readAll(), responseFrame(16, 0, Bytes(block.begin(), block.begin() + 10)));
     }},
    {"SlowAnswerComesLate", with(make(FaultKind::SlowAnswer, 9), [](Fault &f) { f.delayMs = 400; }),
     [](Reader &, Client &c) {
         const int64_t sent = nowMs();
         ASSERT_TRUE(c.send(requestFrame(9, {2})));
         uint8_t b;
         // Nothing may arrive in the first 250 ms of the 400 ms delay. The receive below then
         // picks up the same answer, without a second request.
         EXPECT_FALSE(c.readByte(b, 250));
         const Response r = c.receive(2000);
         EXPECT_TRUE(r.valid);
         // The bound sits 20 ms under the delay, which leaves room for the millisecond clock.
         EXPECT_GE(nowMs() - sent, 380);
     }},
    {"RefuseModuleCheckRefusesTheLetter",
     with(make(FaultKind::RefuseModuleCheck), [](Fault &f) { f.moduleLetter = 'V'; }),
     [](Reader &, Client &c) {
         // The refusal is carried in the module's own data, the letter followed by kModuleNak, so
         // the check looks at the data and not at the frame's status.
         EXPECT_EQ(c.module(moduleMessage('V', Bytes(28, 0))).data, moduleMessage('V', {kModuleNak}));
     }},
    {"FailBlockWriteFailsOnlyThatBlockOnce",
     with(make(FaultKind::FailBlockWrite), [](Fault &f) { f.block = 25; }),
     [](Reader &r, Client &c) {
         openPurseSector(c);
         const Block before = r.card().blocks[25];
         // Block 24 does not match the fault, so this write goes through and leaves the fault
         // armed for block 25.
         EXPECT_EQ(c.writeBlock(24, filled(1)), 0);
         EXPECT_EQ(c.writeBlock(25, filled(2)), kStatusWriteFailed);
         EXPECT_EQ(r.card().blocks[25], before);
         EXPECT_EQ(c.writeBlock(25, filled(3)), 0);
         // Three writes were tried but two are listed: the refused one leaves no entry.
         EXPECT_EQ(r.writtenBlocks(), (std::vector<int>{24, 25}));
     }},
    {"PowerCutAfterTwoWritesTakesTheCardAwayWithThem",
     with(make(FaultKind::PowerCutAfterWrites), [](Fault &f) { f.writes = 2; }),
     [](Reader &r, Client &c) {
         openPurseSector(c);
         const Block before = r.card().blocks[26];
         EXPECT_EQ(c.writeBlock(24, filled(4)), 0);
         EXPECT_EQ(c.writeBlock(25, filled(5)), 0);
         EXPECT_FALSE(r.cardPresent());  // gone with the second write, not at the third
         // With the card gone, reads, writes and detection all report kStatusNoCard, although the
         // sector was open a moment ago.
         EXPECT_EQ(c.transact(16, {24}).status, kStatusNoCard);
         EXPECT_EQ(c.writeBlock(26, filled(6)), kStatusNoCard);
         EXPECT_EQ(c.transact(11, {1}).status, kStatusNoCard);
         // The memory of the removed card can still be read through the reader, which shows what
         // the cut left behind: blocks 24 and 25 new, block 26 old.
         EXPECT_EQ(r.card().blocks[24], filled(4));
         EXPECT_EQ(r.card().blocks[25], filled(5));
         EXPECT_EQ(r.card().blocks[26], before);
         EXPECT_EQ(r.writtenBlocks(), (std::vector<int>{24, 25}));
     }},
    {"PowerCutAfterNoWritesStopsTheFirstWrite", make(FaultKind::PowerCutAfterWrites),
     [](Reader &r, Client &c) {
         // The number of writes stays at its default of zero, so the card is lost before the first
         // write takes effect. Opening the sector still works, as only writes trigger this fault.
         openPurseSector(c);
         EXPECT_EQ(c.writeBlock(24, filled(7)), kStatusNoCard);
         EXPECT_NE(r.card().blocks[24], filled(7));
         EXPECT_TRUE(r.writtenBlocks().empty());
     }},
    {"RemoveCardEmptiesTheField", make(FaultKind::RemoveCard, 11),
     [](Reader &r, Client &c) {
         // The card leaves before the command is answered, so the very request that triggers the
         // fault already finds none.
         EXPECT_EQ(c.transact(11, {1}).status, kStatusNoCard);
         EXPECT_FALSE(r.cardPresent());
     }},
    {"SwapCardPutsAnotherCardInTheField",
     with(make(FaultKind::SwapCard, 11),
          [](Fault &f) { f.swapCard = makeSampleCard(0x55667788, 1, 2, 3, 4); }),
     [](Reader &r, Client &c) {
         uint32_t serial = 0;
         // Detection sends command 11, which triggers the swap, and the same answer already
         // carries the new serial.
         EXPECT_EQ(c.detect(serial), 0);
         EXPECT_EQ(serial, 0x55667788u);
         EXPECT_EQ(r.card().serial(), 0x55667788u);
     }},
    {"CloseLinkHangsUpTheLine", make(FaultKind::CloseLink, 9),
     [](Reader &r, Client &c) {
         ASSERT_TRUE(c.send(requestFrame(9, {2})));
         // The client sees the line hang up, which differs from Silence, where it only runs into
         // its timeout.
         EXPECT_TRUE(c.hungUp(1000));
         ASSERT_EQ(r.transcript().size(), 1u);
         EXPECT_TRUE(r.transcript()[0].response.empty());
     }},
};

// GoogleTest builds a new fixture for each row, so a removed card or a worn-out fault does not
// reach the next one.
class FaultTable : public ReaderFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTable, ChangesTheWireAsPromised) {
    reader_.addFault(GetParam().fault);
    GetParam().check(reader_, client());
}

INSTANTIATE_TEST_SUITE_P(EachKind, FaultTable, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase> &info) {
                             return std::string(info.param.name);
                         });

using FaultMatching = ReaderFixture;

TEST_F(FaultMatching, SkipPassesEarlierMatchesAndTimesWearsTheFaultOut) {
    Fault f = make(FaultKind::Status, 9);
    f.skip = 1;
    f.times = 2;
    reader_.addFault(f);
    // This must not count towards skip either, or the first command 9 below would already fail.
    EXPECT_EQ(client().transact(10).status, 0);  // another command: not a match
    std::vector<uint8_t> statuses;
    for (int i = 0; i < 4; ++i) statuses.push_back(client().transact(9, {2}).status);
    // The first match is skipped, the next two fire and use up times, and the fourth passes.
    EXPECT_EQ(statuses, (std::vector<uint8_t>{0, 0x90, 0x90, 0}));
}

TEST_F(FaultMatching, TimesZeroFiresUntilCleared) {
    Fault f = make(FaultKind::Status);
    // Zero means no limit, not never. With no command given the fault also hits command 10 below.
    f.times = 0;
    reader_.addFault(f);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client().transact(9, {2}).status, 0x90);
    EXPECT_EQ(client().transact(10).status, 0x90);
    reader_.clearFaults();
    EXPECT_EQ(client().transact(9, {2}).status, 0);
}

TEST_F(FaultMatching, BlockAndLetterRestrictTheCommandsMatched) {
    Fault byBlock = make(FaultKind::Status);
    byBlock.block = 24;
    reader_.addFault(byBlock);
    Fault byLetter = make(FaultKind::Status);
    byLetter.moduleLetter = 'G';
    // Both faults are armed together; the different status tells which of them fired.
    byLetter.status = 0x91;
    reader_.addFault(byLetter);

    // The data byte is 24, but command 9 does not address a block, so the block fault must not
    // take it for one.
    EXPECT_EQ(client().transact(9, {24}).status, 0);
    EXPECT_EQ(client().module(moduleMessage('N', {})).status, 0);
    openPurseSector(client());
    EXPECT_EQ(client().transact(16, {25}).status, 0);
    // Authenticating the sector that holds block 24 and reading block 25 have not used the fault
    // up; reading block 24 itself sets it off.
    EXPECT_EQ(client().transact(16, {24}).status, 0x90);
    EXPECT_EQ(client().module(moduleMessage('G', Bytes(11, 0))).status, 0x91);
}

TEST_F(FaultMatching, TranscriptHoldsTheBytesAsSent) {
    Fault f = make(FaultKind::GarbageBeforeStx, 9);
    f.garbage = 3;
    reader_.addFault(f);
    const Bytes request = requestFrame(9, {2});
    ASSERT_TRUE(client().send(request));
    const Bytes got = client().readAll();
    const auto log = reader_.transcript();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].request, request);
    // The response is logged with the three garbage bytes in front, as the client received it, not
    // as the clean frame.
    EXPECT_EQ(log[0].response, got);
    reader_.clearTranscript();
    EXPECT_TRUE(reader_.transcript().empty());
}

// The --fault option's text: every field lands where the fault reads it, and
// a text that cannot be meant is refused with its reason.
TEST(FaultSpec, TextNamesTheKindAndItsFields) {
    Fault f;
    std::string error;
    ASSERT_TRUE(parseFault("silence:command=16,block=20", f, &error)) << error;
    EXPECT_EQ(f.kind, FaultKind::Silence);
    EXPECT_EQ(f.command, 16);
    EXPECT_EQ(f.block, 20);
    // Fields the text does not name get their defaults: no letter, nothing skipped, fired once.
    EXPECT_EQ(f.moduleLetter, 0);
    EXPECT_EQ(f.skip, 0);
    EXPECT_EQ(f.times, 1);

    ASSERT_TRUE(parseFault("corrupt-crc:letter=M,skip=1,times=0", f, &error)) << error;
    EXPECT_EQ(f.kind, FaultKind::CorruptCrc);
    // The same f held command 16 from the text before. Getting -1 back shows that each parse
    // starts from a fresh fault and does not merge into the old one.
    EXPECT_EQ(f.command, -1);
    EXPECT_EQ(f.moduleLetter, 'M');
    EXPECT_EQ(f.skip, 1);
    EXPECT_EQ(f.times, 0);

    ASSERT_TRUE(parseFault("status:command=0x0B,status=0x9A", f, &error)) << error;
    EXPECT_EQ(f.kind, FaultKind::Status);
    // Numbers may be written in hexadecimal with 0x: 0x0B is 11.
    EXPECT_EQ(f.command, 11);
    EXPECT_EQ(f.status, 0x9A);

    ASSERT_TRUE(parseFault("garbage:bytes=100", f, &error)) << error;
    EXPECT_EQ(f.kind, FaultKind::GarbageBeforeStx);
    EXPECT_EQ(f.garbage, 100);
    ASSERT_TRUE(parseFault("slow:delay=800", f, &error)) << error;
    EXPECT_EQ(f.delayMs, 800);
    ASSERT_TRUE(parseFault("power-cut:writes=3", f, &error)) << error;
    EXPECT_EQ(f.kind, FaultKind::PowerCutAfterWrites);
    EXPECT_EQ(f.writes, 3);
    ASSERT_TRUE(parseFault("remove-card", f, &error)) << error;
    EXPECT_EQ(f.kind, FaultKind::RemoveCard);
    ASSERT_TRUE(parseFault("sw:slot=4,ins=0x32,sw=0x6A80", f, &error)) << error;
    EXPECT_EQ(f.kind, FaultKind::StatusWord);
    EXPECT_EQ(f.slot, 4);
    EXPECT_EQ(f.apduIns, 0x32);
    EXPECT_EQ(f.statusWord, 0x6A80);
    ASSERT_TRUE(parseFault("pull-card:slot=4,apdu=12", f, &error)) << error;
    EXPECT_EQ(f.kind, FaultKind::PullCard);
    EXPECT_EQ(f.apduIndex, 12);
    ASSERT_TRUE(parseFault("overlong:slot=2,bytes=90", f, &error)) << error;
    EXPECT_EQ(f.kind, FaultKind::OverlongAnswer);
    EXPECT_EQ(f.overlongData, 90);
    EXPECT_FALSE(parseFault("sw:slot=3", f, &error)) << "slots 2 and 4 only";
    EXPECT_FALSE(parseFault("pull-card:apdu=0", f, &error));

    // The reason is a piece of text the error must contain. Among the rows are values just past
    // their range, 256 for a command and 64 for a block, and a trailing comma, which counts as an
    // empty field.
    const struct {
        const char *text;
        const char *reason;
    } refused[] = {
        {"", "kind"},
        {"quiet:command=16", "kind"},
        {"silence:cmd=16", "field"},
        {"silence:command", "FIELD=VALUE"},
        {"silence:command=256", "command"},
        {"silence:block=64", "block"},
        {"silence:letter=MU", "letter"},
        {"status:status=-1", "status"},
        {"silence:command=16,", "FIELD=VALUE"},
    };
    for (const auto &c : refused) {
        Fault untouched;
        // A refused text must leave the caller's fault alone. This matters for
        // "silence:command=16,", where a valid field comes before the bad one: 16 must not replace
        // the 42.
        untouched.command = 42;
        // Cleared so that the reason from the row before cannot satisfy the search below.
        error.clear();
        EXPECT_FALSE(parseFault(c.text, untouched, &error)) << c.text;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << ": " << error;
        EXPECT_EQ(untouched.command, 42) << c.text;
    }
}

// Armed from its text, a fault works on the wire as one armed in code.
TEST_F(FaultMatching, AFaultFromItsTextSilencesTheBlockNamed) {
    Fault f;
    // The error pointer may be null when the caller does not want the reason.
    ASSERT_TRUE(parseFault("silence:command=16,block=24", f, nullptr));
    reader_.addFault(f);
    openPurseSector(client());
    // Block 25 does not match, so it is answered and the fault stays armed for block 24.
    EXPECT_TRUE(client().transact(16, {25}).valid);
    ASSERT_TRUE(client().send(requestFrame(16, {24})));
    EXPECT_TRUE(client().readAll().empty());
    EXPECT_TRUE(client().transact(16, {24}).valid) << "once";
}

}  // namespace
}  // namespace vmx::emu::test
