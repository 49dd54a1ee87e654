// The issuer's cards, built from the documented layouts and the SAM's
// algorithms (sam.cpp).
#include "benefit_issuer.h"

#include "benefit_issuer_keys.h"

#include <algorithm>
#include <cstring>

namespace vmx::emu {

namespace {

// Builds complete contact cards in memory: files, keys and answer-to-reset. samMap lays out the
// files that SAM and master cards share; issueSam adds keys to them and issueMasterCard adds log
// records and totals. issueUserCard derives the card's own keys from its serial, then replays a
// list of debits over the starting balance. Check words and certificates are computed over bytes
// already in place, so fields must be filled before the step that covers them. Options can spoil
// single check values or debits on purpose.
constexpr int kSamLogRecords = 254;
constexpr int kUserLogRecords = 30;
constexpr int kUserLogWidth = 20;

// The content starts as zeros, so callers set only the bytes that differ. Counter files use the
// same byte storage under another kind.
ContactFile transparent(uint16_t directory, uint16_t id, size_t size, uint8_t kind = kFileKindTransparent) {
    ContactFile f;
    f.directory = directory;
    f.id = id;
    f.kind = kind;
    f.bytes.assign(size, 0);
    return f;
}

// All records exist from the start, filled with zeros. Code that adds one drops the last and
// inserts at the front, which keeps the count fixed. The width has to fit in recordLength's single
// byte.
ContactFile recordFile(uint16_t directory, uint16_t id, int width, int count) {
    ContactFile f;
    f.directory = directory;
    f.id = id;
    f.kind = kFileKindRecords;
    f.recordLength = uint8_t(width);
    f.records.assign(size_t(count), std::vector<uint8_t>(size_t(width), 0));
    return f;
}

// Writes the high byte first, filling from the end; bits above the given width are dropped. 50000
// in 4 bytes becomes 00 00 C3 50.
void putBe(uint8_t *p, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}

// Writes the low byte first: 9500 in 2 bytes becomes 1C 25.
void putLe(uint8_t *p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i, v >>= 8) p[i] = uint8_t(v);
}

// The first four bytes of a key serve as the starting value of a check word.
Certificate4 seedOf(const Key16 &key) {
    return {key[0], key[1], key[2], key[3]};
}

std::vector<uint8_t> atrFor(ContactCardKind kind) {
    // Direct convention, T=0, four historical bytes naming the card.
    std::vector<uint8_t> atr = {0x3B, 0x04, 'V', 'M', 'X', 0};
    // The low half of the second byte, 0x04, announces four historical bytes, so it has to change
    // if letters are added or removed.
    atr[5] = kind == ContactCardKind::Sam ? 'S' : kind == ContactCardKind::User ? 'U' : 'M';
    return atr;
}

// The SAM's file map with consistent check words.
ContactCard samMap(ContactCardKind kind, const SchemeKeys &keys, const SamMapOptions &o) {
    ContactCard card;
    card.kind = kind;
    card.serial = o.serial;
    card.atr = atrFor(kind);
    card.accessCode = keys.accessCode;
    card.answers61xx = o.answers61xx;

    ContactFile identification = transparent(kMasterFile, 0x3F01, 12);
    putBe(identification.bytes.data(), o.samId, 2);
    // Low byte first, unlike the SAM number just above. The same wide flag selects 32-byte instead
    // of 24-byte log records below.
    putLe(identification.bytes.data() + 4, o.wide ? 5 : 2, 2);
    std::copy_n(o.serial.begin() + 4, 4, identification.bytes.begin() + 8);
    ContactFile parameters = transparent(kMasterFile, 0x3F02, 12);
    // Load limits of the terminal: most per load and most per day, in centavos.
    putBe(parameters.bytes.data(), 50000, 4);
    putBe(parameters.bytes.data() + 4, 200000, 4);
    ContactFile application = transparent(kApplicationDirectory, 0xA001, 20);
    for (int i = 0; i < 16; ++i) application.bytes[size_t(i)] = uint8_t(0x10 + i);

    // Holds the 12 identification bytes and the first 8 parameter bytes. The last 4 parameter
    // bytes are left out because the check word itself goes there.
    uint8_t covered[20];
    std::copy_n(identification.bytes.begin(), 12, covered);
    std::copy_n(parameters.bytes.begin(), 8, covered + 12);
    Certificate4 check1 = xorFold(covered, 20, seedOf(keys.masterKeys[1]));
    Certificate4 check2 = xorFold(application.bytes.data(), 16, seedOf(keys.masterKeys[2]));
    // Spoiled after the calculation, so the covered data stays intact and the stored word is wrong
    // by one bit.
    if (o.badCheck == 1) check1[0] ^= 0x01;
    if (o.badCheck == 2) check2[3] ^= 0x80;
    std::copy(check1.begin(), check1.end(), parameters.bytes.begin() + 8);
    std::copy(check2.begin(), check2.end(), application.bytes.begin() + 16);

    ContactFile limits = transparent(kApplicationDirectory, 0xA002, 8);
    // Bytes 0-2 are not counters: the SAM's log settings, kept by every reset.
    limits.bytes[0] = 0x01;
    limits.bytes[1] = 0x19;  // 25 entries a block
    limits.bytes[2] = 0x00;

    // The list takes copies, so the check words must be in the files by now; later changes to
    // these locals would not reach the card.
    card.files = {identification,
                  parameters,
                  recordFile(kMasterFile, 0x3F03, o.wide ? 32 : 24, kSamLogRecords),
                  transparent(kMasterFile, 0x3F04, 8, kFileKindCounter),
                  application,
                  limits};
    return card;
}

ContactKey keyOf(uint16_t directory, uint8_t reference, const Key16 &key) {
    ContactKey k;
    k.directory = directory;
    k.reference = reference;
    k.key = key;
    return k;
}

}  // namespace

