// Personalisation of the benefit scheme's contact cards: a SAM, user cards
// and master cards that agree with each other and with the terminal's
// access code and master keys, plus the broken variants the terminal's
// tests need.
#pragma once

#include "contact_card.h"
#include "sam.h"

#include <array>
#include <string>
#include <vector>

namespace vmx::emu {

struct SchemeKeys {
    std::string accessCode;  // 8 digits
    std::array<Key16, 3> masterKeys{};
};

// The keys the build was configured with (VMX_BENEFIT_ACCESS_CODE,
// VMX_BENEFIT_MASTER_KEYS).
SchemeKeys builtInSchemeKeys();
// 96 hexadecimal digits: master keys 0, 1 and 2.
bool parseMasterKeys(const std::string &hex, std::array<Key16, 3> &keys);

// SAM / master card map: which check word to spoil (0 none, 1 identification
// and parameters, 2 the application record).
struct SamMapOptions {
    Serial8 serial{};
    uint16_t samId = 0x0101;  // identification bytes 0-1
    bool wide = false;        // 32-byte log records (identification bytes 4-5: 5)
    int badCheck = 0;
    bool answers61xx = false;
};

ContactCard issueSam(const SchemeKeys &keys, const SamMapOptions &options);

enum class DebitForm {
    Certified,    // as a validator writes it, certificate redone
    Uncertified,  // logged and taken off, certificate left over the balance before it
    BadCounter,   // a kind-3 record whose sequence is above the card's (nothing taken off)
};

struct Debit {
    uint32_t amount = 0;  // centavos, below 2^24
    DebitForm form = DebitForm::Certified;
};

struct UserCardOptions {
    Serial8 serial{};
    uint32_t cardNumber = 0x00012345;
    uint16_t holderValue = 1;
    uint32_t balance = 0;
    uint16_t reference = 0;           // A003 bytes 0-1
    uint16_t debitSequence = 0;       // A003 bytes 2-3
    uint16_t operationCode = 0x0201;  // benefit record bytes 20-21
    std::vector<Debit> debits;        // in order, oldest first
    uint8_t badCertificate = 0;       // 0x81, 0x94 or 0x97: that certificate is wrong
    bool inactive = false;            // benefit record byte 34 is 0
    bool answers61xx = false;
    ContactBehaviour behaviour;  // a hostile card for the terminal's security tests
};

// False with a reason when a debit is more than the balance or not loggable.
bool issueUserCard(const SchemeKeys &keys, const UserCardOptions &options, ContactCard &card,
                   std::string *error);

struct MasterCardOptions {
    SamMapOptions map;
    int records = 0;    // the log count in A002; the file keeps the newest 254
    int badRecord = 0;  // record number (1 the newest) with a wrong check word; 0 none
};

bool issueMasterCard(const SchemeKeys &keys, const MasterCardOptions &options, ContactCard &card,
                     std::string *error);

// The amount logged in master record n (1 the oldest), in centavos.
uint32_t masterRecordAmount(int n);

}  // namespace vmx::emu
