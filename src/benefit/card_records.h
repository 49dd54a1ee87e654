// The benefit scheme's file map, the opening sequences of the SAM (or a
// master card, which carries the SAM's map) and of the user's card, and the
// checks that prove their files were written by the scheme: a keyed XOR
// check word on the SAM's files, SAM certificates on the user card's.
//
// Multi-byte numbers on the cards are most significant byte first, except
// the SAM's A002 counters (low byte first) and the day numbers of the logs.
#pragma once

#include "benefit/card_commands.h"

#include <cstdint>

inline constexpr uint8_t kCardTypeSam = 2;
inline constexpr uint8_t kCardTypeUser = 4;

// Directory selector: an index, then the directory identifier
// (01 A0 00 the application directory, 00 3F 00 the master file).
struct CardDirectory {
    uint8_t bytes[3];
    const uint8_t *id() const
    {
        return &bytes[1];
    }
};
uint8_t selectDirectory(uint8_t cardType, uint8_t inApplication, CardDirectory &selector);

// Clears descriptor and fills it from the file map; 1 when the card type,
// directory and file number name no file (the descriptor stays zero).
uint8_t describeFile(uint8_t cardType, uint8_t inApplication, uint8_t fileNumber,
                     CardFileDescriptor &descriptor);

// File numbers of the map.
inline constexpr uint8_t kSamIdentificationFile = 0;  // 3F01
inline constexpr uint8_t kSamParametersFile = 1;      // 3F02
inline constexpr uint8_t kSamLogFile = 2;             // 3F03, 24-byte records
inline constexpr uint8_t kSamWideLogFile = 6;         // 3F03, 32-byte records
inline constexpr uint8_t kSamApplicationFile = 3;     // A001
inline constexpr uint8_t kSamLimitsFile = 4;          // A002
inline constexpr uint8_t kUserHolderFile = 1;         // 3F01
inline constexpr uint8_t kUserHolderCheckFile = 2;    // 3F02
inline constexpr uint8_t kUserLogFile = 7;            // 3F03
inline constexpr uint8_t kUserBenefitFile = 3;        // A001
inline constexpr uint8_t kUserLoadFile = 4;           // A002
inline constexpr uint8_t kUserBalanceFile = 5;        // A004, the counter
inline constexpr uint8_t kUserCertificateFile = 6;    // A003

// What openSam read from the SAM (or the master card).
struct SamImages {
    uint8_t serial[kCardSerialSize];
    uint8_t identification[14];  // 3F01 (12 bytes read)
    uint8_t parameters[12];      // 3F02: 8 bytes and their check word
    uint8_t application[20];     // A001: 16 bytes and their check word
    uint8_t limits[5];           // A002 bytes 3-7: record count (2), total (3), low byte first
};

// What openUserCard read from the user's card.
struct UserCardImages {
    uint8_t serial[kCardSerialSize];
    uint8_t holder[12];       // 0-3 card number, 4-5 the holder value
    uint8_t holderCheck[12];  // 8-11 the certificate of holder and balance
    uint8_t lastLog[20];      // record 1 of 3F03
    uint8_t benefit[40];      // 34 state (1 active), 36-39 certificate of 0-35
    uint8_t certificate[8];   // 0-1 load reference, 2-3 debit sequence, 4-7 certificate
    uint8_t balance[8];       // 0-3 the balance in centavos
    uint8_t adjustedOpening;  // 1: the certificates held only for the balance before
                              // the last operation (a torn load when lastLog kind is 7)
};

const SamImages &samImages();
const UserCardImages &userCardImages();
// The operations keep the images in step with what they write.
SamImages &samImagesForUpdate();
UserCardImages &userCardImagesForUpdate();

// Big-endian fields of the images.
uint32_t readBigEndian(const uint8_t *bytes, uint16_t count);
void writeBigEndian(uint8_t *bytes, uint16_t count, uint32_t value);

uint8_t openSam(uint8_t slot);
uint8_t readSamRecords(uint8_t slot);
uint8_t checkSamRecords(uint8_t which);
uint8_t openUserCard();
uint8_t readUserCard();
// checks: bits 1 (holder, 0x81), 2 (benefit record, 0x97), 4 (balance,
// 0x94); adjusted: check 4 over the balance before the last operation.
inline constexpr uint8_t kAllUserChecks = 7;
uint8_t verifyUserCard(uint8_t checks, uint8_t adjusted, uint8_t &errorCode);

// out[i % 4] ^= data[i] for each byte: the check words of the SAM's files
// (seeded with a master key) and of the master card's log records (from 0).
void xorCheck(const uint8_t *data, uint16_t length, uint8_t *out);