// Expects 96 digits: three keys of 16 bytes, two digits a byte. A wrong length leaves keys
// untouched, but a bad digit can leave them partly filled.
bool parseMasterKeys(const std::string &hex, std::array<Key16, 3> &keys) {
    if (hex.size() != 96) return false;
    auto nibble = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < 48; ++i) {
        const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        // The byte index selects both key and position: i = 17 reads digits 34 and 35 into
        // keys[1][1].
        keys[i / 16][i % 16] = uint8_t(hi << 4 | lo);
    }
    return true;
}

SchemeKeys builtInSchemeKeys() {
    SchemeKeys keys;
    keys.accessCode = kBuiltInBenefitAccessCode;
    parseMasterKeys(kBuiltInBenefitMasterKeys, keys.masterKeys);
    return keys;
}

// Each of the six keys is made from master key 0 and its own reference. Master keys 1 and 2 only
// seed the check words in samMap.
ContactCard issueSam(const SchemeKeys &keys, const SamMapOptions &options) {
    ContactCard card = samMap(ContactCardKind::Sam, keys, options);
    for (uint8_t reference : {kDeriveHolderKey, kDeriveLogKey, kDeriveBalanceKey, kCertifyHolder,
                              kCertifyBalance, kCertifyBenefit})
        card.keys.push_back(keyOf(kMasterFile, reference, issuerSamKey(keys.masterKeys[0], reference)));
    return card;
}

