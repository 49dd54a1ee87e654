// vmx-fuzz-seeds DIR: writes the seed corpus of each fuzz target into
// DIR/<target>/, the inputs fuzz/corpus/ holds: well-formed inputs and the
// near misses around them, so the fuzzers start from the shapes the library
// meets in the field. Frames are built by the emulated board and recharge
// texts by the issuer, for the fuzz targets' own card.
#include "issuer.h"
#include "reader_board.h"
#include "card_model.h"
#include "test_host/host_messages.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Set once by main() from DIR before any seed function runs; writeSeed() puts every path under it.
std::filesystem::path root;

// The seed's name is its file name, so a name must be unique within its target: a second seed of
// the same name replaces the first. A file from an earlier run is overwritten too, but one whose
// name is no longer written stays in the directory. No bytes give an empty file, which is itself a
// seed for some targets.
void writeSeed(const std::string &target, const std::string &name, const Bytes &bytes)
{
    const std::filesystem::path dir = root / target;
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes the characters alone, without a terminating zero, so the target gets exactly the text's
// length.
void writeSeed(const std::string &target, const std::string &name, const std::string &text)
{
    writeSeed(target, name, Bytes(text.begin(), text.end()));
}

// The buffer has room for the largest frame the board builds; only the part buildResponseFrame()
// reports as used is returned, so no padding gets into a seed.
Bytes frame(uint8_t command, uint8_t status, const Bytes &data)
{
    std::array<uint8_t, vmx::emu::kMaxFrameData + vmx::emu::kResponseOverhead> out{};
    const size_t size = vmx::emu::buildResponseFrame(command, status, data, out);
    return Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size));
}

// One burst of the fuzz line: chunks of at most 254 bytes, then the rest in
// a chunk shorter than 255 (see fuzz_line.h).
Bytes burst(const Bytes &bytes)
{
    // A length of 255 means that the burst goes on, so the last chunk must be shorter, even if it
    // is empty. 600 bytes become chunks of 255, 255 and 90; exactly 255 bytes become a chunk of
    // 255 and one of 0; no bytes become the single byte 0.
    Bytes out;
    size_t at = 0;
    while (bytes.size() - at >= 255) {
        out.push_back(255);
        out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                   bytes.begin() + static_cast<std::ptrdiff_t>(at + 255));
        at += 255;
    }
    out.push_back(static_cast<uint8_t>(bytes.size() - at));
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
    return out;
}

