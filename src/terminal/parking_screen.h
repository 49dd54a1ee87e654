// The parking screens: the vehicle plate twice, an optional mobile number
// and the periods, then the sale (sales/parking.h) and an optional second
// copy of its receipt.
#pragma once

#include <cstdint>

// The whole sale for one scheme's product code: 1 when the operator cancels
// the plate or the periods, else the result of sendParkingSale.
uint8_t sellParking(uint8_t productCode);

// The handlers of the six schemes: each shows its title and sells parking
// with its product code.
uint8_t sellParkingCampos();       // "ZONA AZUL CAMPOS", 91
uint8_t sellParkingSaoPaulo();     // "ZONA AZUL SP", 97
uint8_t sellParkingPacaembu();     // "ZONA AZUL PACAEM", 80
uint8_t sellParkingFerraz();       // "ZONA AZUL FERRAZ", 105
uint8_t sellParkingBertioga60();   // "Z.A BERTIOGA 60 Min", 116
uint8_t sellParkingBertioga180();  // "Z.A BERTIOGA 180 Min", 117