// Assigns out only on success, so a refused debit leaves the caller's card as it was. error may be
// null.
bool issueUserCard(const SchemeKeys &keys, const UserCardOptions &o, ContactCard &out, std::string *error) {
    auto samKey = [&](uint8_t reference) { return issuerSamKey(keys.masterKeys[0], reference); };
    auto certify = [&](uint8_t code, const uint8_t *covered) {
        Certificate4 c =
            computeCertificate(samKey(code), o.serial, covered, size_t(certificateCoveredLength(code)));
        // Keyed on the certificate's code, so a spoiled balance certificate is spoiled again each
        // time a debit renews it.
        if (o.badCertificate == code) c[1] ^= 0x5A;
        return c;
    };

    ContactCard card;
    card.kind = ContactCardKind::User;
    card.serial = o.serial;
    card.atr = atrFor(card.kind);
    card.answers61xx = o.answers61xx;
    card.behaviour = o.behaviour;
    // Two steps: the issuer's key for the purpose first, then that key combined with the card's
    // serial.
    const Key16 holderKey = deriveContactCardKey(samKey(kDeriveHolderKey), o.serial);
    const Key16 logKey = deriveContactCardKey(samKey(kDeriveLogKey), o.serial);
    const Key16 balanceKey = deriveContactCardKey(samKey(kDeriveBalanceKey), o.serial);
    // The balance key is stored under two references, 0x8F and 0x8D, and both entries must stay
    // the same.
    card.keys = {keyOf(kMasterFile, 0x84, holderKey), keyOf(kMasterFile, 0x83, logKey),
                 keyOf(kApplicationDirectory, 0x8F, balanceKey),
                 keyOf(kApplicationDirectory, 0x8D, balanceKey)};

    ContactFile holder = transparent(kMasterFile, 0x3F01, 12);
    putBe(holder.bytes.data(), o.cardNumber, 4);
    putBe(holder.bytes.data() + 4, o.holderValue, 2);
    ContactFile holderCheck = transparent(kMasterFile, 0x3F02, 12);
    // Computed from the holder file but stored in bytes 8 to 11 of the next one, so the card
    // number and holder value have to be written first.
    const Certificate4 holderCertificate = certify(kCertifyHolder, holder.bytes.data());
    std::copy(holderCertificate.begin(), holderCertificate.end(), holderCheck.bytes.begin() + 8);

    ContactFile benefit = transparent(kApplicationDirectory, 0xA001, 40);
    putBe(benefit.bytes.data(), o.cardNumber, 4);
    putBe(benefit.bytes.data() + 20, o.operationCode, 2);
    benefit.bytes[34] = o.inactive ? 0 : 1;
    const Certificate4 benefitCertificate = certify(kCertifyBenefit, benefit.bytes.data());
    std::copy(benefitCertificate.begin(), benefitCertificate.end(), benefit.bytes.begin() + 36);

    ContactFile log = recordFile(kMasterFile, 0x3F03, kUserLogWidth, kUserLogRecords);
    ContactFile balanceFile = transparent(kApplicationDirectory, 0xA004, 8, kFileKindCounter);
    ContactFile certificate = transparent(kApplicationDirectory, 0xA003, 8);

    uint32_t balance = o.balance;
    uint16_t sequence = o.debitSequence;
    // The certificate over the balance and A003 bytes 0-3 as they stand.
    auto certifyBalance = [&] {
        // Uses balance and the certificate file's bytes as they are at the time of the call, so
        // both must be updated beforehand.
        uint8_t covered[8];
        putBe(covered, balance, 4);
        std::copy_n(certificate.bytes.begin(), 4, covered + 4);
        const Certificate4 c = certify(kCertifyBalance, covered);
        std::copy(c.begin(), c.end(), certificate.bytes.begin() + 4);
    };
    putBe(certificate.bytes.data(), o.reference, 2);
    putBe(certificate.bytes.data() + 2, sequence, 2);
    certifyBalance();

    for (const Debit &d : o.debits) {
        // The upper limit comes from the log record, which stores the amount in three bytes.
        if (d.amount == 0 || d.amount >= (1u << 24)) {
            if (error) *error = "a debit is 1 to 16777215 centavos";
            return false;
        }
        // Without this check the unsigned subtraction below would wrap. A BadCounter debit is
        // exempt because it never lowers the balance.
        if (d.form != DebitForm::BadCounter && d.amount > balance) {
            if (error) *error = "a debit of " + std::to_string(d.amount) + " is more than the balance";
            return false;
        }
        std::vector<uint8_t> record(kUserLogWidth, 0);
        putBe(record.data(), o.operationCode, 2);
        putLe(record.data() + 2, 9500, 2);  // the day number, low byte first
        // A normal record carries the sequence from before the debit; BadCounter writes one more,
        // so the record disagrees with the card's own counter.
        putBe(record.data() + 10, d.form == DebitForm::BadCounter ? uint16_t(sequence + 1) : sequence, 2);
        putBe(record.data() + 12, d.amount, 3);
        record[15] = 3;
        // Newest first: the oldest record falls off the end and the file keeps its 30 records.
        log.records.pop_back();
        log.records.insert(log.records.begin(), record);
        if (d.form == DebitForm::BadCounter) continue;
        balance -= d.amount;
        sequence = uint16_t(sequence + 1);
        putBe(certificate.bytes.data() + 2, sequence, 2);
        // With balance 1000 and sequence 5, a debit of 300 logs sequence 5 and leaves 700 and 6. A
        // Certified debit gets a certificate over 700 and 6; otherwise the one over 1000 and 5
        // stays and no longer matches.
        if (d.form == DebitForm::Certified) certifyBalance();
    }
    putBe(balanceFile.bytes.data(), balance, 4);

    card.files = {holder,      holderCheck, log, benefit, transparent(kApplicationDirectory, 0xA002, 16),
                  balanceFile, certificate};
    out = std::move(card);
    return true;
}

