// The board's command table, its frames and the contactless card's rules.
#include "reader_board.h"

#include "card_layout.h"
#include "security_module.h"

#include <algorithm>
#include <cstring>

namespace vmx::emu {

// Dallas/Maxim 1-Wire CRC-8: reflected polynomial 0x8C, one table lookup a
// byte.
static constexpr std::array<uint8_t, 256> kCrc8Table = [] {
    std::array<uint8_t, 256> table{};
    // Each entry is the CRC of one byte from a zero start. For n = 1 the eight steps give 8C, 46,
    // 23, 9D, C2, 61, BC, 5E.
    for (int n = 0; n < 256; ++n) {
        uint8_t crc = uint8_t(n);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? uint8_t((crc >> 1) ^ 0x8C) : uint8_t(crc >> 1);
        table[n] = crc;
    }
    return table;
}();
// The CRC is linear over XOR, so entry 3 must equal entry 1 XOR entry 2: 5E ^ BC = E2.
static_assert(kCrc8Table[1] == 0x5E && kCrc8Table[2] == 0xBC && kCrc8Table[3] == 0xE2);

// Passing in the CRC so far lets a message be summed in pieces. Both frame directions here start
// from 0xFF.
uint8_t crc8Update(std::span<const uint8_t> bytes, uint8_t crc) {
    for (uint8_t b : bytes) crc = kCrc8Table[b ^ crc];
    return crc;
}

// Byte 0 is not examined, so the caller must have lined the bytes up on a frame start. frameSize
// is set for Complete and BadCrc, which lets the caller step over a damaged frame; for the other
// results it keeps its old value.
FrameCheck parseRequestFrame(std::span<const uint8_t> bytes, RequestFrame &frame, size_t &frameSize) {
    if (bytes.size() < 3) return FrameCheck::Incomplete;
    const int length = bytes[1] | bytes[2] << 8;
    // Checked before waiting for the rest, so a corrupt length cannot hold the parser for up to
    // 65535 bytes.
    if (length < kMinRequestLength || length > kMaxRequestLength) return FrameCheck::BadLength;
    const size_t total = size_t(length) + 3;
    if (bytes.size() < total) return FrameCheck::Incomplete;

    frameSize = total;
    frame.command = bytes[3];
    // The length counts command, data and CRC. Length 3 means one data byte and a frame of 6
    // bytes, with the CRC in byte 5 covering bytes 1 to 4.
    frame.dataLength = length - 2;
    // The frame is filled before the CRC is compared, so its contents count only when the result
    // is Complete.
    std::copy_n(bytes.begin() + 4, frame.dataLength, frame.data.begin());
    const uint8_t crc = crc8Update(bytes.subspan(1, total - 2), 0xFF);
    return crc == bytes[total - 1] ? FrameCheck::Complete : FrameCheck::BadCrc;
}

// Data beyond kMaxFrameData is cut off, and out must have room for the data plus six bytes. The
// length field counts command, status, data and CRC: two data bytes give length 5, and the CRC
// lands in out[7].
size_t buildResponseFrame(uint8_t command, uint8_t status, std::span<const uint8_t> data,
                          std::span<uint8_t> out) {
    const size_t count = std::min<size_t>(data.size(), kMaxFrameData);
    const size_t length = count + 3;
    out[0] = kStx;
    out[1] = uint8_t(length);
    out[2] = uint8_t(length >> 8);
    out[3] = command;
    out[4] = status;
    std::copy_n(data.begin(), count, out.begin() + 5);
    out[5 + count] = crc8Update(out.subspan(1, 4 + count), 0xFF);
    return count + kResponseOverhead;
}

// Ends what depended on the card: selection, authentication and the module's session. The loaded
// key, the list, the reader state and the contact slots belong to the board and stay.
void cardLeavesField(BoardState &board) {
    board.cardPresent = false;
    board.cardSelected = false;
    board.authSector = -1;
    board.authSelector = -1;
    board.module = ModuleSession{};
}

// Leaving first keeps a new card from inheriting the selection or authenticated sector of the one
// before it.
void cardEntersField(BoardState &board, const CardMemory &card) {
    cardLeavesField(board);
    board.card = card;
    board.cardPresent = true;
}

static void answer(CommandResult &result, std::span<const uint8_t> bytes) {
    result.dataLength = int(std::min<size_t>(bytes.size(), kMaxFrameData));
    std::copy_n(bytes.begin(), result.dataLength, result.data.begin());
}

// Lowest byte first: 78 56 34 12 gives 0x12345678. The casts come before the shifts so that a high
// top byte does not shift into the sign bit of an int.
static uint32_t serialAt(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Sector -1 matches no block's sector, so reads and writes are refused until command 15 succeeds
// again.
static void forgetAuthentication(BoardState &board) {
    board.authSector = -1;
    board.authSelector = -1;
}

// The result is null for any other number, slot 0 included: the security module is handled apart
// in moduleExchange.
ContactSlot *contactSlot(BoardState &board, int slot) {
    if (slot == kSamSlot) return &board.sam;
    if (slot == kBenefitSlot) return &board.benefit;
    return nullptr;
}

// Largest card answer a response frame carries: data and the status word.
static constexpr int kLargestApduAnswer = kMaxFrameData;

// Command 5 to a contact slot: the APDU to the powered card, its answer back.
static uint8_t apduExchange(ContactSlot &slot, std::span<const uint8_t> apdu,
                            const CommandOverrides &overrides, CommandResult &result) {
    if (!slot.present) return kStatusNoModule;
    if (!slot.powered) return kStatusCardUnpowered;
    std::vector<uint8_t> reply;
    bool written = false;
    answerApdu(slot.card, slot.session, apdu.data(), int(apdu.size()), reply, written);
    if (overrides.overlongData > 0) {
        // Room for the status word is kept within the frame limit. With three data bytes and
        // overlongData 10, seven filler bytes go in before the status word, making 12 in all; an
        // answer already long enough is left as it is. The subtraction relies on a reply of at
        // least two bytes.
        const size_t want = size_t(std::min(overrides.overlongData, kLargestApduAnswer - 2));
        if (reply.size() - 2 < want) reply.insert(reply.end() - 2, want - (reply.size() - 2), 0xA5);
    }
    // The card has already carried out the command here, so a forced status word changes what the
    // PC sees but not what the card did or the written mark.
    if (overrides.overrideStatusWord) {
        reply[reply.size() - 2] = uint8_t(overrides.statusWord >> 8);
        reply.back() = uint8_t(overrides.statusWord);
    }
    if (reply.size() > size_t(kLargestApduAnswer)) reply.resize(kLargestApduAnswer);
    answer(result, reply);
    if (written) result.contactWritten = 1;  // the caller puts the slot number
    return 0;
}

// Command 5: | slot | time-out LE (2) | message (n) |: the security module
// in slot 0, the contact cards in slots 2 and 4.
static uint8_t moduleExchange(BoardState &board, const RequestFrame &request,
                              const CommandOverrides &overrides, CommandResult &result) {
    // Slot and time-out must be there, but the message may be empty. The time-out bytes are not
    // used in the exchange.
    if (request.dataLength < 3) return kStatusBadRequest;
    const uint8_t slot = request.data[0];
    if (ContactSlot *contact = contactSlot(board, slot)) {
        const uint8_t status = apduExchange(*contact, request.dataView().subspan(3), overrides, result);
        // Turns the mark 1 into the slot number, so the caller can tell which contact card
        // changed.
        if (result.contactWritten) result.contactWritten = slot;
        return status;
    }
    if (slot != 0 || !board.modulePresent) return kStatusNoModule;
    ModuleAnswer reply;
    // The module gets the contactless card too, or null when the field is empty, and keeps its
    // progress between messages in board.module.
    answerModuleMessage(request.dataView().subspan(3), board.moduleSerial,
                        board.cardPresent ? &board.card : nullptr, board.module, overrides.refuseModuleCheck,
                        reply);
    answer(result, std::span<const uint8_t>(reply.bytes.data(), size_t(reply.length)));
    return 0;
}

// Commands 11 to 17, the contactless card.
static uint8_t cardCommand(BoardState &board, const RequestFrame &request, const CommandOverrides &overrides,
                           CommandResult &result) {
    const uint8_t *d = request.data.data();
    const int n = request.dataLength;
    // The identification answers come from this block: serial in bytes 0 to 3, SAK in byte 5, ATQA
    // in bytes 6 and 7.
    const Block &manufacturer = board.card.blocks[0];
    // To reach a block the PC selects the card (13), loads a key (14), authenticates a sector (15)
    // and then reads or writes (16, 17). Lengths and ranges are checked before the card's
    // presence, so a malformed request gets the same status with or without a card.
    switch (request.command) {
    case 11: {  // request: | mode | -> ATQA (2)
        if (n != 1) return kStatusBadRequest;
        if (!board.cardPresent) return kStatusNoCard;
        // A new request starts the card over: it must be selected again before it will
        // authenticate.
        board.cardSelected = false;
        forgetAuthentication(board);
        answer(result, std::span<const uint8_t>(manufacturer.data() + 6, 2));
        return 0;
    }
    case 12: {  // anticollision: | level | serial (4) | -> serial (4)
        // Neither the level nor the serial sent is looked at; the card in the field answers with
        // its full serial.
        if (n != 5) return kStatusBadRequest;
        if (!board.cardPresent) return kStatusNoCard;
        answer(result, std::span<const uint8_t>(manufacturer.data(), 4));
        return 0;
    }
    case 13: {  // select: | serial (4) | -> SAK (1)
        if (n != 4) return kStatusBadRequest;
        if (!board.cardPresent) return kStatusNoCard;
        forgetAuthentication(board);
        // A wrong serial also deselects a card that was selected before.
        board.cardSelected = serialAt(d) == board.card.serial();
        if (!board.cardSelected) return kStatusNoCard;
        answer(result, std::span<const uint8_t>(manufacturer.data() + 5, 1));
        return 0;
    }
    case 14: {  // load key: | key (6) |
        if (n != 6) return kStatusBadRequest;
        // The key is only stored; whether it fits shows at command 15. It can be loaded with no
        // card in the field and serves until the next load.
        std::copy_n(d, 6, board.loadedKey.begin());
        board.keyLoaded = true;
        return 0;
    }
    case 15: {  // authenticate: | serial (4) | sector | selector |
        if (n != 6) return kStatusBadRequest;
        const int sector = d[4];
        const int selector = d[5];
        // This bound also keeps the trailer lookup below inside the card's blocks.
        if (sector >= kSectors || selector > 1) return kStatusBadRequest;
        if (!board.cardPresent) return kStatusNoCard;
        // Dropped before the checks, so a failed attempt also ends access to the sector opened
        // earlier.
        forgetAuthentication(board);
        if (!board.cardSelected || serialAt(d) != board.card.serial() || !board.keyLoaded)
            return kStatusAuthFailed;
        // The sector's own trailer holds both keys; the selector picks which one must match the
        // loaded key.
        const Block &trailer = board.card.blocks[trailerOf(sector)];
        const int keyAt = selector == 0 ? kReadKeyOffset : kWriteKeyOffset;
        if (!std::equal(board.loadedKey.begin(), board.loadedKey.end(), trailer.begin() + keyAt))
            return kStatusAuthFailed;
        board.authSector = sector;
        // Kept because either key allows reading, while command 17 demands selector 1.
        board.authSelector = selector;
        return 0;
    }
    case 16: {  // read block: | block | -> 16 bytes; a trailer reads with its keys as zeros
        if (n != 1) return kStatusBadRequest;
        const int block = d[0];
        if (block >= kCardBlocks) return kStatusBadRequest;
        if (!board.cardPresent) return kStatusNoCard;
        // One sector is open at a time: after authenticating sector 2, a block of sector 3 is
        // refused until command 15 names that sector.
        if (board.authSector != sectorOf(block)) return kStatusNotAuthenticated;
        // Works on a copy, since blanking the keys in the card itself would destroy them.
        Block out = board.card.blocks[block];
        if (isTrailer(block)) {
            std::fill_n(out.begin() + kReadKeyOffset, 6, 0);
            std::fill_n(out.begin() + kWriteKeyOffset, 6, 0);
        }
        answer(result, out);
        return 0;
    }
    case 17: {  // write block: | block | 16 bytes |
        if (n != 1 + kBlockSize) return kStatusBadRequest;
        const int block = d[0];
        if (block >= kCardBlocks) return kStatusBadRequest;
        if (!board.cardPresent) return kStatusNoCard;
        if (board.authSector != sectorOf(block)) return kStatusNotAuthenticated;
        // Under the read key, in the manufacturer block and in the trailers
        // (which hold the keys) the card refuses to write.
        if (board.authSelector != 1 || block == 0 || isTrailer(block) || overrides.failBlockWrite)
            return kStatusWriteFailed;
        std::copy_n(d + 1, kBlockSize, board.card.blocks[block].begin());
        // Tells the caller which block changed; refused writes return earlier and leave the card
        // as it was.
        result.blockWritten = block;
        return 0;
    }
    default:
        return kStatusUnknownCommand;
    }
}

static const char kBoardIdentity[] = "VMX-EMU READER 1";

void runCommand(BoardState &board, const RequestFrame &request, const CommandOverrides &overrides,
                CommandResult &result) {
    // Clears what an earlier command left, since the branches fill in only the fields they need.
    result = CommandResult{};
    const int n = request.dataLength;
    uint8_t status = 0;
    switch (request.command) {
    case 1:  // list request: -> the pairs kept by command 2
        if (n != 0) {
            status = kStatusBadRequest;
            break;
        }
        answer(result, std::span<const uint8_t>(board.list.data(), size_t(board.listLength)));
        break;
    case 2:  // list write: | pairs (count × 2) |
        // Entries are two bytes each, so 6 bytes hold three pairs and 5 are refused. An empty
        // request empties the list.
        if (n % 2 != 0) {
            status = kStatusBadRequest;
            break;
        }
        std::copy_n(request.data.begin(), n, board.list.begin());
        board.listLength = n;
        break;
    case 5:
        status = moduleExchange(board, request, overrides, result);
        break;
    case 6: {  // one-byte query: | selector | -> the board's identity text
        if (n != 1) {
            status = kStatusBadRequest;
            break;
        }
        // The size less one leaves out the terminating zero, so 16 characters are sent. The
        // selector's value makes no difference.
        answer(result, std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(kBoardIdentity),
                                                sizeof kBoardIdentity - 1));
        break;
    }
    case 9:  // reader state: | state |
        if (n != 1) {
            status = kStatusBadRequest;
            break;
        }
        // Any byte is accepted; it is handed back by command 10 and does not affect the other
        // commands.
        board.readerState = request.data[0];
        break;
    case 10: {  // status query: -> the reader state
        if (n != 0) {
            status = kStatusBadRequest;
            break;
        }
        const uint8_t state[1] = {board.readerState};
        answer(result, state);
        break;
    }
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
        status = cardCommand(board, request, overrides, result);
        break;
    case 27:
    case 28: {  // power a contact slot on (-> the answer to reset) or off: | slot |
        if (n != 1) {
            status = kStatusBadRequest;
            break;
        }
        ContactSlot *slot = contactSlot(board, request.data[0]);
        if (!slot || !slot->present) {
            status = kStatusNoModule;
            break;
        }
        // Done for power on and off alike, so command 27 on a slot already powered acts as a fresh
        // reset and no session outlives the power.
        resetSession(slot->session);
        slot->apduCount = 0;
        slot->powered = request.command == 27;
        // Powering off succeeds with an empty answer.
        if (slot->powered) answer(result, slot->card.atr);
        break;
    }
    default:
        status = kStatusUnknownCommand;
        break;
    }
    result.status = status;
    // A refused command sends its status without data and reports no block write. contactWritten
    // needs no clearing, as it is set only on an exchange that returns 0. Changes to the board,
    // such as a dropped authentication, are not undone.
    if (status != 0) {
        result.dataLength = 0;
        result.blockWritten = -1;
    }
}

}  // namespace vmx::emu
