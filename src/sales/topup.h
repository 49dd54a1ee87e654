// Mobile top-up's wire messages: the fixed-value sale (one exchange of type
// 53) and the online sale (carriers 56, values 57, the sale 55), each on the
// common transaction frame.
#pragma once

#include <cstdint>

#include "host/host_message.h"

// The 14-byte body of a fixed-value sale: group code, product code, the
// value 100 (each unsigned 32-bit) and two zero bytes.
inline constexpr uint16_t kFixedTopUpBodySize = 14;
void buildFixedTopUpBody(uint32_t groupCode, uint32_t productCode, uint8_t *body);
// The sale (type 53); 0 done and its receipt printed, else 1 or the result.
uint8_t sellFixedTopUp(const uint8_t *body);

// The carrier the operator chose.
struct CarrierChoice {
    uint8_t key[6];    // the first 4 bytes of the carrier's record, the area code
    uint16_t network;  // rede
    uint16_t carrier;  // operadora
    uint32_t product;  // produto
};

// The sale's data as the request carries them from its offset 1.
inline constexpr uint16_t kOnlineSaleDataSize = 40;
inline constexpr uint8_t kOnlineSaleFixedLength = 22;
// Check digits beyond this do not fit the masked entry or the sale data.
inline constexpr uint8_t kMaxCheckDigits = 15;

// A list the host answered with: where it starts in the response and how
// many of its bytes arrived.
struct HostList {
    const uint8_t *bytes;
    uint16_t length;
};

// Carrier query (56); 0 with the carrier list (response offset 20) in list,
// 1 failure, 66 refused or empty.
uint8_t queryCarriers(HostList &list);
// Value query (57) for the carrier and area code; 0 with the value list
// (response offset 16) in list, 1 otherwise.
uint8_t queryTopUpValues(const CarrierChoice &choice, HostList &list);
// The sale (55) in two steps, around the operator's word on the printed
// receipt, which the screen asks while the host waits for the confirmation:
// the request (the sale journalled first) up to the response and its check,
// nothing sent for sale data of a wrong length; then the confirmation of
// printed, 0 when the operator says the receipt (printOnlineTopUpReceipt)
// came out, kTopUpNotPrinted when not, which undoes the sale. The second
// gives 66 when the host answered and the operator kept it, else 1.
HostResponse requestOnlineTopUp(const uint8_t *saleData, const CarrierChoice &choice);
uint8_t confirmOnlineTopUp(const HostResponse &answer, uint8_t printed);
inline constexpr uint8_t kTopUpNotPrinted = 91;
// The online sale's receipt (response offset 16), printed while the journal
// says so: a terminal that stops before the operator's word tells the host
// it does not know (kOutcomeUnknown). False, nothing printed, when the
// journal cannot say so (the operator is told).
bool printOnlineTopUpReceipt();

// The lists' records: a carrier list is a count and records of 30 bytes
// (rede 2, operadora 2, produto 4, name length 1, 1 byte, the name 20); a
// value list a 10-byte head (check digits 1, minimum 4, maximum 4, count 1)
// and entries of 8 (value 4, fee 4).
inline constexpr uint8_t kCarrierCapacity = 9;
inline constexpr uint16_t kCarrierRecordSize = 30;
inline constexpr uint8_t kCarrierNameMax = 20;
inline constexpr uint16_t kCarrierNameOffset = 10;
inline constexpr uint16_t kCarrierNameLengthOffset = 8;
inline constexpr uint8_t kValueListCapacity = 20;
inline constexpr uint16_t kValueListHeader = 10;
inline constexpr uint16_t kValueEntrySize = 8;
// The carriers a list of count shows, and the values a value list shows
// (room is kept for "Inserir Valor").
uint8_t carriersKept(uint8_t count);
uint8_t valuesKept(const uint8_t *list);

// A carrier list or value list that the terminal can use: 0, or 3 when
// the counts say more than the bytes received hold, or a check-digit count
// does not fit.
uint8_t checkCarrierList(const uint8_t *list, uint16_t length);
uint8_t checkValueList(const uint8_t *list, uint16_t length);