// Gives each record a predictable amount, so a total can be worked out from the count: records 1
// to 3 hold 105, 110 and 115.
uint32_t masterRecordAmount(int n) {
    return uint32_t(100 + 5 * n);
}

bool issueMasterCard(const SchemeKeys &keys, const MasterCardOptions &o, ContactCard &out,
                     std::string *error) {
    // The count is stored in two bytes of the limits file, hence the upper limit.
    if (o.records < 0 || o.records > 0xFFFF) {
        if (error) *error = "a master card holds 0 to 65535 log records";
        return false;
    }
    ContactCard card = samMap(ContactCardKind::Master, keys, o.map);
    ContactFile &log = *card.file(kMasterFile, 0x3F03);
    const int width = o.map.wide ? 32 : 24;
    uint32_t total = 0;
    for (int n = 1; n <= o.records; ++n) {
        std::vector<uint8_t> record(size_t(width), 0);
        putBe(record.data(), 0x0201, 2);                  // operation code
        putLe(record.data() + 2, uint32_t(9000 + n), 2);  // day number
        putBe(record.data() + 4, o.map.samId, 2);
        putBe(record.data() + 6, 0x00010000u + uint32_t(n), 4);  // card number
        putBe(record.data() + 10, uint32_t(n), 2);               // sequence
        putBe(record.data() + 14, masterRecordAmount(n), 3);
        record[17] = 7;
        record[19] = 1;
        if (o.map.wide) putBe(record.data() + 20, 0xA0000000u + uint32_t(n), 4);
        // Covers the first 20 bytes, without a key seed. In a wide record the word goes to bytes
        // 28 to 31, and the number at byte 20 is not covered.
        Certificate4 check = xorFold(record.data(), 20);
        std::copy(check.begin(), check.end(), record.begin() + (o.map.wide ? 28 : 20));
        // Counts every record, including those pushed out of the log. With 300 records the log
        // keeps numbers 300 down to 47, while the total still covers all 300.
        total += masterRecordAmount(n);
        log.records.pop_back();
        log.records.insert(log.records.begin(), record);
    }
    // Counts from 1 at the newest record; zero or a number beyond the log spoils nothing.
    if (o.badRecord > 0 && o.badRecord <= int(log.records.size()))
        log.records[size_t(o.badRecord - 1)][o.map.wide ? 28 : 20] ^= 0xFF;
    ContactFile &limits = *card.file(kApplicationDirectory, 0xA002);
    // Starts at byte 3 to keep the log settings from samMap. Three records total 330 centavos, so
    // bytes 3 to 7 become 03 00 4A 01 00.
    putLe(limits.bytes.data() + 3, uint32_t(o.records), 2);
    putLe(limits.bytes.data() + 5, total & 0xFFFFFF, 3);
    out = std::move(card);
    return true;
}

}  // namespace vmx::emu
