// The contact cards' command set: SELECT, READ BINARY, READ RECORD, UPDATE
// BINARY, UPDATE RECORD, INCREASE, VERIFY, GET SERIAL, SAM COMPUTE, GET
// CHALLENGE, AUTHENTICATE and GET RESPONSE, with the scheme's access rules.
#include "contact_card.h"

#include "sam.h"
#include "tdes.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace vmx::emu {

namespace {

constexpr uint16_t kSwDone = 0x9000;
constexpr uint16_t kSwAuthFailed = 0x6300;
constexpr uint16_t kSwWrongLength = 0x6700;
constexpr uint16_t kSwWrongFileKind = 0x6981;
constexpr uint16_t kSwNotGranted = 0x6982;
constexpr uint16_t kSwBlocked = 0x6983;
constexpr uint16_t kSwConditions = 0x6985;
constexpr uint16_t kSwNoFileSelected = 0x6986;
constexpr uint16_t kSwBadData = 0x6A80;
constexpr uint16_t kSwFileNotFound = 0x6A82;
constexpr uint16_t kSwNoRecord = 0x6A83;
constexpr uint16_t kSwWrongP1P2 = 0x6A86;
constexpr uint16_t kSwNoKey = 0x6A88;
// A base value: getResponse puts the number of waiting bytes into the low byte.
constexpr uint16_t kSwWrongLe = 0x6C00;
constexpr uint16_t kSwUnknownIns = 0x6D00;
constexpr uint16_t kSwUnknownClass = 0x6E00;

// The SAM / master card's VERIFY references and the user card's keys.
constexpr uint8_t kReadCode = 0x85;        // at 3F00
constexpr uint8_t kWriteCode = 0x96;       // at A000
constexpr uint8_t kReadKey = 0x84;         // user 3F00
constexpr uint8_t kLogKey = 0x83;          // user 3F00
constexpr uint8_t kLoadKey = 0x8F;         // user A000
constexpr uint8_t kCertificateKey = 0x8D;  // user A000

// Packs a directory and a key or code reference into one number, so a right earned in one
// directory does not count in another: 3F00 with 84 gives 3F0084, A000 with 8F gives A0008F.
uint32_t right(uint16_t directory, uint8_t reference) {
    return uint32_t(directory) << 8 | reference;
}

bool holds(const std::vector<uint32_t> &set, uint32_t right) {
    return std::find(set.begin(), set.end(), right) != set.end();
}

// Keeps the set free of duplicates, so repeating a VERIFY or an authentication does not make the
// session grow.
void add(std::vector<uint32_t> &set, uint32_t right) {
    if (!holds(set, right)) set.push_back(right);
}

// One APDU's view: header, Lc data, answer.
struct Command {
    uint8_t cla, ins, p1, p2, p3;
    // Tells an absent P3 from a P3 of 0, since p3 reads 0 in both cases.
    bool hasP3;
    const uint8_t *data;
    int dataLength;  // bytes after P3
};

// The status starts as 90 00, so a handler that only fills in data reports success; status()
// builds the answers without data.
struct Reply {
    std::vector<uint8_t> data;
    uint16_t sw = kSwDone;
};

Reply status(uint16_t sw) {
    Reply r;
    r.sw = sw;
    return r;
}

Reply withData(const uint8_t *bytes, size_t count) {
    Reply r;
    r.data.assign(bytes, bytes + count);
    return r;
}

// The command carries exactly P3 data bytes.
bool hasExactData(const Command &c) {
    // A P3 of 0 with nothing after it passes as well, so handlers that need data also test P3
    // itself.
    return c.hasP3 && c.dataLength == c.p3;
}
// The command carries no data (a P3, when there, is Le).
bool hasNoData(const Command &c) {
    return c.dataLength == 0;
}

// The session keeps the file's directory and id, not a pointer, and the file is looked up again
// for each command. Null means that nothing is selected.
ContactFile *selectedFile(ContactCard &card, const ContactSession &s) {
    return s.hasSelection ? card.file(s.directory, s.selectedId) : nullptr;
}

// SAM and master cards share one access model, rights earned with VERIFY; user cards go by
// authenticated keys instead.
bool isSamMap(const ContactCard &card) {
    return card.kind != ContactCardKind::User;
}

// May this card's file be read now?
bool mayRead(const ContactCard &card, const ContactSession &s) {
    // One right taken at 3F00 opens reading for the files of both directories. VERIFY records its
    // right under the current directory, so 3F00 has to be current when the code is presented.
    if (isSamMap(card)) return holds(s.verified, right(kMasterFile, kReadCode));
    return holds(s.granted, right(kMasterFile, kReadKey));
}

// May this file be written (UPDATE, INCREASE) now?
bool mayWrite(const ContactCard &card, const ContactSession &s, const ContactFile &f, uint8_t ins) {
    // On these cards a single right covers every file and every writing instruction.
    if (isSamMap(card)) return holds(s.verified, right(kApplicationDirectory, kWriteCode));
    // On a user card each writable file is tied to one instruction and one key. The log 3F03 takes
    // only UPDATE RECORD, so the log key cannot be used to write any other file.
    if (f.directory == kMasterFile && f.id == 0x3F03 && ins == 0xDC)
        return holds(s.granted, right(kMasterFile, kLogKey));
    if (f.directory == kApplicationDirectory && f.id == 0xA002 && ins == 0xD6)
        return holds(s.granted, right(kApplicationDirectory, kLoadKey));
    // The counter can only be raised, through INCREASE; an UPDATE BINARY on A004 falls through to
    // the refusal below.
    if (f.directory == kApplicationDirectory && f.id == 0xA004 && ins == 0x32)
        return holds(s.granted, right(kApplicationDirectory, kLoadKey));
    if (f.directory == kApplicationDirectory && f.id == 0xA003 && ins == 0xD6)
        return holds(s.granted, right(kApplicationDirectory, kCertificateKey));
    return false;  // the other files are written by the issuer only
}

// A null file stands for a directory, which has neither size nor record tags. The outer length
// follows from the tags: 4 + 3 = 7 bytes (6F 07) for a directory, 4 + 7 = 11 (6F 0B) for a
// transparent or counter file, 15 (6F 0F) for a record file.
std::vector<uint8_t> fileControlInformation(const ContactFile *f, uint16_t id) {
    // 6F len | 83 02 id | 80 02 size | 82 01 kind | (records) 88 02 length count
    std::vector<uint8_t> tags = {0x83, 0x02, uint8_t(id >> 8), uint8_t(id)};
    if (f) {
        // A record file reports the room of all its records together: 10 records of 16 bytes give
        // 160, sent as 00 A0.
        const size_t size =
            f->kind == kFileKindRecords ? f->records.size() * f->recordLength : f->bytes.size();
        tags.insert(tags.end(), {0x80, 0x02, uint8_t(size >> 8), uint8_t(size), 0x82, 0x01, f->kind});
        if (f->kind == kFileKindRecords)
            tags.insert(tags.end(), {0x88, 0x02, f->recordLength, uint8_t(f->records.size())});
    } else {
        tags.insert(tags.end(), {0x82, 0x01, 0x38});  // a directory
    }
    std::vector<uint8_t> fci = {0x6F, uint8_t(tags.size())};
    fci.insert(fci.end(), tags.begin(), tags.end());
    return fci;
}

Reply select(ContactCard &card, ContactSession &s, const Command &c) {
    if (c.p1 != 0x00 || (c.p2 != 0x00 && c.p2 != 0x0C)) return status(kSwWrongP1P2);
    if (!hasExactData(c) || c.p3 != 2) return status(kSwWrongLength);
    const uint16_t id = uint16_t(c.data[0] << 8 | c.data[1]);
    const ContactFile *found = nullptr;
    // Either directory can be selected from anywhere. This drops the selected file but leaves the
    // rights already earned, so a terminal can collect rights in 3F00 and then in A000.
    if (id == kMasterFile || id == kApplicationDirectory) {
        s.directory = id;
        s.hasSelection = false;
    } else {
        // An elementary file is searched for in the current directory only. When it is not there,
        // the earlier selection stays as it was.
        found = card.file(s.directory, id);
        if (!found) return status(kSwFileNotFound);
        s.hasSelection = true;
        s.selectedId = id;
    }
    // P2 0C asks for the selection alone, without the control information.
    if (c.p2 == 0x0C) return status(kSwDone);
    const std::vector<uint8_t> fci = fileControlInformation(found, id);
    return withData(fci.data(), fci.size());
}

Reply readBinary(ContactCard &card, ContactSession &s, const Command &c) {
    if (!hasNoData(c)) return status(kSwWrongLength);
    const ContactFile *f = selectedFile(card, s);
    if (!f) return status(kSwNoFileSelected);
    if (f->kind != kFileKindTransparent) return status(kSwWrongFileKind);
    if (!mayRead(card, s)) return status(kSwNotGranted);
    // The offset has 15 bits, the top bit of P1 being ignored: P1 01 and P2 10 give 0110, byte
    // 272.
    const size_t offset = size_t(c.p1 & 0x7F) << 8 | c.p2;
    // An offset equal to the size passes and leaves 0 bytes; anything larger must stop here,
    // because the subtraction below is unsigned and would wrap.
    if (offset > f->bytes.size()) return status(kSwWrongP1P2);
    const size_t left = f->bytes.size() - offset;
    // A missing or zero P3 reads what is left, at most 256 bytes. An explicit length beyond the
    // end is refused and not shortened.
    const size_t want = (c.hasP3 && c.p3 != 0) ? c.p3 : std::min<size_t>(left, 256);
    if (want > left) return status(kSwWrongLength);
    return withData(f->bytes.data() + offset, want);
}

Reply readRecord(ContactCard &card, ContactSession &s, const Command &c) {
    if (!hasNoData(c)) return status(kSwWrongLength);
    if (c.p2 != 0x04) return status(kSwWrongP1P2);
    const ContactFile *f = selectedFile(card, s);
    if (!f) return status(kSwNoFileSelected);
    if (f->kind == kFileKindTransparent) return status(kSwWrongFileKind);
    if (!mayRead(card, s)) return status(kSwNotGranted);
    const std::vector<uint8_t> *record = nullptr;
    // A counter file reads as a file with a single record, number 1, which holds the whole
    // counter.
    if (f->kind == kFileKindCounter) {
        if (c.p1 != 1) return status(kSwNoRecord);
        record = &f->bytes;
    } else {
        if (c.p1 == 0 || c.p1 > f->records.size()) return status(kSwNoRecord);
        // Record numbers start at 1, the newest, so record 1 is records[0].
        record = &f->records[c.p1 - 1];
    }
    if (c.hasP3 && c.p3 != 0 && c.p3 != record->size()) return status(kSwWrongLength);
    return withData(record->data(), record->size());
}

Reply updateBinary(ContactCard &card, ContactSession &s, const Command &c, bool &written) {
    if (!hasExactData(c) || c.p3 == 0) return status(kSwWrongLength);
    ContactFile *f = selectedFile(card, s);
    if (!f) return status(kSwNoFileSelected);
    if (f->kind != kFileKindTransparent) return status(kSwWrongFileKind);
    // The right is checked before offset and length, so without it the answer is 69 82 whatever
    // range was asked for.
    if (!mayWrite(card, s, *f, c.ins)) return status(kSwNotGranted);
    const size_t offset = size_t(c.p1 & 0x7F) << 8 | c.p2;
    if (offset > f->bytes.size()) return status(kSwWrongP1P2);
    // The offset is known to be within the file here, so the subtraction cannot wrap, and the copy
    // never makes the file longer.
    if (size_t(c.p3) > f->bytes.size() - offset) return status(kSwWrongLength);
    std::copy_n(c.data, c.p3, f->bytes.begin() + long(offset));
    written = true;
    return status(kSwDone);
}

Reply updateRecord(ContactCard &card, ContactSession &s, const Command &c, bool &written) {
    if (!hasExactData(c)) return status(kSwWrongLength);
    ContactFile *f = selectedFile(card, s);
    if (!f) return status(kSwNoFileSelected);
    if (f->kind != kFileKindRecords) return status(kSwWrongFileKind);
    if (c.p2 != 0x03 && c.p2 != 0x04) return status(kSwWrongP1P2);
    if (!mayWrite(card, s, *f, c.ins)) return status(kSwNotGranted);
    if (c.p3 != f->recordLength) return status(kSwWrongLength);
    std::vector<uint8_t> record(c.data, c.data + c.p3);
    if (c.p2 == 0x03) {  // a new newest record; the oldest falls off
        if (c.p1 != 0) return status(kSwWrongP1P2);
        // pop_back on an empty vector is undefined, so a file without records has to be refused
        // first.
        if (f->records.empty()) return status(kSwNoRecord);
        // Dropping one record before inserting one keeps the count fixed: records A, B, C become
        // N, A, B, and what was record 1 is now record 2.
        f->records.pop_back();
        f->records.insert(f->records.begin(), std::move(record));
    } else {
        if (c.p1 == 0 || c.p1 > f->records.size()) return status(kSwNoRecord);
        f->records[c.p1 - 1] = std::move(record);
    }
    written = true;
    return status(kSwDone);
}

uint32_t readBe32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void writeBe32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// 80 32 00 00 08 | C1 04 amount(4, MSB first) C3 00 -> C1 04 new value(4)
Reply increase(ContactCard &card, ContactSession &s, const Command &c, bool &written) {
    if (c.p1 != 0 || c.p2 != 0) return status(kSwWrongP1P2);
    if (!hasExactData(c) || c.p3 != 8) return status(kSwWrongLength);
    ContactFile *f = selectedFile(card, s);
    if (!f) return status(kSwNoFileSelected);
    // The size test protects the four-byte read and write of the value below.
    if (f->kind != kFileKindCounter || f->bytes.size() < 4) return status(kSwWrongFileKind);
    if (!mayWrite(card, s, *f, c.ins)) return status(kSwNotGranted);
    if (c.data[0] != 0xC1 || c.data[1] != 0x04 || c.data[6] != 0xC3 || c.data[7] != 0x00)
        return status(kSwBadData);
    // Adding in 64 bits makes an overflow visible: FFFFFFFF plus 1 gives 100000000, which is
    // refused with the counter unchanged.
    const uint64_t sum = uint64_t(readBe32(f->bytes.data())) + readBe32(c.data + 2);
    if (sum > 0xFFFFFFFFu) return status(kSwBadData);
    writeBe32(f->bytes.data(), uint32_t(sum));
    written = true;
    uint8_t out[6] = {0xC1, 0x04};
    std::copy_n(f->bytes.begin(), 4, out + 2);
    return withData(out, sizeof out);
}

// 00 20 20 P2 08 | 8 ASCII digits
Reply verify(ContactCard &card, ContactSession &s, const Command &c, bool &written) {
    if (card.accessCode.empty()) return status(kSwNoKey);
    if (c.p1 != 0x20) return status(kSwWrongP1P2);
    if (!hasExactData(c) || c.p3 != 8) return status(kSwWrongLength);
    // Tested before the comparison, so once the tries are used up even the right code is refused.
    if (card.triesLeft <= 0) return status(kSwBlocked);
    // The size is compared first, so memcmp never reads past the end of a shorter stored code.
    const bool right8 = card.accessCode.size() == 8 && std::memcmp(card.accessCode.data(), c.data, 8) == 0;
    if (!right8) {
        --card.triesLeft;
        written = true;
        // The tries left go into the low digit: a first wrong code takes the counter from 3 to 2
        // and answers 63 C2. Rights verified earlier in the session remain.
        return status(uint16_t(0x63C0 | card.triesLeft));
    }
    // The card counts as changed only when the counter really moves; a right code at the full 3
    // tries leaves the dump as it is.
    if (card.triesLeft != kAccessCodeTries) written = true;
    card.triesLeft = kAccessCodeTries;
    // One access code serves all references. What it opens depends on the current directory and
    // P2: 85 at 3F00 opens reading, 96 at A000 opens writing.
    add(s.verified, right(s.directory, c.p2));
    return status(kSwDone);
}

// Needs no selected file and no right, so a terminal can ask for the serial at any point of a
// session.
Reply getSerial(ContactCard &card, const Command &c) {
    if (!hasNoData(c) || (c.hasP3 && c.p3 != 0 && c.p3 != 8)) return status(kSwWrongLength);
    return withData(card.serial.data(), card.serial.size());
}

// 80 F8 00 ref Lc | input
Reply samCompute(ContactCard &card, ContactSession &s, const Command &c) {
    // User and master cards answer as if the instruction did not exist.
    if (card.kind != ContactCardKind::Sam) return status(kSwUnknownIns);
    if (c.p1 != 0) return status(kSwWrongP1P2);
    if (!hasExactData(c)) return status(kSwWrongLength);
    if (!holds(s.verified, right(kMasterFile, kReadCode))) return status(kSwNotGranted);
    // The load key opens the card's balance to writes: the SAM gives it only
    // to a terminal that also presented the load code in this session.
    if (c.p2 == kDeriveBalanceKey && !holds(s.verified, right(kApplicationDirectory, kWriteCode)))
        return status(kSwNotGranted);
    // The key is taken from the master file whatever directory is current.
    const ContactKey *key = card.key(kMasterFile, c.p2);
    const bool derivation = isDerivationReference(c.p2);
    // The reference must name a key on the card and also be known either as a derivation or as a
    // certificate reference.
    if (!key || (!derivation && certificateInputLength(c.p2) == 0)) return status(kSwNoKey);
    if (derivation) {
        if (c.p3 != 16) return status(kSwWrongLength);
        Serial8 serial;
        // The command has to carry 16 bytes, but only the first 8, the serial, enter the
        // derivation.
        std::copy_n(c.data, 8, serial.begin());
        const Key16 derived = deriveContactCardKey(key->key, serial);
        // Certificates computed later in the session use this serial, so a derivation has to come
        // first; otherwise they answer 69 85. A further derivation replaces it, which matters when
        // the terminal moves on to another card.
        s.sessionSerial = serial;
        s.hasSessionSerial = true;
        return withData(derived.data(), derived.size());
    }
    if (c.p3 != certificateInputLength(c.p2)) return status(kSwWrongLength);
    if (!s.hasSessionSerial) return status(kSwConditions);
    // The command must have the full input length, but the certificate is computed over the
    // covered length only, counted from the first data byte.
    const Certificate4 certificate =
        computeCertificate(key->key, s.sessionSerial, c.data, size_t(certificateCoveredLength(c.p2)));
    return withData(certificate.data(), certificate.size());
}

Reply getChallenge(ContactSession &s, const ContactBehaviour &b, const Command &c) {
    if (c.p1 != 0 || c.p2 != 0) return status(kSwWrongP1P2);
    if (!hasNoData(c) || (c.hasP3 && c.p3 != 0 && c.p3 != 8)) return status(kSwWrongLength);
    if (b.kind == CardBehaviour::Reflecting) {
        s.challenge = b.fixedChallenge;
    } else if (b.kind == CardBehaviour::Replaying && b.hasReplay) {
        s.challenge = b.replayChallenge;
    } else {
        // Static, so one entropy source serves all cards and calls.
        static std::random_device entropy;
        for (uint8_t &byte : s.challenge) byte = uint8_t(entropy());
    }
    // A new challenge replaces the previous one and makes the next authentication possible.
    s.hasChallenge = true;
    return withData(s.challenge.data(), s.challenge.size());
}

// 80 8A 45 ref 18 | CBC_K(RT, RC, serial) -> CBC_K(RC, RT)
Reply authenticate(ContactCard &card, ContactSession &s, const Command &c) {
    ContactBehaviour &b = card.behaviour;
    if (c.p1 != 0x45) return status(kSwWrongP1P2);
    if (!hasExactData(c) || c.p3 != 24) return status(kSwWrongLength);
    // The hostile answers come before the key lookup, so they work for any reference and add
    // nothing to the granted rights.
    if (b.kind == CardBehaviour::Reflecting) return withData(c.data, 16);
    if (b.kind == CardBehaviour::Replaying && b.hasReplay)
        return withData(b.replayAnswer.data(), b.replayAnswer.size());
    // The key is searched for in the current directory, so the terminal has to select A000 before
    // it authenticates with a key kept there. A missing key returns before the challenge is used
    // up.
    const ContactKey *key = card.key(s.directory, c.p2);
    if (!key) return status(kSwNoKey);
    const bool fresh = s.hasChallenge;
    s.hasChallenge = false;  // one use, whatever comes of it
    uint8_t plain[24];
    tdesCbcDecrypt(key->key.data(), c.data, 24, plain);
    // The decrypted 24 bytes are the terminal's random (0-7), the card's challenge (8-15) and the
    // card's serial (16-23). The last two must match this session and this card.
    const uint8_t *terminalRandom = plain;
    // A terminal random equal to the card's own challenge would make the
    // card's answer a reflection of the terminal's cryptogram: refused.
    const bool good = fresh && std::memcmp(plain + 8, s.challenge.data(), 8) == 0 &&
                      std::memcmp(plain + 16, card.serial.data(), 8) == 0 &&
                      std::memcmp(terminalRandom, s.challenge.data(), 8) != 0;
    // A failure takes back all the granted rights, those from the other directory included; rights
    // from VERIFY are not touched.
    if (!good) {
        s.granted.clear();
        // 69 85 says that GET CHALLENGE was not called since the last attempt, 63 00 that the
        // cryptogram itself did not fit.
        return status(fresh ? kSwAuthFailed : kSwConditions);
    }
    // The answer holds the two randoms in the opposite order to the command, so the terminal can
    // see that its own random was decrypted.
    uint8_t message[16];
    std::copy_n(s.challenge.begin(), 8, message);
    std::copy_n(terminalRandom, 8, message + 8);
    Reply r;
    r.data.resize(16);
    tdesCbcEncrypt(key->key.data(), message, 16, r.data.data());
    // Rights add up, so one session can hold the read, log and certificate keys together.
    add(s.granted, right(s.directory, c.p2));
    if (b.kind == CardBehaviour::Replaying) {
        b.hasReplay = true;
        // Kept in the card's behaviour and not in the session, so resetSession leaves it in place.
        // From now on the branches above answer with this pair.
        b.replayChallenge = s.challenge;
        std::copy_n(r.data.begin(), 16, b.replayAnswer.begin());
    }
    return r;
}

Reply getResponse(ContactSession &s, const Command &c) {
    if (!s.hasPending) return status(kSwConditions);
    if (c.p1 != 0 || c.p2 != 0) return status(kSwWrongP1P2);
    // A missing or zero P3 accepts whatever length is waiting.
    const size_t want = c.hasP3 ? c.p3 : 0;
    // A wrong length keeps the data waiting, so the terminal can ask again with the length it is
    // told: 16 bytes waiting and a P3 of 8 give 6C 10.
    if (want != 0 && want != s.pending.size())
        return status(uint16_t(kSwWrongLe | (s.pending.size() & 0xFF)));
    Reply r;
    r.data = std::move(s.pending);
    r.sw = s.pendingSw;
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    s.pending.clear();
    s.hasPending = false;
    return r;
}

// The instruction is looked at before the class: an unknown one gives 6D 00 under any class, a
// known one under the wrong class 6E 00. The written flag goes only to the handlers that can
// change files or the try counter.
Reply run(ContactCard &card, ContactSession &s, const Command &c, bool &written) {
    const ContactBehaviour &b = card.behaviour;
    const bool iso = c.cla == 0x00, proprietary = c.cla == 0x80;
    switch (c.ins) {
    case 0xA4:
        return iso ? select(card, s, c) : status(kSwUnknownClass);
    case 0xB0:
        return iso ? readBinary(card, s, c) : status(kSwUnknownClass);
    case 0xB2:
        return iso ? readRecord(card, s, c) : status(kSwUnknownClass);
    case 0xD6:
        return iso ? updateBinary(card, s, c, written) : status(kSwUnknownClass);
    case 0xDC:
        return iso ? updateRecord(card, s, c, written) : status(kSwUnknownClass);
    case 0x20:
        return iso ? verify(card, s, c, written) : status(kSwUnknownClass);
    case 0x84:
        return iso ? getChallenge(s, b, c) : status(kSwUnknownClass);
    case 0xC0:
        return iso ? getResponse(s, c) : status(kSwUnknownClass);
    case 0x32:
        return proprietary ? increase(card, s, c, written) : status(kSwUnknownClass);
    case 0xF6:
        return proprietary ? getSerial(card, c) : status(kSwUnknownClass);
    case 0xF8:
        return proprietary ? samCompute(card, s, c) : status(kSwUnknownClass);
    case 0x8A:
        return proprietary ? authenticate(card, s, c) : status(kSwUnknownClass);
    default:
        return status(kSwUnknownIns);
    }
}

}  // namespace

