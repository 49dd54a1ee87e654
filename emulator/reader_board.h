// The board's side of the wire as pure functions: request frames parsed,
// commands run on the board's state, response frames built. The serving
// thread, the faults and the pseudo-terminal live in reader_emulator.cpp.
#pragma once

#include "reader_emulator.h"
#include "security_module.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vmx::emu {

// Request frame (PC to board), n data bytes, 0 <= n <= 256, n + 5 bytes:
//
//   offset  0     1..2           3         4 .. 3+n   4+n
//          +-----+--------------+---------+----------+-----+
//          | STX | L = n + 2 LE | command | data     | CRC |
//          +-----+--------------+---------+----------+-----+
//
// Response frame (board to PC), d data bytes, d + 6 bytes:
//
//   offset  0     1..2           3         4        5 .. 4+d   5+d
//          +-----+--------------+---------+--------+----------+-----+
//          | STX | L = d + 3 LE | command | status | data     | CRC |
//          +-----+--------------+---------+--------+----------+-----+
//
// CRC-8 Dallas/Maxim (reflected polynomial 0x8C), started at 0xFF, over
// every byte after the STX up to the CRC. The board puts the request's
// command number in offset 3 of its answer.
inline constexpr uint8_t kStx = 0x02;
inline constexpr int kMaxFrameData = 256;
inline constexpr int kRequestOverhead = 5;
inline constexpr int kResponseOverhead = 6;
inline constexpr int kMaxRequestFrame = kMaxFrameData + kRequestOverhead;
inline constexpr int kMinRequestLength = 2;  // command and CRC
inline constexpr int kMaxRequestLength = kMaxFrameData + 2;

uint8_t crc8Update(std::span<const uint8_t> bytes, uint8_t crc);

struct RequestFrame {
    uint8_t command = 0;
    int dataLength = 0;
    std::array<uint8_t, kMaxFrameData> data{};
    std::span<const uint8_t> dataView() const {
        return {data.data(), size_t(dataLength)};
    }
};

enum class FrameCheck {
    Incomplete,  // more bytes are needed
    Complete,    // `frame` holds the request
    BadLength,   // L below 2 or above 258: where the frame ends is unknown
    BadCrc,      // `frame.command` holds the command byte as received
};

// `bytes` starts at an STX. On Complete and BadCrc, `frameSize` is the
// number of bytes the frame took.
FrameCheck parseRequestFrame(std::span<const uint8_t> bytes, RequestFrame &frame, size_t &frameSize);

// Builds a response of `data.size()` (at most 256) bytes into `out`, which
// holds at least data.size() + 6 bytes; returns the frame's size.
size_t buildResponseFrame(uint8_t command, uint8_t status, std::span<const uint8_t> data,
                          std::span<uint8_t> out);

// A contact slot and the card it holds (kept when it leaves).
struct ContactSlot {
    bool present = false;
    bool powered = false;
    ContactCard card;
    ContactSession session;
    int apduCount = 0;  // APDUs sent to the slot since power-on (counted by the serving side)
};

// What the board holds between commands.
struct BoardState {
    CardMemory card{};
    bool cardPresent = false;
    bool cardSelected = false;
    bool keyLoaded = false;
    CardKey loadedKey{};
    int authSector = -1;    // sector of the last successful authentication
    int authSelector = -1;  // 0 read key, 1 write key
    bool modulePresent = true;
    uint32_t moduleSerial = 0;
    ModuleSession module{};  // forgotten when the card leaves or a card enters
    uint8_t readerState = 0;
    std::array<uint8_t, kMaxFrameData> list{};  // pairs kept by command 2
    int listLength = 0;
    ContactSlot sam;      // slot 2
    ContactSlot benefit;  // slot 4
};

// The contact slot of this number, or nullptr.
ContactSlot *contactSlot(BoardState &board, int slot);

// Faults that change what a command does (the rest change only the wire).
struct CommandOverrides {
    bool refuseModuleCheck = false;
    bool failBlockWrite = false;
    bool overrideStatusWord = false;
    uint16_t statusWord = 0;
    int overlongData = 0;  // 0: off
};

struct CommandResult {
    uint8_t status = 0;
    std::array<uint8_t, kMaxFrameData> data{};
    int dataLength = 0;
    int blockWritten = -1;   // block of a successful write, else -1
    int contactWritten = 0;  // contact slot whose card a command changed, else 0
    std::span<const uint8_t> dataView() const {
        return {data.data(), size_t(dataLength)};
    }
};

void runCommand(BoardState &board, const RequestFrame &request, const CommandOverrides &overrides,
                CommandResult &result);

// The card leaves the field or a card enters it: selection and
// authentication are lost either way.
void cardLeavesField(BoardState &board);
void cardEntersField(BoardState &board, const CardMemory &card);

}  // namespace vmx::emu
