// The command layer of the benefit cards: ISO 7816-4 APDUs carried by the
// reader to the contact slots (2 the SAM, 4 the user's or a master card),
// the exchange with GET RESPONSE for an answer 61 xx, one wrapper per card
// command, slot power, and the triple-DES mutual authentication and key
// derivations of the scheme.
//
// Every answer's status word is checked: only 90 00 (after a GET RESPONSE
// where the card asked for one) is a success. Every answer's length is
// checked against what the step needs; nothing is copied past a buffer,
// whatever count the card sends.
//
//   command          CLA INS P1 P2 P3   data                     answer
//   selectFile       00  A4  00 00/0C 02 file id (2)             any / none
//   readFile         00  B0  00 00 00   -                        file length
//                    00  B2  n  04 len  -                        record length
//   writeFile        00  D6  00 00 len  data                     none
//                    00  DC  00 03/04 len data                   none
//   increaseCounter  80  32  00 00 08   C1 04 amount(4) C3 00    C1 04 value(4)
//   verifyCode       00  20  20 P2 08   access code (8 ASCII)    none
//   getSerial        80  F6  00 00 00   -                        8
//   samCompute       80  F8  P1 P2 Lc   input                    output length
//   getChallenge     00  84  00 00 00   -                        8
//   authenticate     80  8A  45 P2 18   cryptogram (24)          16
//   GET RESPONSE     00  C0  00 00 xx   -                        (the answer)
#pragma once

#include <cstdint>

inline constexpr uint8_t kSamSlot = 2;
inline constexpr uint8_t kUserCardSlot = 4;

inline constexpr uint16_t kApduCommandSize = 120;
inline constexpr uint16_t kApduResponseSize = 60;
inline constexpr uint16_t kCardSerialSize = 8;
inline constexpr uint16_t kCardKeySize = 16;
inline constexpr uint16_t kAccessCodeSize = 8;

// Wrapper results besides 0 (done) and a reader status.
inline constexpr uint8_t kCardCommandFailed = 1;  // refused, wrong length, wrong file kind

// The file a read, a write or a counter command works on, and its image.
// The data area holds the longest file read into it (the user card's A001).
inline constexpr uint16_t kCardFileDataSize = 40;
struct CardFileDescriptor {
    uint8_t fileNumber;
    uint8_t fileId[2];  // high byte first
    uint8_t keyByte;
    uint8_t length;  // record length, or bytes read/written of a transparent file
    uint8_t recordCount;
    uint8_t attribute;
    uint8_t kind;  // kFileTransparent, kFileRecords or kFileCounter
    uint16_t size;
    uint8_t data[kCardFileDataSize];
    uint16_t checkLength;
    uint8_t inApplication;  // 1 under A000, 0 under the master file
};
inline constexpr uint8_t kFileTransparent = 1;
inline constexpr uint8_t kFileRecords = 4;
inline constexpr uint8_t kFileCounter = 0x2C;

// The shared buffers, for the tests and the fuzz targets: the last command
// sent and the answer kept (status word stripped).
const uint8_t *apduCommand();
const uint8_t *apduResponse();
uint16_t apduResponseLength();
// The status word of the card's last answer (0 when none came), so that a
// caller can tell a record the card does not hold (6A 83) from a fault.
uint16_t lastStatusWord();
inline constexpr uint16_t kRecordNotFound = 0x6A83;

// Sends the first commandLength bytes of the command buffer to the card in
// slot (a GET RESPONSE follows an answer 61 xx) and keeps its answer. 0 when
// the card answered 90 00; a reader status; or kCardCommandFailed when the
// status word is another, the answer has no status word or does not fit.
// expectedLength: the data bytes the step needs (0: none; kAnyLength: up to
// the buffer); an answer with another count fails.
inline constexpr uint16_t kAnyLength = 0xFFFF;
uint8_t cardExchange(uint8_t slot, uint16_t commandLength, uint16_t expectedLength);

// Power for a contact slot: on (one attempt; a failure powers the slot off
// again and gives 1), off (the reader status).
uint8_t cardPowerOn(uint8_t slot);
uint8_t cardPowerOff(uint8_t slot);
// While silent, a card that does not answer gets no message (a probe).
void setCardSilent();
void clearCardSilent();

// fileId and dfId: 2-byte identifiers, high byte first.
uint8_t selectFile(uint8_t slot, uint8_t wantAnswer, uint8_t *answer, uint16_t answerCapacity,
                   const uint8_t *fileId);
uint8_t readFile(uint8_t slot, CardFileDescriptor &descriptor, const uint8_t *dfId, uint8_t selectDf,
                 uint8_t recordNo);
uint8_t writeFile(uint8_t slot, const CardFileDescriptor &descriptor, const uint8_t *dfId, uint8_t selectDf,
                  uint8_t previous);
// amount: four bytes, most significant first; result: the new counter value.
uint8_t increaseCounter(uint8_t slot, const CardFileDescriptor &descriptor, const uint8_t *dfId,
                        uint8_t selectDf, const uint8_t *amount, uint8_t *result);
uint8_t verifyCode(uint8_t slot, const uint8_t *dfId, uint8_t p2);
uint8_t getSerial(uint8_t slot, uint8_t *serial);
uint8_t samCompute(uint8_t slot, uint8_t p2, uint8_t p1, const uint8_t *input, uint16_t inputLength,
                   uint8_t *output, uint16_t outputLength);
uint8_t getChallenge(uint8_t slot, uint8_t *challenge);
// Mutual authentication under the 16-byte card key; 0 only when the card
// proved the key over a fresh terminal random. Refused besides: a card
// challenge equal to the terminal random, and an answer that is the
// terminal's own cryptogram sent back.
uint8_t authenticate(uint8_t slot, const uint8_t *serial, const uint8_t *key, const uint8_t *dfId, uint8_t p2,
                     uint8_t selectDf);

// Card key derivations: by XOR with a master key of the terminal (1 for an
// index above 2, the key cleared), and by the SAM (key reference 0x84,
// 0x86 or 0x8F; "ERRO Crypt " with the reference on failure).
uint8_t diversifyKey(const uint8_t *serial, const uint8_t *second, uint8_t keyIndex, uint8_t *key);
uint8_t copyMasterKey(uint8_t index, uint8_t *key);
uint8_t deriveCardKey(const uint8_t *serial, uint8_t keyReference, uint8_t *key);
// The SAM's certificate 0x94 over a 4-byte value and 4 further bytes.
uint8_t samCertify(const uint8_t *value, const uint8_t *further, uint8_t *certificate);

// The terminal's access code of the benefit cards (8 ASCII digits).
const uint8_t *benefitAccessCode();

// The terminal's random for an authentication comes from the operating
// system's secure generator. Tests fix the next values (nullptr: back to the
// generator); the product never calls it.
void setTerminalRandomForTests(const uint8_t *random8);

// The platform's secure generator (card_random_posix.cpp /
// card_random_win32.cpp): 0 when count bytes were filled.
uint8_t fillSecureRandom(uint8_t *out, uint16_t count);
