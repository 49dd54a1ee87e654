// Mobile top-up: the four fixed-value menus (one exchange of type 53) and
// the online sale (carriers 56, values 57, the sale 55), each on the common
// transaction frame.
#pragma once

#include <cstdint>

// The fixed-value menus, one per carrier (handlers 8, 7, 9 and 10); 1 when
// the operator cancels, else the sale's result.
uint8_t timTopUpMenu();
uint8_t claroTopUpMenu();
uint8_t embratelTopUpMenu();
uint8_t telefonicaTopUpMenu();

// The 14-byte body of a fixed-value sale: group code, product code, the
// value 100 (each unsigned 32-bit) and two zero bytes.
inline constexpr uint16_t kFixedTopUpBodySize = 14;
void buildFixedTopUpBody(uint32_t groupCode, uint32_t productCode, uint8_t *body);
// The sale (type 53); 0 done and its receipt printed, else 1 or the result.
uint8_t sellFixedTopUp(const uint8_t *body);

// The online sale (handler 16): carrier, area code, value, phone number and
// check digits, then the sale and the operator's word on the receipt.
// Returns 1 in every case.
uint8_t onlineTopUpMenu();

// The carrier the operator chose.
struct CarrierChoice {
    uint8_t key[6];      // the first 4 bytes of the carrier's record, the area code
    uint16_t network;    // rede
    uint16_t carrier;    // operadora
    uint32_t product;    // produto
};

// The sale's data as the request carries them from its offset 1.
inline constexpr uint16_t kOnlineSaleDataSize = 40;
inline constexpr uint8_t kOnlineSaleFixedLength = 22;
// Check digits beyond this do not fit the masked entry or the sale data.
inline constexpr uint8_t kMaxCheckDigits = 15;

// Carrier query (56); 0 chosen, 1 failure or cancel, 66 refused or empty.
uint8_t queryCarriers(CarrierChoice &choice);
// The list from response offset 20 (length bytes of it): 0 chosen, 1
// cancelled, 3 when the list is not whole.
uint8_t chooseCarrier(const uint8_t *list, uint16_t length, CarrierChoice &choice);
// Value query (57) for the carrier and area code; 0 chosen, 1 otherwise.
uint8_t queryTopUpValues(const CarrierChoice &choice, uint8_t *saleData);
// The value list from response offset 16 (length bytes): 0 complete, 1
// cancelled or out of bounds.
uint8_t chooseTopUpValue(const uint8_t *list, uint16_t length, uint8_t *saleData);
// The sale (55); 66 when the host answered and the operator kept it, else 1.
uint8_t sellOnlineTopUp(const uint8_t *saleData, const CarrierChoice &choice);

// A carrier list or value list that the terminal can use: 0, or 3 when
// the counts say more than the bytes received hold, or a check-digit count
// does not fit.
uint8_t checkCarrierList(const uint8_t *list, uint16_t length);
uint8_t checkValueList(const uint8_t *list, uint16_t length);
