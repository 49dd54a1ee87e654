// The reader's commands, one wrapper each. Every wrapper returns the status
// of its exchange: 0 when the reader reported success, else the reader's own
// status or the link's failure code (frame.h). Output arguments are written
// only when a valid response frame arrived.
//
//   No.  wrapper              request data                     response data
//   5    moduleExchange       slot, time-out ms (2), message   the answer
//   9    setReaderState       state                            -
//   11   cardRequest          mode (1)                         2 bytes, unused
//   12   cardAnticollision    level (0), serial (4)            serial (4)
//   13   cardSelect           serial (4)                       1 byte, unused
//   14   loadKey              card key (6)                     -
//   15   authenticateSector   serial (4), sector, selector     -
//   16   readBlock            block                            16 bytes
//   17   writeBlock           block, 16 bytes                  -
//   27   powerOnSlot          slot                             answer to reset
//   28   powerOffSlot         slot                             -
//
// Numbers go little-endian; the serial travels back in the byte order the
// reader gave it. Command 5 waits for the time-out it carries, command 27 for
// 2000 ms, the rest for the default 750 ms. A wrapper that takes a fixed
// count out of the answer (12, 16, the module's serial and keys) fails with
// kLinkNoAnswer (5) when the reader reports success with fewer bytes: a
// short answer is never made up with zeros. The key bytes of 14 and of the
// module's key answers are hidden from the field trace.
//
// The security module in slot 0 speaks letter messages carried by command 5:
//
//   +---+--------+------------------+----------+
//   | L | letter | data (L - 2)     | checksum |     checksum = XOR of bytes 0..L-1
//   +---+--------+------------------+----------+
//     0     1      2..L-1             L
//
// Its answer comes back as the response data of command 5. A request that
// only hands data over is accepted when the answer's byte 2 is 6; a request
// for data gets them from byte 2 on.
#pragma once

#include <array>
#include <cstdint>
#include <span>

inline constexpr uint8_t kCommandModuleExchange = 5;
inline constexpr uint8_t kCommandSetReaderState = 9;
inline constexpr uint8_t kCommandCardRequest = 11;
inline constexpr uint8_t kCommandCardAnticollision = 12;
inline constexpr uint8_t kCommandCardSelect = 13;
inline constexpr uint8_t kCommandLoadKey = 14;
inline constexpr uint8_t kCommandAuthenticateSector = 15;
inline constexpr uint8_t kCommandReadBlock = 16;
inline constexpr uint8_t kCommandWriteBlock = 17;
inline constexpr uint8_t kCommandPowerOnSlot = 27;
inline constexpr uint8_t kCommandPowerOffSlot = 28;

// States of command 9.
inline constexpr uint8_t kReaderStateClosed = 0;
inline constexpr uint8_t kReaderStateCardOperation = 1;
inline constexpr uint8_t kReaderStateIdle = 2;
inline constexpr uint8_t kReaderStateStartUp = 3;

inline constexpr uint8_t kModuleSlot = 0;
inline constexpr uint16_t kModuleTimeoutMs = 1000;
inline constexpr int16_t kPowerOnTimeoutMs = 2000;
inline constexpr uint8_t kModuleAcknowledge = 6;
inline constexpr uint16_t kModuleAnswerDataOffset = 2;
inline constexpr uint16_t kCardKeyLength = 6;
inline constexpr uint16_t kBlockLength = 16;
inline constexpr uint16_t kCardSerialLength = 4;
inline constexpr uint16_t kModuleSerialLength = 4;
// The largest module request the program sends ('U': 58 data bytes).
inline constexpr uint16_t kMaxModuleMessage = 61;

// Builds a module message: L, letter, data, XOR checksum. Returns its length
// (dataLength + 3), or 0 when it does not fit message or in one length byte.
uint16_t buildModuleMessage(uint8_t letter, const uint8_t *data, uint16_t dataLength,
                            std::span<uint8_t> message);

// Command 5: hands message to the module or card in slot and waits up to
// timeoutMs for its answer. On a valid frame copies the answer into answer,
// at most answerCapacity bytes, and stores the number copied in
// *answerLength. The response deadline is back at 750 ms afterwards.
uint8_t moduleExchange(uint8_t slot, uint16_t timeoutMs, const uint8_t *message, uint16_t n,
                       uint16_t *answerLength, uint8_t *answer, uint16_t answerCapacity);

// The security module's answer to one letter message, cleared before each
// request so that bytes of an earlier answer can never be taken for this one.
struct ModuleAnswer {
    std::array<uint8_t, 32> bytes{};
    uint16_t length = 0;
};

// Sends one letter message to the module in slot 0 (1000 ms time-out).
uint8_t sendModuleMessage(uint8_t letter, const uint8_t *data, uint16_t dataLength, ModuleAnswer *answer);

// The module took the data: its answer carries the acknowledge byte.
bool moduleAccepted(const ModuleAnswer &answer);

// status, unless it is 0 and the answer holds fewer than count data bytes
// from offset 2: then kLinkNoAnswer.
uint8_t requireModuleData(uint8_t status, const ModuleAnswer &answer, uint16_t count);

// 'G' to the module in slot 0 with these data: its answer carries a card key
// at offset 2, which the trace does not show. An answer without the whole
// key is kLinkNoAnswer.
uint8_t requestModuleKey(const uint8_t *data, uint16_t dataLength, ModuleAnswer *answer);

// Clears the command layer's and the link's buffers (a key load's request,
// the module's key answers) at the end of a card operation.
void wipeExchangeBuffers();

// 'N' to the module, up to three times, until an answer with status 0 holds
// the 4 serial bytes (a shorter one counts as kLinkNoAnswer); the 4 bytes of
// the last answer (zeros past what came) go to serialOut. Returns the last
// status.
uint8_t readModuleSerial(uint8_t *serialOut);

// 'q' to the module, once: announces a card operation.
uint8_t pingModule();

uint8_t setReaderState(uint8_t state);
uint8_t cardRequest(uint8_t mode);
uint8_t cardAnticollision(uint8_t level, uint32_t *serial);
uint8_t cardSelect(uint32_t serial);
uint8_t loadKey(const uint8_t *key);
uint8_t authenticateSector(uint32_t serial, uint8_t sector, uint8_t keySelector);
uint8_t readBlock(uint8_t block, uint8_t *blockOut);
uint8_t writeBlock(uint8_t block, const uint8_t *blockData);
uint8_t powerOnSlot(uint8_t slot, uint16_t *answerLength, uint8_t *answer, uint16_t answerCapacity);
uint8_t powerOffSlot(uint8_t slot);
