// Street-parking time ("Zona Azul"): the vehicle plate, an optional mobile
// number and the number of one-hour periods, sold in one exchange (type 58);
// the host's receipt is printed.
#pragma once

#include <cstdint>

// The request body: 21 bytes, 31 with a mobile number.
//
//   offset  width  field
//    0      2      minutes (periods x 60), unsigned, most significant byte
//                  first, unlike the little-endian message header
//    2      1      7, the plate's length
//    3      1      0
//    4      7      the plate, 7 characters
//   11      4      0
//   15      1      the scheme's product code
//   16      3      0
//   19      1      10, the number's length (0 without a number)
//   20      1      0
//   21     10      the mobile number, 10 digits (sent only with a number)
inline constexpr uint16_t kParkingMinutesOffset = 0;
inline constexpr uint16_t kParkingPlateLengthOffset = 2;
inline constexpr uint16_t kParkingPlateOffset = 4;
inline constexpr uint16_t kParkingProductOffset = 15;
inline constexpr uint16_t kParkingNumberLengthOffset = 19;
inline constexpr uint16_t kParkingNumberOffset = 21;
inline constexpr uint16_t kParkingBodyWithoutNumber = 21;
inline constexpr uint16_t kParkingBodyWithNumber = 31;
inline constexpr uint16_t kParkingBodySize = kParkingBodyWithNumber;  // the largest body
inline constexpr uint8_t kPlateLength = 7;
inline constexpr uint8_t kMobileNumberLength = 10;
inline constexpr uint16_t kMostPeriods = 100;

// One parking sale of bodyLength bytes (at most kParkingBodySize); 0 done,
// else the host's result code or 1.
uint8_t sendParkingSale(const uint8_t *body, uint16_t bodyLength);
// The receipt of the sale just done (the host's text at offset 18).
void printParkingReceipt();
