// Writing a recharge prepared by the network's host onto the card read
// before. Nothing is written until the security module has accepted the
// merged data; then the card is written in an order that always leaves a
// consistent copy of what is being overwritten: the main record (sector 3)
// before its copy (sector 4); within a purse the value block before its copy
// and before the data block; with the shift flag the purse's first sector
// (holding the old value and data) before its second.
//
// RechargeData, 86 bytes:
//
//   offset  length  field
//   0       58      the new 'U' record: main record and purse values
//   58      16      the new purse data block (24 for purse 1, 32 for purse 2)
//   74      4       not used by the write
//   78      1       purse selector: 3 or 1 purse 1 (sectors 5, 6);
//                   5 or 2 purse 2 (sectors 7, 8); any other value no purse
//   79      6       card key for writing the purse sectors
//   85      1       shift flag: 1 moves the purse's current value and data
//                   block into its first sector before the new ones are written
//
// Purses (absolute blocks):
//
//   purse  first sector: data value copy  second sector: data value copy  'S' block
//   1      5:  20 21 22                   6:  24 25 26                    24
//   2      7:  28 29 30                   8:  32 33 34                    32
#pragma once

#include <cstdint>

#include "reader/commands.h"
#include "transit/card_layout.h"

inline constexpr uint16_t kRechargeDataSize = 86;
inline constexpr uint16_t kRechargeRecordOffset = 0;
inline constexpr uint16_t kRechargePurseDataOffset = 58;
inline constexpr uint16_t kRechargeSelectorOffset = 78;
inline constexpr uint16_t kRechargePurseKeyOffset = 79;
inline constexpr uint16_t kRechargeShiftFlagOffset = 85;

// Recharge results (besides 0 and the status of a refused module check).
inline constexpr uint8_t kRechargeCardSwapped = 20;
inline constexpr uint8_t kRechargeNoCard = 21;
inline constexpr uint8_t kRechargeReadFailed = 22;
inline constexpr uint8_t kRechargeSector3Auth = 24;
inline constexpr uint8_t kRechargePurse1Auth = 25;
inline constexpr uint8_t kRechargeSector4Auth = 26;
inline constexpr uint8_t kRechargePurse2Auth = 27;
inline constexpr uint8_t kRechargeWriteBlock12 = 28;  // also its copy, block 16
inline constexpr uint8_t kRechargeWriteBlock13 = 29;  // also its copy, block 17
inline constexpr uint8_t kRechargeWriteBlock14 = 30;
inline constexpr uint8_t kRechargeWritePurseData = 31;
inline constexpr uint8_t kRechargeWritePurseValue = 33;
inline constexpr uint8_t kRechargeWriteKey = 34;
inline constexpr uint8_t kRechargeWriteBlock18 = 37;
inline constexpr uint8_t kRechargeWriteBlock20 = 44;
inline constexpr uint8_t kRechargeWriteBlock21 = 45;

// What a recharge's status says of the credit, the card's write order
// being fixed: 26 and 37 (the main record's copy failed, the purse written
// after it) and 31 (the data block failed, after the value block) leave it
// on the card; 28 and 29 name both a write before the purse (blocks 12, 13)
// and one after (their copies 16, 17), so they cannot tell; every other
// failure stopped before the value was written.
enum class RechargeCredit : uint8_t { OnCard, CannotTell, NotOnCard };
RechargeCredit rechargeCreditOf(uint8_t status);

enum class RechargePurse : uint8_t { None = 0, Purse1 = 1, Purse2 = 2 };

RechargePurse purseForSelector(uint8_t selector);

// Merges the recharge data into cardData as the card is to be written: the
// purse shift when asked, the main record rebuilt from the 'U' record with
// its CRC-16, the new purse data and value block, and the main record's copy
// in sector 4. Returns the purse selected.
RechargePurse mergeRechargeData(const uint8_t *recharge, CardData &data);

// The card's new content as the recharge writes it, write by write in the
// order the card gets them (the main record, its copy, the purse): what a
// write cut off may have left on the card is a run of these.
inline constexpr uint8_t kRechargeMostWrites = 12;
struct RechargePlan {
    RechargePurse purse;
    bool shift;
    uint8_t count;
    uint8_t blocks[kRechargeMostWrites];
    uint8_t contents[kRechargeMostWrites][kCardBlockSize];
};

// The whole recharge onto the card whose serial is expectedSerial, in a card
// session of its own; recharge points at kRechargeDataSize bytes. It is
// prepareRecharge, then writePreparedRecharge when that gave 0.
uint8_t rechargeCard(const uint8_t *recharge, uint32_t expectedSerial, bool *cardUnread = nullptr);

// A recharge checked and planned, nothing written yet: the card's serial, the
// plan of its writes, and the main record's write key (wiped once written,
// and when the recharge is dropped).
struct PreparedRecharge {
    uint32_t serial = 0;
    RechargePlan plan{};
    uint8_t writeKey[kCardKeyLength] = {};

    PreparedRecharge() = default;
    PreparedRecharge(const PreparedRecharge &) = delete;
    PreparedRecharge &operator=(const PreparedRecharge &) = delete;
    ~PreparedRecharge();
};

// The recharge up to its first write, inside the caller's card session
// (transit/card_session.h), which holds the keys until the writes: the card
// found, its keys fetched, its serial compared, its sectors read, the data
// merged, the write key fetched and the merged data accepted by the module;
// then the plan of the writes. 0, or the recharge's code, nothing written.
uint8_t prepareRecharge(const uint8_t *recharge, uint32_t expectedSerial, PreparedRecharge &prepared);

// The writes of a prepared recharge, in the same card session. A block write the reader does not
// confirm (refused, or its answer missed the deadline: the card may have
// taken it all the same) is checked by reading the block: held, the
// recharge goes on. A recharge in which a write stays unconfirmed is read
// back and reported by what the card holds,
// as rechargeResultOnCard says it, so 0 when the card holds it all; when the
// card cannot be read back, the failing step's code is returned and
// *cardUnread (when given) is set: what the card holds is not known. The
// card session forgets the keys at its end, whatever the outcome; the caller
// wipes the recharge data (they carry the purse key).
uint8_t writePreparedRecharge(const uint8_t *recharge, PreparedRecharge &prepared,
                              bool *cardUnread = nullptr);

// What a recharge whose writes were cut off (the program stopped) left on
// the card in the field: *result is the code the recharge itself gives when
// each write of plan that the card does not hold fails, so 0 when the card
// holds them all, and the write's own code for the first one whose content
// the card does not hold (a block the recharge leaves as it was is held
// from the start). Reads the card: returns 0 with *result set, or
// the read's status (no card, kRechargeCardSwapped for another card, keys
// or sectors unread), *result untouched. Nothing is written.
uint8_t rechargeResultOnCard(const RechargePlan &plan, uint32_t expectedSerial, uint8_t *result);
