// The terminal's benefit layer end to end: its APDUs go through the
// library's serial code to the reader emulator's contact slots (the SAM in
// slot 2, a user's or a master card in slot 4, cards made by the issuer
// code), and its host transactions to a scripted host on 127.0.0.1.
#pragma once

#include "host/host_peer.h"

#include "benefit/benefit_issuer.h"
#include "reader_emulator.h"
#include "reader_on_com1.h"

#include "benefit/benefit_operations.h"
#include "benefit/card_commands.h"
#include "benefit/card_records.h"
#include "sales/benefit_transactions.h"
#include "host/host_message.h"
#include "state/terminal_state.h"

#include <velmorandix.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace benefite2e {

using hosttest::Bytes;
using vmx::emu::ApduExchange;
using vmx::emu::ContactCard;
using vmx::emu::FaultKind;

inline constexpr const char *kReaderParams = "0;0;0;1:115200,8,0,0";
inline const vmx::emu::Serial8 kSamSerial = {0x53, 0x41, 0x4D, 0x00, 0x00, 0x00, 0x00, 0x07};
inline const vmx::emu::Serial8 kUserSerial = {0x55, 0x53, 0x52, 0x00, 0x00, 0x01, 0x23, 0x45};
inline constexpr uint32_t kCardNumber = 0x00012345;

inline ContactCard samCard(vmx::emu::SamMapOptions options = {})
{
    options.serial = kSamSerial;
    return vmx::emu::issueSam(vmx::emu::builtInSchemeKeys(), options);
}

inline ContactCard userCard(vmx::emu::UserCardOptions options = {})
{
    options.serial = kUserSerial;
    options.cardNumber = kCardNumber;
    ContactCard card;
    std::string error;
    EXPECT_TRUE(vmx::emu::issueUserCard(vmx::emu::builtInSchemeKeys(), options, card, &error)) << error;
    return card;
}

inline vmx::emu::UserCardOptions cardOptions(uint32_t balance, uint16_t reference)
{
    vmx::emu::UserCardOptions options;
    options.balance = balance;
    options.reference = reference;
    return options;
}

inline ContactCard masterCard(int records, bool wide = false)
{
    vmx::emu::MasterCardOptions options;
    options.map.serial = {0x4D, 0x53, 0x54, 0x00, 0x00, 0x00, 0x00, 0x09};
    options.map.wide = wide;
    options.records = records;
    ContactCard card;
    std::string error;
    EXPECT_TRUE(vmx::emu::issueMasterCard(vmx::emu::builtInSchemeKeys(), options, card, &error)) << error;
    return card;
}

inline Bytes fileOf(const ContactCard &card, uint16_t directory, uint16_t id)
{
    const vmx::emu::ContactFile *file = card.file(directory, id);
    EXPECT_NE(file, nullptr) << std::hex << id;
    return file != nullptr ? file->bytes : Bytes{};
}

inline uint32_t bigEndian(const Bytes &bytes, size_t at, size_t count)
{
    uint32_t value = 0;
    for (size_t i = 0; i < count && at + i < bytes.size(); ++i) value = value << 8 | bytes[at + i];
    return value;
}

// What a user card holds, as a test compares it.
struct UserCardState {
    uint32_t balance = 0;    // A004 bytes 0-3
    uint16_t reference = 0;  // A003 bytes 0-1
    Bytes certificate;       // A003
    Bytes newestLog;         // record 1 of 3F03
};

inline UserCardState stateOf(const ContactCard &card)
{
    UserCardState state;
    state.balance = bigEndian(fileOf(card, vmx::emu::kApplicationDirectory, 0xA004), 0, 4);
    state.certificate = fileOf(card, vmx::emu::kApplicationDirectory, 0xA003);
    state.reference = static_cast<uint16_t>(bigEndian(state.certificate, 0, 2));
    const vmx::emu::ContactFile *log = card.file(vmx::emu::kMasterFile, 0x3F03);
    if (log != nullptr && !log->records.empty()) state.newestLog = log->records.front();
    return state;
}

// The user card's log (3F03), newest first.
inline std::vector<Bytes> logOf(const ContactCard &card)
{
    const vmx::emu::ContactFile *log = card.file(vmx::emu::kMasterFile, 0x3F03);
    EXPECT_NE(log, nullptr);
    return log != nullptr ? log->records : std::vector<Bytes>{};
}

