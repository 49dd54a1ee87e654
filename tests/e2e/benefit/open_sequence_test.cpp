// The opening of the SAM and the user's card as the reader carries it: the
// APDUs on each slot in order, in the plain and in the 61 xx form, what the
// images hold afterwards, and what the operator sees for each broken card.
#include "benefit_fixture.h"

#include <cstdio>

namespace benefite2e {
namespace {

using Step = std::pair<int, std::string>;

std::vector<Step> steps(const std::vector<ApduExchange> &apdus)
{
    std::vector<Step> out;
    for (const ApduExchange &apdu : apdus) out.emplace_back(apdu.slot, header(apdu));
    return out;
}

// openSam(2) then openUserCard(), each step's slot and APDU.
const std::vector<Step> kOpenSequence = {
    // The SAM: its serial, the access code at the master file, then its
    // files 3F01, 3F02 (check word 1), A001 and A002 (check word 2).
    {2, "80 F6 00 00 00"},
    {2, "00 A4 00 0C 02 3F 00"},
    {2, "00 20 20 85 08"},
    {2, "00 A4 00 0C 02 3F 01"},
    {2, "00 B0 00 00 00"},
    {2, "00 A4 00 0C 02 3F 02"},
    {2, "00 B0 00 00 00"},
    {2, "00 A4 00 0C 02 A0 00"},
    {2, "00 A4 00 0C 02 A0 01"},
    {2, "00 B0 00 00 00"},
    {2, "00 A4 00 0C 02 A0 02"},
    {2, "00 B0 00 00 00"},
    // The user card: the SAM at its master file, the card's serial, its
    // key 0x84 derived by the SAM, the mutual authentication.
    {2, "00 A4 00 0C 02 3F 00"},
    {4, "80 F6 00 00 00"},
    {2, "80 F8 00 84 10"},
    {4, "00 A4 00 0C 02 3F 00"},
    {4, "00 84 00 00 00"},
    {4, "80 8A 45 84 18"},
    // Its files: 3F01, 3F02, the newest log record, A001, A003, the counter A004.
    {4, "00 A4 00 0C 02 3F 00"},
    {4, "00 A4 00 0C 02 3F 01"},
    {4, "00 B0 00 00 00"},
    {4, "00 A4 00 0C 02 3F 02"},
    {4, "00 B0 00 00 00"},
    {4, "00 A4 00 0C 02 3F 00"},
    {4, "00 A4 00 0C 02 3F 03"},
    {4, "00 B2 01 04 14"},
    {4, "00 A4 00 0C 02 A0 00"},
    {4, "00 A4 00 0C 02 A0 01"},
    {4, "00 B0 00 00 00"},
    {4, "00 A4 00 0C 02 A0 03"},
    {4, "00 B0 00 00 00"},
    {4, "00 A4 00 0C 02 A0 00"},
    {4, "00 A4 00 0C 02 A0 04"},
    {4, "00 B2 01 04 08"},
    // The three certificates, computed by the SAM: 0x81 over the holder
    // record and the balance file, 0x97 over the benefit record (at A000),
    // 0x94 over the balance and the reference part.
    {4, "00 A4 00 0C 02 3F 00"},
    {2, "80 F8 00 81 14"},
    {2, "00 A4 00 0C 02 A0 00"},
    {2, "80 F8 00 97 24"},
    {2, "80 F8 00 94 08"},
};

class OpenSequence : public BenefitEndToEnd {};

TEST_F(OpenSequence, TheSamAndTheCardOpenWithTheirApdusInOrderAndTheImagesHoldTheCard)
{
    vmx::emu::UserCardOptions options = cardOptions(2000, 7);
    options.debitSequence = 3;
    options.holderValue = 0x0102;
    insertCard(userCard(options));
    reader.clearApduTranscript();
    ASSERT_EQ(openBoth(), 0) << console;

    const std::vector<ApduExchange> plain = reader.apduTranscript();
    EXPECT_EQ(steps(plain), kOpenSequence);
    for (const ApduExchange &apdu : plain) {
        ASSERT_GE(apdu.answer.size(), 2u);
        EXPECT_EQ(apdu.answer[apdu.answer.size() - 2], 0x90) << header(apdu);
    }
    EXPECT_EQ(console, "");

    const UserCardImages &user = userCardImages();
    EXPECT_EQ(Bytes(user.serial, user.serial + 8), Bytes(kUserSerial.begin(), kUserSerial.end()));
    EXPECT_EQ(readBigEndian(user.holder, 4), kCardNumber);
    EXPECT_EQ(readBigEndian(&user.holder[4], 2), 0x0102u);
    EXPECT_EQ(readBigEndian(user.balance, 4), 2000u);
    EXPECT_EQ(readBigEndian(user.certificate, 2), 7u);
    EXPECT_EQ(readBigEndian(&user.certificate[2], 2), 3u);
    EXPECT_EQ(user.benefit[34], 1);
    EXPECT_EQ(user.adjustedOpening, 0);
    const SamImages &sam = samImages();
    EXPECT_EQ(Bytes(sam.serial, sam.serial + 8), Bytes(kSamSerial.begin(), kSamSerial.end()));
    const ContactCard samInSlot = reader.contactCard(vmx::emu::kSamSlot);
    const Bytes limits = fileOf(samInSlot, vmx::emu::kApplicationDirectory, 0xA002);
    EXPECT_EQ(Bytes(sam.limits, sam.limits + 5), Bytes(limits.begin() + 3, limits.begin() + 8));

    // Both cards answering in the 61 xx form: the same steps, each answer
    // that carries data fetched by one GET RESPONSE of its length.
    std::vector<Step> expected;
    for (const ApduExchange &apdu : plain) {
        expected.emplace_back(apdu.slot, header(apdu));
        if (apdu.answer.size() > 2) {
            char fetch[16];
            std::snprintf(fetch, sizeof fetch, "00 C0 00 00 %02X", unsigned(apdu.answer.size() - 2));
            expected.emplace_back(apdu.slot, fetch);
        }
    }
    ContactCard sam61 = samCard();
    sam61.answers61xx = true;
    reader.insertContactCard(vmx::emu::kSamSlot, sam61);
    ContactCard user61 = userCard(options);
    user61.answers61xx = true;
    insertCard(user61);
    reader.clearApduTranscript();
    ASSERT_EQ(openBoth(), 0) << console;
    EXPECT_EQ(steps(reader.apduTranscript()), expected);
    EXPECT_EQ(readBigEndian(userCardImages().balance, 4), 2000u);
    EXPECT_EQ(readBigEndian(userCardImages().holder, 4), kCardNumber);
    EXPECT_EQ(userCardImages().adjustedOpening, 0);
}

// A broken SAM or card, what the opening returns and what the operator reads.
struct BrokenCase {
    const char *name;
    int samBadCheck;         // 1 or 2: that SAM check word spoiled
    uint8_t badCertificate;  // the user card's certificate spoiled
    bool inactive;
    bool uncertifiedDebit;  // a debit whose certificate was never redone
    uint8_t result;         // openBoth(): 0x80 | openSam's, or openUserCard's
    std::vector<std::string> shown;
    uint8_t adjusted;
};

void PrintTo(const BrokenCase &c, std::ostream *out)
{
    *out << c.name;
}

class BrokenCards : public BenefitEndToEnd, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenCards, OpenOrAreRefusedWithTheirMessage)
{
    const BrokenCase &c = GetParam();
    vmx::emu::SamMapOptions samOptions;
    samOptions.badCheck = c.samBadCheck;
    reader.insertContactCard(vmx::emu::kSamSlot, samCard(samOptions));
    vmx::emu::UserCardOptions options = cardOptions(2000, 7);
    options.badCertificate = c.badCertificate;
    options.inactive = c.inactive;
    if (c.uncertifiedDebit) options.debits = {{300, vmx::emu::DebitForm::Uncertified}};
    insertCard(userCard(options));
    reader.clearApduTranscript();

