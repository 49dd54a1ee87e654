// Street-parking time ("Zona Azul"): the vehicle plate twice, an optional
// mobile number and the number of one-hour periods, sold in one exchange
// (type 58); the host's receipt is printed, with an optional second copy.
#pragma once

#include <cstdint>

// The request body: 21 bytes, 31 with a mobile number.
//
//   0  minutes (periods x 60), 16-bit, most significant byte first
//   2  7, the plate's length        4  the plate, 7 characters
//   15 the scheme's product code
//   19 10, the number's length      21 the mobile number, 10 digits
inline constexpr uint16_t kParkingBodySize = 32;
inline constexpr uint16_t kParkingBodyWithoutNumber = 21;
inline constexpr uint16_t kParkingBodyWithNumber = 31;
inline constexpr uint8_t kPlateLength = 7;
inline constexpr uint8_t kMobileNumberLength = 10;
inline constexpr uint16_t kMostPeriods = 100;

// The whole sale for one scheme's product code: 1 when the operator cancels
// the plate or the periods, else the result of sendParkingSale.
uint8_t sellParking(uint8_t productCode);

// One parking sale of bodyLength bytes (at most kParkingBodySize); 0 done
// and the receipt printed, else the host's result code or 1.
uint8_t sendParkingSale(const uint8_t *body, uint16_t bodyLength);

// The handlers of the six schemes: each shows its title and sells parking
// with its product code.
uint8_t sellParkingCampos();      // "ZONA AZUL CAMPOS", 91
uint8_t sellParkingSaoPaulo();    // "ZONA AZUL SP", 97
uint8_t sellParkingPacaembu();    // "ZONA AZUL PACAEM", 80
uint8_t sellParkingFerraz();      // "ZONA AZUL FERRAZ", 105
uint8_t sellParkingBertioga60();  // "Z.A BERTIOGA 60 Min", 116
uint8_t sellParkingBertioga180(); // "Z.A BERTIOGA 180 Min", 117