// The pointer leads into the files vector, so it holds only until that vector is changed. Null
// means that no file has this directory and id.
ContactFile *ContactCard::file(uint16_t directory, uint16_t id) {
    for (ContactFile &f : files)
        if (f.directory == directory && f.id == id) return &f;
    return nullptr;
}

const ContactFile *ContactCard::file(uint16_t directory, uint16_t id) const {
    for (const ContactFile &f : files)
        if (f.directory == directory && f.id == id) return &f;
    return nullptr;
}

// Directory and reference must both match, so the same reference can stand for different keys in
// 3F00 and A000.
const ContactKey *ContactCard::key(uint16_t directory, uint8_t reference) const {
    for (const ContactKey &k : keys)
        if (k.directory == directory && k.reference == reference) return &k;
    return nullptr;
}

// Rights, challenge, session serial, selection and waiting data all go at once, and the current
// directory is 3F00 again. The card's files and try counter stay.
void resetSession(ContactSession &session) {
    session = ContactSession{};
}

const char *contactCardKindName(ContactCardKind kind) {
    switch (kind) {
    case ContactCardKind::Sam:
        return "sam";
    case ContactCardKind::User:
        return "user";
    case ContactCardKind::Master:
        return "master";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

// Splits the bytes into a command, lets run() choose the handler, then either delivers the answer
// or holds it back for GET RESPONSE.
void answerApdu(ContactCard &card, ContactSession &session, const uint8_t *apdu, int length,
                std::vector<uint8_t> &answer, bool &written) {
    written = false;
    answer.clear();
    Reply reply;
    if (length < 4) {
        reply = status(kSwWrongLength);
    } else {
        // A fifth byte is always taken as P3, and whatever follows as data. The handlers decide
        // whether P3 is the length of that data or the length they are asked for.
        Command c{apdu[0],
                  apdu[1],
                  apdu[2],
                  apdu[3],
                  length > 4 ? apdu[4] : uint8_t(0),
                  length > 4,
                  apdu + 5,
                  length > 5 ? length - 5 : 0};
        // Any command but GET RESPONSE drops the answer it could have fetched.
        if (c.ins != 0xC0 || c.cla != 0x00) {
            session.pending.clear();
            session.hasPending = false;
        }
        reply = run(card, session, c, written);
        const bool fetched = c.ins == 0xC0;
        // An answer to GET RESPONSE is never held back, or its data would be put aside again and
        // never reach the terminal. Errors and answers without data go out directly.
        if (card.answers61xx && !fetched && !reply.data.empty() && reply.sw == kSwDone) {
            session.pending = std::move(reply.data);
            session.pendingSw = reply.sw;
            session.hasPending = true;
            // The low byte carries the waiting length: 16 bytes give 61 10, and a full 256 give 61
            // 00.
            reply = status(uint16_t(0x6100 | (session.pending.size() & 0xFF)));
        }
    }
    answer = std::move(reply.data);
    // The status word is appended in every case, so even a command that is too short gets an
    // answer of two bytes.
    answer.push_back(uint8_t(reply.sw >> 8));
    answer.push_back(uint8_t(reply.sw));
}

}  // namespace vmx::emu
