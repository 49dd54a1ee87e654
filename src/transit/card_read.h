// Reading an SPTrans card: finding it, fetching its sector keys from the
// security module (which derives them from the card serial; the program
// never stores them beyond one operation), reading sectors 2 to 9 and having
// the module check what was read before the image is built.
#pragma once

#include <cstdint>

#include "reader/commands.h"
#include "transit/card_layout.h"

// Status of detectCard for a null serial pointer.
inline constexpr uint8_t kCardNullSerial = 22;
// A module check whose answer lacked the acknowledge byte.
inline constexpr uint8_t kCardCheckRefused = 1;
// checkPurse's argument that selects purse 2 (block 32); any other selects
// block 24.
inline constexpr uint8_t kCheckPurse2 = 59;

// A card key from the security module ('G'), derived from the key index,
// two mode bytes and the card serial; the key is at answer byte 2.
//
//   'G' data:  +-------+--------+-------+-------------+-------------+
//              | index | scheme | mode  | serial (4)  | 00 00 00 00 |
//              +-------+--------+-------+-------------+-------------+
//   scheme is always 2; mode 1 asks for a read key, 2 for a write key.
inline constexpr uint8_t kKeyModeScheme = 2;
inline constexpr uint8_t kKeyModeReadKey = 1;
inline constexpr uint8_t kKeyModeWriteKey = 2;
uint8_t requestCardKey(uint8_t keyIndex, uint8_t mode, uint32_t serial, ModuleAnswer *keyAnswer);

// Up to three attempts of request, anticollision and select; 0 with the
// card serial in *serial, else the status of the last failed command.
uint8_t detectCard(uint32_t *serial);

// The module serial, then the four sector keys ('G', key index 0 to 3), then
// key 0 loaded and sector 2 authenticated.
uint8_t fetchCardKeys(uint32_t serial);

// Clears cardData and reads blocks 0 to 2 of sectors 2 to 9.
uint8_t readCardSectors(uint32_t serial);

// Module checks of the data read; each accepted one fills its part of the
// image: the issue block (block 8, 'M'), the main record (sector 3 as the
// 'U' record), a purse's data ('S') and the revalidation data (blocks 9 and
// 36, 'V').
uint8_t checkIssueBlock();
uint8_t checkMainRecord();
uint8_t checkPurse(uint8_t which);
uint8_t checkRevalidationData();
void copyPurseBlocks();

// The same checks for a card read before a sale, in the order the image is
// built, each refusal said on the display ("Erro na Leitura" / the area
// refused); the purse blocks are copied once all four accepted. The purse
// data checked are purse 2's, as for any read: purse 1's are checked by
// the recharge that writes them.
uint8_t checkCardAreas();

// The whole read after detection: ping, keys, sectors, the four checks, the
// purse blocks. "Erro na Leitura" / "Cartao Read" when the sector read fails.
// The keys are forgotten at the end, whatever the outcome.
uint8_t readCardImage(uint32_t serial);

// Wipes the sector keys, the module's last answer and the buffers of the
// exchanges that carried them. Every read and recharge ends with it.
void forgetCardKeys();

// True while a sector key or a module answer is held (between fetching the
// keys and the end of the operation).
bool cardKeysHeld();

// value(21) + value(25) into *first and value(29) + value(33) into *second,
// each written only when non-null.
void balanceSums(int32_t *first, int32_t *second);

// The card layer's buffers, shared by the read and the recharge.
CardData &cardData();
const CardImage &cardImage();