// Joins pieces in the order they are served. The left side is taken by value, so named pieces such
// as ok and block can be used again.
Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The values wrap at 256: counting(16, 0x30) gives 0x30 to 0x3F, and counting(256, 0) holds each
// byte value once.
Bytes counting(size_t count, uint8_t first)
{
    Bytes out(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(first + i);
    return out;
}

void responseFrameSeeds()
{
    const std::string t = "response_frame";
    const Bytes ok = frame(9, 0, {});
    const Bytes block = frame(16, 0, counting(16, 0x30));
    writeSeed(t, "status_ok", burst(ok));
    writeSeed(t, "reader_status", burst(frame(17, 0x84, {})));
    writeSeed(t, "read_block", burst(block));
    writeSeed(t, "module_key", burst(frame(5, 0, {0x08, 'G', 1, 2, 3, 4, 5, 6, 0x4F})));
    writeSeed(t, "largest", burst(frame(5, 0, counting(256, 0))));
    // None of the noise bytes is 0x02, the byte the frames begin with, so the first 0x02 is the
    // real start of the answer.
    writeSeed(t, "garbage_first", burst(Bytes{0x55, 0xAA, 0x00, 0xFF, 0x11, 0x13, 0x7E, 0x03} + ok));
    Bytes badCrc = block;
    // Flipping the last byte alone leaves the length and the data valid, so only the check value
    // can tell this frame from a good one.
    badCrc.back() ^= 0xFF;
    writeSeed(t, "bad_crc", burst(badCrc));
    writeSeed(t, "crc_missing", burst(Bytes(block.begin(), block.end() - 1)));
    // The two bytes written out must equal the start of block, whose rest follows in the next
    // burst. 0x13 is 19: the length counts the 16 data bytes and 3 more. Change both if block gets
    // another size.
    writeSeed(t, "header_cut", burst(Bytes{0x02, 0x13}) + burst(Bytes(block.begin() + 2, block.end())));
    writeSeed(t, "data_cut",
              burst(Bytes(block.begin(), block.begin() + 12)) +
                  burst(Bytes(block.begin() + 12, block.end())));
    // The length is low byte first: 0x0104 is 260, which is 257 data bytes and 3, one data byte
    // more than in the seed "largest". The good frame behind it gives the reader something to find
    // after the refusal.
    Bytes oversized = Bytes{0x02, 0x04, 0x01, 0x05, 0x00} + Bytes(257, 0xEE);
    oversized.push_back(0x00);
    writeSeed(t, "oversized", burst(oversized) + burst(ok));
    // 0x8001 is negative when read as a signed 16-bit number and 32,769 when read as unsigned.
    writeSeed(t, "negative_length", burst(Bytes{0x02, 0x01, 0x80, 0x09, 0x00, 0x00}) + burst(ok));
    writeSeed(t, "length_below_3", burst(Bytes{0x02, 0x02, 0x00, 0x09, 0x00, 0x00}));
    writeSeed(t, "two_answers", burst(ok) + burst(block));
    writeSeed(t, "stx_in_data", burst(frame(16, 0, Bytes(16, 0x02))));
    writeSeed(t, "silence", Bytes{});
    writeSeed(t, "noise_100", burst(Bytes(100, 0x55) + ok));
    // The exchanges go 9, 16, 12, 5: the answer to 12 comes after its
    // deadline (a chunk of 0 is a read's worth of silence), before the
    // answer to 5. A reader that names its commands (as the board does, in
    // the header byte), then one that puts 0 there, with the late answer to
    // 16 instead.
    const Bytes deadlinePasses(30, 0x00);
    // The serial 0x1A2B3C4D of the recharge seeds' card, low byte first.
    const Bytes serial = {0x4D, 0x3C, 0x2B, 0x1A};
    const Bytes key = {0x08, 'G', 1, 2, 3, 4, 5, 6};
    writeSeed(t, "late_answer_named",
              burst(ok) + burst(block) + deadlinePasses + burst(frame(12, 0, serial)) +
                  burst(frame(5, 0, key)));
    writeSeed(t, "late_answer_unnamed",
              burst(frame(0, 0, {})) + deadlinePasses + burst(frame(0, 0, counting(16, 0x30))) +
                  burst(frame(0, 0, serial)));
}

void initParamsSeeds()
{
    const std::string t = "init_params";
    writeSeed(t, "com1_9600", std::string("0;0;0;1:9600,8,0,0"));
    writeSeed(t, "com1_115200", std::string("0;0;0;1:115200,8,0,0"));
    writeSeed(t, "com12_even_two_stops", std::string("1;2;3;12:19200,7,2,2"));
    // 257 has the low byte 1, so a port number cut to eight bits would pass for port 1.
    writeSeed(t, "port_257", std::string("0;0;0;257:9600,8,0,0"));
    writeSeed(t, "port_0", std::string("0;0;0;0:9600,8,0,0"));
    writeSeed(t, "fields_missing", std::string("0;0;0;1:9600,8"));
    writeSeed(t, "empty", std::string(""));
    // 4294967295 is the largest unsigned 32-bit value; the next seed goes past 32 bits in its
    // first field and past 64 bits in the speed.
    writeSeed(t, "spaces_and_signs", std::string(" -1; +2;3 ;  4:  4294967295,-8,0,0"));
    writeSeed(t, "overflow", std::string("99999999999;0;0;1:999999999999999999999,8,0,0"));
    writeSeed(t, "trailing_text", std::string("0;0;0;1:9600,8,0,0;0;0"));
}

void rechargeSeeds()
{
    const std::string t = "recharge";
    // The texts are made for this card's image, so serial and image must stay those of the card
    // the fuzz target recharges.
    const uint32_t serial = 0x1A2B3C4D;  // the fuzz target's card
    const std::string imageHex = card_model::imageHexOf(card_model::distinctCard(serial));
    struct Seed {
        const char *name;
        int purse;
        uint8_t selector;
        bool shift;
    };
    const Seed seeds[] = {{"purse1", 1, 0, false},           {"purse1_shift", 1, 0, true},
                          {"purse1_selector3", 1, 3, false}, {"purse2", 2, 0, false},
                          {"purse2_shift", 2, 0, true},      {"purse2_selector5", 2, 5, true},
                          {"no_purse", 0, 4, true}};
    std::string purse1;
    for (const Seed &seed : seeds) {
        vmx::emu::RechargeRequest request;
        request.serial = serial;
        request.amount = 1000;
        request.purse = seed.purse;
        request.selector = seed.selector;
        request.shift = seed.shift;
        std::string text, error;
        if (!vmx::emu::makeRechargeText(imageHex, request, &text, &error)) {
            std::fprintf(stderr, "vmx-fuzz-seeds: %s: %s\n", seed.name, error.c_str());
            // Ends the whole run: seeds written so far stay on disk, while the rest of this target
            // and the targets after it in main() are not written.
            std::exit(1);
        }
        writeSeed(t, seed.name, text);
        // Keeps the plain purse 1 text, which only the first row matches, as the base of the three
        // variants below.
        if (seed.purse == 1 && !seed.shift && seed.selector == 0) purse1 = text;
    }
    // Pads with zeros to 2,000 characters. The subtraction is unsigned, so the text must not be
    // longer than that.
    writeSeed(t, "longest", purse1 + std::string(2000 - purse1.size(), '0'));
    writeSeed(t, "one_digit_short", purse1.substr(0, purse1.size() - 1));
    std::string lower = purse1;
    // The cast to unsigned char is needed because std::tolower() is undefined for negative values
    // other than EOF.
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    writeSeed(t, "lower_case", lower);
}

void hexSeeds()
{
    const std::string t = "hex";
    writeSeed(t, "digits", std::string("00ABFF"));
    writeSeed(t, "odd_length", std::string("0AB"));
    writeSeed(t, "lower_case", std::string("ab"));
    writeSeed(t, "bytes", Bytes{0x00, 0xAB, 0xFF, 0x10, 0x7F, 0x80});
    writeSeed(t, "all_bytes", counting(256, 0));
}

// ---- host messages ----------------------------------------------------

// The host's answer to terminal 12's request of this type and sequence:
// result, then the bytes from offset 14.
Bytes hostAnswer(uint8_t type, uint32_t sequence, uint8_t result, const Bytes &fromOffset14 = {})
{
    // Deriving the answer from the request keeps the header fields the terminal compares in step.
    // The type, the sequence and terminal 12 must be those of the request the target sends, or the
    // answer is refused.
    return testhost::answerTo(testhost::message(type, sequence, 12), result, fromOffset14);
}

using testhost::textAt;

// A burst of the host line (host_line.h): a delay in tenths of a second,
// then the bytes in chunks.
Bytes hostBurst(uint8_t delay, const Bytes &bytes)
{
    // The delay stands once, before the first chunk: 15 means 1.5 s. A delay of 255 means that
    // nothing comes, so the silent seeds write that byte alone, without chunks.
    return Bytes{delay} + burst(bytes);
}

using Schedule = testhost::ScheduleItem;
using Menu = testhost::MenuItem;

// Start-up data: the clock of 15/03/2007 09:05:07, next sequence 500, the
// reference, card selection 24, then the sections.
Bytes startupData(const std::vector<Schedule> &schedule, uint8_t benefits, const std::vector<Menu> &menu,
                  int menuCount = -1)
{
    // What is not set here comes from the defaults of testhost::StartupData, so a change there
    // changes the start-up seeds of both host targets.
    testhost::StartupData data;
    data.day = 15;
    data.schedule = schedule;
    data.benefitCount = benefits;
    data.menu = menu;
    // Passes on a count that may differ from the entries given: "count_past_the_end" claims 5 and
    // supplies three.
    data.menuCount = menuCount;
    return data.bytes();
}

const std::vector<Schedule> kSchedule = {{2, 6, 0, 0}, {1, 23, 30, 0}, {7, 0, 15, 0}};
const std::vector<Menu> kMenu = {{1, "RECARGA", 0, 0}, {0, "VALE COMUM", 5, 1}, {0, "RELATORIO", 14, 0}};

void hostStartupSeeds()
{
    const std::string t = "host_startup";
    writeSeed(t, "well_formed", startupData(kSchedule, 1, kMenu));
    writeSeed(t, "seven_schedule_items", startupData(std::vector<Schedule>(7, {2, 6, 0, 0}), 0, kMenu));
    writeSeed(t, "unknown_schedule_code", startupData({{2, 6, 0, 0}, {3, 1, 0, 0}}, 0, kMenu));
    writeSeed(t, "nine_benefits", startupData(kSchedule, 9, kMenu));
    writeSeed(t, "no_menu", startupData(kSchedule, 0, {}));
    writeSeed(t, "menu_31", startupData(kSchedule, 0, std::vector<Menu>(31, {0, "X", 5, 0})));
    writeSeed(t, "menu_30", startupData(kSchedule, 0, std::vector<Menu>(30, {0, "ITEM", 5, 0})));
    writeSeed(t, "name_20", startupData(kSchedule, 0, {{0, std::string(20, 'N'), 5, 0}, kMenu[2]}));
    const Bytes whole = startupData(kSchedule, 1, kMenu);
    // Cut after building, so the counts in front still describe the whole data while the last five
    // bytes are missing.
    const Bytes cut(whole.begin(), whole.end() - 5);
    writeSeed(t, "truncated", cut);
    writeSeed(t, "count_past_the_end", startupData(kSchedule, 0, kMenu, 5));
}

// The first byte picks the exchange (fuzz_host_response.cpp); then what the
// host sends: the answer, then the answer to the confirmation.
void hostResponseSeeds()
{
    const std::string t = "host_response";
    // Answers the confirmation (type 10), which carries the sequence of the request it confirms,
    // here 1.
    const Bytes confirmed = hostBurst(0, hostAnswer(10, 1, 0));
    // The four zeros fill offsets 14 to 17, so the start-up data begins at offset 18.
    const Bytes startup = hostAnswer(1, 0, 0, Bytes{0, 0, 0, 0} + startupData(kSchedule, 1, kMenu));
    // The confirmation is answered with 500 because the start-up data has just set the next
    // sequence to 500; the two must change together.
    writeSeed(t, "startup_full", Bytes{0} + hostBurst(0, startup) + hostBurst(0, hostAnswer(10, 500, 0)));
    Bytes refresh = startup;
    // Byte 4 is the message type: the start-up answer becomes one of type 2 with the same data.
    refresh[4] = 2;
    writeSeed(t, "startup_refresh", Bytes{1} + hostBurst(0, refresh) + hostBurst(0, hostAnswer(10, 500, 0)));
    writeSeed(t, "startup_refused", Bytes{0} + hostBurst(0, hostAnswer(1, 0, 2)));
    writeSeed(t, "statement",
              Bytes{2} + hostBurst(0, hostAnswer(50, 1, 0, textAt(18, "SALDO R$ 12,50"))) + confirmed);
    writeSeed(t, "statement_silent", Bytes{2, 255});
    writeSeed(t, "report",
              Bytes{3} + hostBurst(0, hostAnswer(54, 1, 0, textAt(55, "EXTRATO\nTOTAL R$ 30,00"))) +
                  confirmed);
    // An answer cut into three pieces, the last one late.
    const Bytes report = hostAnswer(54, 1, 0, textAt(55, "EXTRATO DO DIA"));
    // Pieces of 3 bytes, 17 bytes and the rest. The waits of 0.2 s and 1.5 s are together still
    // below the 2 s time-out of hostSettings().
    writeSeed(t, "report_split",
              Bytes{3} + hostBurst(0, Bytes(report.begin(), report.begin() + 3)) +
                  hostBurst(2, Bytes(report.begin() + 3, report.begin() + 20)) +
                  hostBurst(15, Bytes(report.begin() + 20, report.end())) + confirmed);
    writeSeed(t, "report_refused", Bytes{3} + hostBurst(0, hostAnswer(54, 1, 13)) + confirmed);
    writeSeed(t, "operator_login", Bytes{4} + hostBurst(0, hostAnswer(59, 1, 0)) + confirmed);
    // The 6 in front is the number of characters that follow it.
    writeSeed(t, "operator_user_code",
              Bytes{4} + hostBurst(0, hostAnswer(59, 1, 0, Bytes{0, 0, 6, 0, '0', '0', '0', '1', '0', '7'})) +
                  confirmed);
    writeSeed(t, "operator_host_text",
              Bytes{4} +
                  hostBurst(0, hostAnswer(59, 1, 40, textAt(16, "SENHA BLOQUEADA APOS 3 TENTATIVAS", {33}))) +
                  confirmed);
    writeSeed(t, "operator_login_expired", Bytes{4} + hostBurst(0, hostAnswer(59, 1, 39)) + confirmed);
    // The answer carries sequence 7 where the other seeds of this exchange carry 1.
    writeSeed(t, "operator_wrong_sequence", Bytes{4} + hostBurst(0, hostAnswer(59, 7, 0)) + confirmed);
    writeSeed(t, "confirmation_withheld", Bytes{2} + hostBurst(0, hostAnswer(50, 1, 0)) + Bytes{255});
    writeSeed(t, "resend_answered", Bytes{5} + hostBurst(0, hostAnswer(10, 1, 0)));
    writeSeed(t, "resend_unanswered", Bytes{5, 255});
    // The host sends nothing here: with the input used up, it closes the connection instead of
    // staying silent.
    writeSeed(t, "periodic", Bytes{6});
}

// A request header, then what the host sends.
void hostHeaderSeeds()
{
    const std::string t = "host_header";
    const Bytes request = testhost::message(54, 7, 12);
    const Bytes answer = hostAnswer(54, 7, 0, textAt(55, "EXTRATO"));
    writeSeed(t, "match", request + hostBurst(0, answer));
    // The first piece ends inside the four-byte length field, so the length can't be known from
    // one receive.
    writeSeed(t, "split",
              request + hostBurst(0, Bytes(answer.begin(), answer.begin() + 2)) +
                  hostBurst(3, Bytes(answer.begin() + 2, answer.end())));
    // The rest comes after 2.5 s, past the 2 s time-out of hostSettings().
    writeSeed(t, "too_late",
              request + hostBurst(0, Bytes(answer.begin(), answer.begin() + 8)) +
                  hostBurst(25, Bytes(answer.begin() + 8, answer.end())));
    writeSeed(t, "result_code", request + hostBurst(0, hostAnswer(54, 7, 39)));
    Bytes other = answer;
    // The terminal code starts at byte 9; 13 in place of 12 makes this another terminal's answer
    // with all else matching.
    other[9] = 13;
    writeSeed(t, "other_terminal", request + hostBurst(0, other));
    // 1,500 bytes behind the result are more than the 1,200 the terminal keeps.
    Bytes longer = hostAnswer(54, 7, 0, Bytes(1500, 'L'));
    writeSeed(t, "longer_than_the_buffer", request + hostBurst(0, longer));
    // Ten bytes are less than the 13-byte header, and then the connection closes; in "silent" it
    // stays open and nothing comes.
    writeSeed(t, "closes_early", request + hostBurst(0, Bytes(answer.begin(), answer.begin() + 10)));
    writeSeed(t, "silent", request + Bytes{255});
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vmx-fuzz-seeds DIR\n");
        return 2;
    }
    // Must come before the seed functions, which all write below root. They don't depend on each
    // other's files.
    root = argv[1];
    responseFrameSeeds();
    initParamsSeeds();
    rechargeSeeds();
    hexSeeds();
    hostStartupSeeds();
    hostResponseSeeds();
    hostHeaderSeeds();
    return 0;
}
