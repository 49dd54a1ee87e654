// Mobile top-up's screens, the operator's side of sales/topup.h.
#pragma once

#include <cstdint>

#include "sales/topup.h"

// The fixed-value menus, one per carrier (handlers 8, 7, 9 and 10); 1 when
// the operator cancels, else the sale's result.
uint8_t timTopUpMenu();
uint8_t claroTopUpMenu();
uint8_t embratelTopUpMenu();
uint8_t telefonicaTopUpMenu();

// The online sale (handler 16): carrier, area code, value, phone number and
// check digits, then the sale and the operator's word on the receipt.
// Returns 1 in every case.
uint8_t onlineTopUpMenu();

// The carrier list (length bytes of it): 0 chosen, 1 cancelled, 3 when the
// list is not whole.
uint8_t chooseCarrier(const uint8_t *list, uint16_t length, CarrierChoice &choice);
// The value list (length bytes): 0 complete, 1 cancelled or out of bounds.
uint8_t chooseTopUpValue(const uint8_t *list, uint16_t length, uint8_t *saleData);