// An APDU as a test asserts it, in hexadecimal: its header (CLA INS P1 P2
// P3), and for a SELECT the file it names.
inline std::string header(const ApduExchange &apdu)
{
    static const char digits[] = "0123456789ABCDEF";
    const size_t shown = apdu.command.size() >= 7 && apdu.command[1] == 0xA4 ? 7 : 5;
    std::string text;
    for (size_t i = 0; i < shown && i < apdu.command.size(); ++i) {
        if (i > 0) text += ' ';
        text += digits[apdu.command[i] >> 4];
        text += digits[apdu.command[i] & 15];
    }
    return text;
}

inline std::vector<std::string> headers(const std::vector<ApduExchange> &apdus)
{
    std::vector<std::string> out;
    for (const ApduExchange &apdu : apdus) out.push_back(header(apdu));
    return out;
}

inline int occurrences(const std::string &text, const std::string &part)
{
    int found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

// The host's load answer from offset 14: reference, amount, a 16-byte field.
inline Bytes loadGrant(uint16_t reference, uint32_t amount)
{
    Bytes grant = {uint8_t(reference),   uint8_t(reference >> 8), uint8_t(amount),
                   uint8_t(amount >> 8), uint8_t(amount >> 16),   uint8_t(amount >> 24)};
    for (uint8_t at = 0; at < 16; ++at) grant.push_back(uint8_t(0xC0 + at));
    return grant;
}

class BenefitEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("VELMORANDIX_NO_PAUSE", "1", 1);
        ASSERT_TRUE(readertest::startReaderOnCom1(reader));
        ASSERT_EQ(initApplication(kReaderParams), 0);
        hosttest::attachTerminalTo(settings, peer.port(), 2);
        clearCardSilent();
        setTerminalRandomForTests(nullptr);
        reader.insertContactCard(vmx::emu::kSamSlot, samCard());
    }

    void TearDown() override
    {
        peer.settle();
        setTerminalRandomForTests(nullptr);
        closeApplication();
        reader.stop();
    }

    void insertCard(const ContactCard &card)
    {
        reader.insertContactCard(vmx::emu::kBenefitSlot, card);
    }
    ContactCard cardInSlot() const
    {
        return reader.contactCard(vmx::emu::kBenefitSlot);
    }

    // Runs f with the console captured (the link's connect traces dropped).
    template <typename F> auto shown(F &&f) -> decltype(f())
    {
        decltype(f()) result{};
        console = hosttest::withoutConnectTrace(hosttest::shownWhile([&] { result = f(); }), peer.port());
        return result;
    }

    // Both cards opened as the benefit screen opens them.
    uint8_t openBoth()
    {
        return shown([] {
            const uint8_t sam = openSam(kSamSlot);
            return static_cast<uint8_t>(sam != 0 ? 0x80 | sam : openUserCard());
        });
    }

    // The next connection: the host answers the load request with result and
    // fromOffset14, then takes the confirmation.
    void hostGrants(const Bytes &fromOffset14, uint8_t result = 0)
    {
        peer.then(hosttest::answering(
            [=](const Bytes &request) { return hosttest::answerTo(request, result, fromOffset14); }));
    }

    // The load as the balance screen asks for it, with the open card's values.
    uint8_t requestLoad()
    {
        const UserCardImages &user = userCardImages();
        const uint32_t number = readBigEndian(user.holder, 4);
        const uint16_t holderValue = static_cast<uint16_t>(readBigEndian(&user.holder[4], 2));
        const uint32_t balance = readBigEndian(user.balance, 4);
        const uint16_t reference = static_cast<uint16_t>(readBigEndian(user.certificate, 2));
        const uint8_t result =
            shown([&] { return requestBenefitLoad(number, holderValue, balance, user.serial, reference); });
        peer.settle();
        return result;
    }

    // The bodies of the confirmations (type 10) the host received.
    std::vector<Bytes> confirmations()
    {
        std::vector<Bytes> out;
        for (const Bytes &message : peer.received())
            if (hosttest::typeOf(message) == 10) out.push_back(hosttest::bodyOf(message));
        return out;
    }

    std::vector<Bytes> received(uint8_t type)
    {
        std::vector<Bytes> out;
        for (const Bytes &message : peer.received())
            if (hosttest::typeOf(message) == type) out.push_back(message);
        return out;
    }

    vmx::emu::Reader reader;
    hosttest::HostPeer peer;
    TerminalSettings settings{};
    std::string console;
};

}  // namespace benefite2e
