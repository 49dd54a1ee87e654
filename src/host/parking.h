// Street-parking time ("Zona Azul"): the vehicle plate, an optional mobile
// number and the number of one-hour periods, sold in one exchange (type 58);
// the host's receipt is printed.
#pragma once

#include <cstdint>

// The request body: 21 bytes, 31 with a mobile number.
//
//   0  minutes (periods x 60), 16-bit, most significant byte first
//   2  7, the plate's length        4  the plate, 7 characters
//   15 the scheme's product code
//   19 10, the number's length      21 the mobile number, 10 digits
inline constexpr uint16_t kParkingMinutesOffset = 0;
inline constexpr uint16_t kParkingPlateLengthOffset = 2;
inline constexpr uint16_t kParkingPlateOffset = 4;
inline constexpr uint16_t kParkingProductOffset = 15;
inline constexpr uint16_t kParkingNumberLengthOffset = 19;
inline constexpr uint16_t kParkingNumberOffset = 21;
inline constexpr uint16_t kParkingBodySize = 32;
inline constexpr uint16_t kParkingBodyWithoutNumber = 21;
inline constexpr uint16_t kParkingBodyWithNumber = 31;
inline constexpr uint8_t kPlateLength = 7;
inline constexpr uint8_t kMobileNumberLength = 10;
inline constexpr uint16_t kMostPeriods = 100;

// One parking sale of bodyLength bytes (at most kParkingBodySize); 0 done
// and the receipt printed, else the host's result code or 1.
uint8_t sendParkingSale(const uint8_t *body, uint16_t bodyLength);
// The receipt of the sale just done, printed again.
void printParkingReceipt();
