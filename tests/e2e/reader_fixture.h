// The library against the reader emulator, in one process: the emulator
// serves a pseudo-terminal, COM1 is pointed at it, and the tests call the
// library's exports exactly as a host program does. Built with
// VMX_VIRTUAL_LINE, the emulator serves the virtual line instead
// (virtual_line/virtual_line.h).
#pragma once

#include <velmorandix.h>

#include "card_model.h"
#include "reader_emulator.h"
#include "reader_on_com1.h"
#ifdef VMX_VIRTUAL_LINE
#include "virtual_line/virtual_line.h"
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace e2e {

using vmx::emu::Block;
using vmx::emu::CardMemory;
using vmx::emu::Exchange;
using vmx::emu::Fault;
using vmx::emu::FaultKind;

inline constexpr uint32_t kSerial = 0x1A2B3C4D;
inline constexpr uint32_t kOtherSerial = 0x55667788;
inline constexpr const char *kParams = "0;0;0;1:115200,8,0,0";

// The blocks in which two cards differ.
inline std::vector<int> differingBlocks(const CardMemory &a, const CardMemory &b)
{
    std::vector<int> blocks;
    for (int n = 0; n < vmx::emu::kCardBlocks; ++n)
        if (a.blocks[n] != b.blocks[n]) blocks.push_back(n);
    return blocks;
}

inline int32_t blockValue(const Block &block)
{
    return static_cast<int32_t>(block[0] | block[1] << 8 | block[2] << 16 |
                                static_cast<uint32_t>(block[3]) << 24);
}

inline std::vector<uint8_t> fromHex(const std::string &text)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline std::string toHex(const uint8_t *bytes, size_t count)
{
    return card_model::hexOf(bytes, count);
}

// The module message letter of a command-5 request frame (0 for others):
// frame = STX, length(2), command, slot, time-out(2), L, letter, ...
inline char moduleLetter(const Exchange &exchange)
{
    if (exchange.command != 5 || exchange.request.size() < 9) return 0;
    return static_cast<char>(exchange.request[8]);
}

// The data bytes of a request frame (between the command and the CRC).
inline std::vector<uint8_t> requestData(const Exchange &exchange)
{
    if (exchange.request.size() < 5) return {};
    return {exchange.request.begin() + 4, exchange.request.end() - 1};
}

class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("VELMORANDIX_NO_PAUSE", "1", 1);
#ifdef VMX_VIRTUAL_LINE
        virtual_line::attach(reader);
#else
        ASSERT_TRUE(readertest::startReaderOnCom1(reader));
#endif
        reader.insertCard(vmx::emu::makeSampleCard(kSerial, 1250, 300, 0, 0));
    }

    void TearDown() override
    {
        closeApplication();
        reader.stop();
    }

    // Opens the library on the emulator and forgets the start-up exchanges.
    void openReader()
    {
        ASSERT_EQ(initApplication(kParams), 0);
        reader.clearTranscript();
    }

    std::string readImage(uint32_t *serial = nullptr, int32_t *value1 = nullptr, int32_t *value2 = nullptr)
    {
        uint32_t s = 0;
        int32_t v1 = 0, v2 = 0;
        char image[VMX_IMAGE_BUFFER_SIZE] = {};
        EXPECT_EQ(readCardSPTrans(&s, &v1, &v2, image), 0);
        if (serial) *serial = s;
        if (value1) *value1 = v1;
        if (value2) *value2 = v2;
        return image;
    }

    std::vector<uint8_t> commands() const
    {
        std::vector<uint8_t> result;
        for (const Exchange &e : reader.transcript()) result.push_back(e.command);
        return result;
    }

    vmx::emu::Reader reader;
};

}  // namespace e2e
