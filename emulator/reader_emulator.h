// Emulator of the card reader board: serves a pseudo-terminal the library
// opens as its COM port, speaks the reader's frame protocol, holds a security
// module in slot 0 and a 64-block transit card in its field, and injects
// faults on demand. Used in-process by the tests and by vmx-reader-emu.
#pragma once

#include "benefit/contact_card.h"

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vmx::emu {

inline constexpr int kBlockSize = 16;
inline constexpr int kCardBlocks = 64;
using Block = std::array<uint8_t, kBlockSize>;
using CardKey = std::array<uint8_t, 6>;

// A whole card as its dump holds it: 64 blocks of 16 bytes. Block 0 bytes 0
// to 3 are the serial (least significant first); the last block of each
// sector is its trailer: bytes 0 to 5 the read key (selector 0), bytes 10 to
// 15 the write key (selector 1).
struct CardMemory {
    std::array<Block, kCardBlocks> blocks{};
    uint32_t serial() const;
};

// Reader status bytes the emulated board answers with when a command fails.
// Chosen above the library's own codes so a test can tell them apart.
inline constexpr uint8_t kStatusNoCard = 0x81;            // no card in the field
inline constexpr uint8_t kStatusAuthFailed = 0x82;        // wrong key or serial
inline constexpr uint8_t kStatusNotAuthenticated = 0x83;  // block outside the authenticated sector
inline constexpr uint8_t kStatusWriteFailed = 0x84;       // block write refused
inline constexpr uint8_t kStatusBadRequest = 0x85;        // wrong data length for the command
inline constexpr uint8_t kStatusUnknownCommand = 0x86;
inline constexpr uint8_t kStatusNoModule = 0x87;  // slot empty
// A request frame whose CRC did not match, or whose length field is below 2
// or above 258. The board answers it (header byte: the command byte when it
// was readable, else 0) rather than staying silent, so the PC learns at once.
inline constexpr uint8_t kStatusBadFrame = 0x88;
// An APDU for a contact card that is in its slot but not powered on
// (command 27 first).
inline constexpr uint8_t kStatusCardUnpowered = 0x89;

// The reader's contact slots: the SAM and the user's (or a master) card.
inline constexpr int kSamSlot = 2;
inline constexpr int kBenefitSlot = 4;

// The module's answer byte at offset 2 for an accepted and a refused check.
inline constexpr uint8_t kModuleAck = 0x06;
inline constexpr uint8_t kModuleNak = 0x15;

// Key derivation of the emulated scheme: the key that the module answers to
// a 'G' request with this key index, the two mode bytes and the card serial.
// The card's read keys are deriveCardKey(index, 2, 1, serial) with the
// sector's key index (2:0, 3:1, 4:1, 5-8:2, 9:3); the write key of sectors 3
// and 4 is deriveCardKey(1, 2, 2, serial); the write key of the purse
// sectors 5 to 8, which the host sends in the recharge data, is
// deriveCardKey(2, 2, 2, serial).
CardKey deriveCardKey(uint8_t keyIndex, uint8_t mode1, uint8_t mode2, uint32_t serial);

// A fresh, consistent card with this serial and these four purse values (in
// centavos, blocks 21, 25, 29, 33): trailers with the scheme's keys, value
// blocks in the standard layout, sector 3 with a valid CRC-16 and its copy in
// sector 4.
CardMemory makeSampleCard(uint32_t serial, int32_t value21, int32_t value25, int32_t value29,
                          int32_t value33);

// Dumps: raw (1,024 bytes) or text (64 lines of 32 hexadecimal digits).
// loadCardDump takes either; saveCardDump writes the form the path's content
// had when loaded (raw for a new file unless text is asked for).
// `wasText`, when given, tells which form the file had.
bool loadCardDump(const std::string &path, CardMemory &card, std::string *error, bool *wasText = nullptr);
// The file is replaced whole (written beside it, then renamed), so a crash
// in the middle of a save never leaves half a card.
bool saveCardDump(const std::string &path, const CardMemory &card, bool text);

// One fault, armed until it has fired `times` times (0 or less: on every
// match until clearFaults). A fault matches a request when its command
// matches (-1: any command; RefuseModuleCheck then means command 5,
// FailBlockWrite and PowerCutAfterWrites command 17), its module letter
// matches (0: any; a letter matches only command 5), its block matches (-1:
// any; a block matches only commands 16 and 17), and `skip` earlier matches
// have already passed. Several faults may fire on one request; the wire
// faults then combine (e.g. a slow answer with a corrupted CRC).
//
// For the contact slots, a fault can match APDUs (command 5 to slot 2 or 4):
// by `slot`, by `apduIndex` (the n-th APDU to that slot since its power-on,
// from 1) and by `apduIns` (the APDU's INS byte; with `skip` = n - 1, the
// n-th APDU with that INS). Status, Silence and ShortAnswer (the APDU answer
// cut to `dataBytes` bytes, status word included) then act on the APDU's
// answer; StatusWord, OverlongAnswer and PullCard are for APDUs only.
enum class FaultKind {
    Status,               // answer with `status` instead of doing the command
    CorruptCrc,           // answer with a wrong CRC byte
    Silence,              // send nothing at all
    DropCrc,              // send the frame without its CRC byte
    GarbageBeforeStx,     // send `garbage` bytes (no 0x02 among them) before the frame
    OversizedLength,      // announce, and send, `oversizedData` (> 256) data bytes, CRC right
    TruncatedFrame,       // send the header and half the data, no CRC; an answer
                          // without data stops after the STX and the length's first byte
    ShortAnswer,          // a well-formed answer, CRC right, whose data stop after
                          // `dataBytes` bytes (fewer than the command gives)
    SlowAnswer,           // wait `delayMs` before answering; past the PC's deadline
                          // it is a late answer, which comes all the same
    RefuseModuleCheck,    // the module answers kModuleNak at offset 2
    FailBlockWrite,       // the write of `block` fails with kStatusWriteFailed, card unchanged
    PowerCutAfterWrites,  // after `writes` more successful block writes the card leaves
                          // the field, keeping what was written; with 0, the next write
                          // finds the field empty
    RemoveCard,           // the card leaves the field before this command
    SwapCard,             // another card (swapCard) replaces the one in the field
    CloseLink,            // the emulator closes its end of the line instead of answering
    StatusWord,           // the card's answer keeps its data, its status word becomes `statusWord`
    OverlongAnswer,       // the card's data are padded (0xA5) to `overlongData` bytes before
                          // the status word (61 by default: more than a 60-byte buffer)
    PullCard,             // the card leaves its slot before this APDU, keeping what was
                          // written (its dump is saved); the APDU finds the slot empty
};

struct Fault {
    FaultKind kind = FaultKind::Status;
    int command = -1;
    char moduleLetter = 0;
    int block = -1;
    int skip = 0;
    int times = 1;
    uint8_t status = 0x90;
    int garbage = 5;
    int delayMs = 1000;
    int writes = 0;
    int oversizedData = 257;  // data bytes announced (and sent) by OversizedLength
    int dataBytes = 0;        // data bytes left by ShortAnswer
    CardMemory swapCard{};
    int slot = -1;                 // contact slot of the APDU (2 or 4); -1 any
    int apduIndex = 0;             // n-th APDU since the slot's power-on; 0 any
    int apduIns = -1;              // INS byte of the APDU; -1 any
    uint16_t statusWord = 0x6F00;  // StatusWord's SW1 SW2
    int overlongData = 61;         // OverlongAnswer's data bytes (at most 254)
};

// One APDU to a contact card and its answer, raw bytes: the command as the
// reader passed it, and the answer (data, SW1 SW2) as it went back, faults
// included (empty when the reader answered a status instead).
struct ApduExchange {
    int slot = 0;
    std::vector<uint8_t> command;
    std::vector<uint8_t> answer;
    uint8_t readerStatus = 0;
};

// One exchange as the emulator saw it: the request's raw bytes, the response's
// raw bytes as sent, faults included (empty when it stayed silent or closed
// the line), and the milliseconds from start() to the request's arrival.
struct Exchange {
    uint32_t atMs = 0;
    uint8_t command = 0;
    std::vector<uint8_t> request;   // the whole request frame as received
    std::vector<uint8_t> response;  // the whole response frame as sent
    uint8_t status = 0;             // status byte of the response (meant, when none was sent)
};

struct ReaderOptions {
    bool modulePresent = true;
    uint32_t moduleSerial = 0x4D4F4455;
    std::string dumpPath;  // when set, the card is saved there after every write
    bool dumpAsText = false;
    // Line-rate pacing, for benchmarks: 0 means off.
    uint32_t paceBaud = 0;
    uint32_t bitsPerByte = 10;  // start, 8 data, stop
    uint32_t turnaroundMs = 1;
    // A USB serial adapter between the board and the PC, as most PCs reach
    // a reader through: its latency timer in ms (0: no adapter, each byte
    // reaches the PC as it comes off the line) and its packet size. The
    // adapter passes on what it has gathered whenever a packet fills, and
    // holds the rest of an answer until its timer has run out after the
    // answer's last byte. Common FTDI chips: 16 ms, 64-byte packets.
    uint32_t latencyTimerMs = 0;
    uint32_t adapterPacketBytes = 64;
    // Called on the serving thread after each exchange has been answered
    // (not under the emulator's lock), e.g. to log it.
    std::function<void(const Exchange &)> onExchange;
    // Likewise for each APDU carried to a contact slot.
    std::function<void(const ApduExchange &)> onApdu;
};

// An answer as the board puts it on its line, for a line that is no
// pseudo-terminal: its bytes (none for silence) after delayMs, or the board
// closing its end instead.
struct LineAnswer {
    std::vector<uint8_t> bytes;
    int delayMs = 0;
    bool closesLine = false;
};

class Reader {
public:
    Reader();
    ~Reader();  // stops
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // Opens a pseudo-terminal and serves it on a thread; false with a reason
    // when it could not.
    bool start(const ReaderOptions &options, std::string *error);
    void stop();
    // The pseudo-terminal's slave path, e.g. /dev/pts/4.
    std::string devicePath() const;

    // For a line the caller carries instead of the pseudo-terminal: sets the
    // reader up as start() does, with no line and no thread, for answerLine.
    void startWithoutLine(const ReaderOptions &options = {});
    // Serves that line: takes every request in fromPc off its
    // front as the serving thread does (noise before an STX dropped, a length
    // that cannot be taking the rest with it), answers and records each,
    // faults applied, with nowMs as its arrival, and returns the answers in
    // order. What follows the last whole request stays in fromPc.
    std::vector<LineAnswer> answerLine(std::vector<uint8_t> &fromPc, uint32_t nowMs);

    void insertCard(const CardMemory &card);
    void removeCard();
    // The card last in the field enters it again, as it was when it left.
    void putCardBack();
    bool cardPresent() const;
    CardMemory card() const;
    void setModulePresent(bool present);

    // The contact slots (2 and 4). A card enters unpowered; with a dump
    // path, it is saved there after every write and when it leaves.
    void insertContactCard(int slot, const ContactCard &card, const std::string &dumpPath = {});
    void removeContactCard(int slot);
    bool contactCardPresent(int slot) const;
    // The card in the slot, or the last one that left it.
    ContactCard contactCard(int slot) const;
    // How the card in the slot behaves (also kept in its dump).
    void setContactBehaviour(int slot, const ContactBehaviour &behaviour);

    void addFault(const Fault &fault);
    void clearFaults();

    std::vector<Exchange> transcript() const;
    void clearTranscript();
    // Block numbers written, in order, since the transcript was cleared.
    std::vector<int> writtenBlocks() const;
    // The APDUs to a slot (0: to both), in order, since last cleared.
    std::vector<ApduExchange> apduTranscript(int slot = 0) const;
    void clearApduTranscript();

private:
    struct State;
    State *state_;
};

}  // namespace vmx::emu