    EXPECT_EQ(openBoth(), c.result);
    for (const std::string &text : c.shown) {
        EXPECT_NE(console.find(text), std::string::npos) << text << "\n" << console;
    }
    if (c.shown.empty()) {
        EXPECT_EQ(console, "");
    }
    if (c.samBadCheck != 0) {
        for (const ApduExchange &apdu : reader.apduTranscript()) {
            EXPECT_EQ(apdu.slot, vmx::emu::kSamSlot) << "the card is not touched: " << header(apdu);
        }
    }
    if (c.result == 0) {
        EXPECT_EQ(userCardImages().adjustedOpening, c.adjusted);
        EXPECT_EQ(readBigEndian(userCardImages().balance, 4), 1700u);
    }
}

const std::string kSeventhStep = std::string("7\xBA DO USUARIO");

INSTANTIATE_TEST_SUITE_P(
    Cards, BrokenCards,
    ::testing::Values(
        BrokenCase{"sam_identification_check_word", 1, 0, false, false, 0x81, {"DADOS INVALIDOS ERRO 1"}, 0},
        BrokenCase{"sam_application_check_word", 2, 0, false, false, 0x81, {"DADOS INVALIDOS ERRO 1"}, 0},
        BrokenCase{
            "holder_certificate", 0, 0x81, false, false, 1, {"DADOS INVALIDOS ERRO 81", kSeventhStep}, 0},
        BrokenCase{
            "benefit_certificate", 0, 0x97, false, false, 1, {"DADOS INVALIDOS ERRO 97", kSeventhStep}, 0},
        BrokenCase{
            "balance_certificate", 0, 0x94, false, false, 1, {"DADOS INVALIDOS ERRO 94", kSeventhStep}, 0},
        BrokenCase{"inactive", 0, 0, true, false, 1, {"   CARTAO INATIVO   "}, 0},
        BrokenCase{"valid_only_under_the_adjusted_form", 0, 0, false, true, 0, {}, 1}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace benefite2e
