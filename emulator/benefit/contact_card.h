// An ISO 7816-4 contact card of the benefit scheme, as the reader's contact
// slots hold it: the SAM (slot 2), a user's card or a master card (slot 4).
// The card is data (what its dump keeps) plus a session (what a power-on
// resets); answerApdu runs one command APDU on both.
//
// Status words the cards answer (besides 90 00 and 61 xx):
//   63 Cx  wrong access code, x tries left      69 83  access code blocked
//   63 00  authentication failed                69 82  access not granted
//   69 81  command not for this kind of file    69 85  no challenge / no session serial
//   69 86  no file selected                     6A 80  bad data / counter overflow
//   6A 82  file not found                       6A 83  record out of range
//   6A 86  wrong P1 P2                          6A 88  no such key reference
//   67 00  wrong length                         6C xx  GET RESPONSE with the wrong Le
//   6D 00  instruction not supported            6E 00  class not supported
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vmx::emu {

enum class ContactCardKind { Sam, User, Master };

inline constexpr uint16_t kMasterFile = 0x3F00;
inline constexpr uint16_t kApplicationDirectory = 0xA000;

inline constexpr uint8_t kFileKindTransparent = 1;
inline constexpr uint8_t kFileKindRecords = 4;
inline constexpr uint8_t kFileKindCounter = 0x2C;

// One elementary file. Record files are cyclic: record 1 is the newest,
// records[0]; a transparent or counter file keeps its bytes in `bytes`.
struct ContactFile {
    uint16_t directory = kMasterFile;
    uint16_t id = 0;
    uint8_t kind = kFileKindTransparent;
    uint8_t recordLength = 0;                   // record files
    std::vector<uint8_t> bytes;                 // transparent and counter files
    std::vector<std::vector<uint8_t>> records;  // record files, newest first
};

// A key of the card: under `directory`, reference `reference`, 16 bytes.
// On the SAM the derivation and certificate keys sit under the master file.
struct ContactKey {
    uint16_t directory = kMasterFile;
    uint8_t reference = 0;
    std::array<uint8_t, 16> key{};
};

// Behaviours of a hostile card, for the terminal's security tests.
enum class CardBehaviour {
    Honest,
    // Its challenge is `fixedChallenge`; it answers any authentication with
    // the first 16 bytes of the cryptogram it received.
    Reflecting,
    // After one successful authentication it gives that challenge again and
    // answers every later authentication with that one's answer.
    Replaying,
};

struct ContactBehaviour {
    CardBehaviour kind = CardBehaviour::Honest;
    std::array<uint8_t, 8> fixedChallenge{};
    // Replaying: the last good authentication, kept across power-ons (not
    // in the dump).
    bool hasReplay = false;
    std::array<uint8_t, 8> replayChallenge{};
    std::array<uint8_t, 16> replayAnswer{};
};

inline constexpr int kAccessCodeTries = 3;

struct ContactCard {
    ContactCardKind kind = ContactCardKind::User;
    std::array<uint8_t, 8> serial{};
    std::vector<uint8_t> atr;
    std::vector<ContactKey> keys;
    std::string accessCode;  // 8 ASCII digits; empty: the card takes no VERIFY
    int triesLeft = kAccessCodeTries;
    std::vector<ContactFile> files;
    bool answers61xx = false;  // every answer with data comes as 61 xx first
    ContactBehaviour behaviour;

    ContactFile *file(uint16_t directory, uint16_t id);
    const ContactFile *file(uint16_t directory, uint16_t id) const;
    const ContactKey *key(uint16_t directory, uint8_t reference) const;
};

// What a power-on resets.
struct ContactSession {
    uint16_t directory = kMasterFile;
    uint16_t selectedId = 0;
    bool hasSelection = false;
    std::vector<uint32_t> verified;  // directory << 8 | reference, VERIFY passed
    std::vector<uint32_t> granted;   // directory << 8 | reference, authenticated
    bool hasChallenge = false;
    std::array<uint8_t, 8> challenge{};
    bool hasSessionSerial = false;  // SAM: the serial of its last derivation
    std::array<uint8_t, 8> sessionSerial{};
    std::vector<uint8_t> pending;  // data a GET RESPONSE gives
    uint16_t pendingSw = 0x9000;
    bool hasPending = false;
};

// Runs one APDU (CLA INS P1 P2 [P3 [data]]) and writes the card's answer,
// data then SW1 SW2, to `answer`. `written` becomes true when the command
// changed what the dump keeps (a file, the try counter).
void answerApdu(ContactCard &card, ContactSession &session, const uint8_t *apdu, int length,
                std::vector<uint8_t> &answer, bool &written);

void resetSession(ContactSession &session);

const char *contactCardKindName(ContactCardKind kind);

}  // namespace vmx::emu
