// A small SAM and benefit card behind the reader double, for the card operations' tests.

#include "fake_cards.h"

#include <algorithm>

namespace cards {

namespace {

// Plays both cards: sam() hands out keys and certificates, and user() keeps a file map, a log and
// a balance that the APDUs change. Both rest on the same keyFor and certificate functions, which
// is why the two sides agree. A SELECT sets the file that later reads and writes use, so it has to
// come first. personalise() lays down a consistent card, and certifyBalance() renews its balance
// certificate.
Bytes encryptBlock(const Bytes &key, const uint8_t *in)
{
    Bytes out(8, 0);
    desEncryptBlock(1, 0, key.data(), in, out.data());
    return out;
}

Bytes decryptBlock(const Bytes &key, const uint8_t *in)
{
    Bytes out(8, 0);
    desDecryptBlock(1, 0, key.data(), in, out.data());
    return out;
}

uint16_t idOf(const Bytes &apdu)
{
    return static_cast<uint16_t>(apdu[5] << 8 | apdu[6]);
}

// Writes the lowest count bytes, high byte first: 7 in two bytes gives 00 07.
void putBig(uint8_t *at, int count, uint32_t value)
{
    for (int i = count - 1; i >= 0; --i, value >>= 8) at[i] = static_cast<uint8_t>(value);
}

}  // namespace

ReaderAnswer FakeCards::sam(const Bytes &apdu)
{
    if (apdu[1] == 0xF6) return {0, ok({0x5A, 0x5A, 1, 2, 3, 4, 5, 6})};
    if (apdu[1] == 0xF8) {
        uint8_t code = apdu[3];
        if (code == 0x84 || code == 0x86 || code == 0x8F) return {0, ok(keyFor(code))};
        // As the scheme's SAM: 0x81 covers the holder record only, which no
        // load rewrites.
        size_t covered = code == 0x81 ? std::min<size_t>(apdu[4], 12) : apdu[4];
        return {0, ok(certificate(code, &apdu[5], covered))};
    }
    return {0, ok()};
}

ReaderAnswer FakeCards::user(const Bytes &apdu)
{
    uint8_t ins = apdu[1];
    if (ins == refuseIns) return {0, sw(0x69, 0x82)};
    switch (ins) {
    case 0xA4:
        selected = idOf(apdu);
        return {0, ok()};
    case 0x20:
        return {0, ok()};
    case 0xF6:
        return {0, ok(serial)};
    case 0x84:
        return {0, ok(challenge)};
    case 0x8A: {
        Bytes key = keyFor(derivationFor(apdu[3]));
        const uint8_t *c = &apdu[5];
        Bytes rt = decryptBlock(key, c);
        Bytes rc = decryptBlock(key, c + 8);
        // The 24 bytes are chained with a zero start: each later block is deciphered and then
        // XORed with the cipher block before it.
        for (int i = 0; i < 8; ++i) rc[i] ^= c[i];
        Bytes sn = decryptBlock(key, c + 16);
        for (int i = 0; i < 8; ++i) sn[i] ^= c[8 + i];
        // The reflected and replayed answers are returned before the check, so they go out
        // whatever the terminal sent.
        if (reflect) return {0, ok(Bytes(c, c + 16))};
        if (!replayAnswer.empty()) return {0, ok(replayAnswer)};
        if (rc != challenge || sn != serial) return {0, sw(0x69, 0x82)};
        const Bytes &first = swapPlaintexts ? rt : rc;
        const Bytes &second = swapPlaintexts ? rc : rt;
        Bytes a0 = encryptBlock(key, first.data());
        Bytes mixed(8);
        // The answer is chained the same way, with its second block mixed with the first cipher
        // block.
        for (int i = 0; i < 8; ++i) mixed[i] = second[i] ^ a0[i];
        Bytes a1 = encryptBlock(key, mixed.data());
        lastAnswer = a0;
        lastAnswer.insert(lastAnswer.end(), a1.begin(), a1.end());
        return {0, ok(lastAnswer)};
    }
    case 0xB0:
        // Tested with count because files[selected] would create an empty file.
        if (!files.count(selected)) return {0, sw(0x6A, 0x82)};
        return {0, ok(files[selected])};
    case 0xB2: {
        size_t n = apdu[2];
        // These two files answer with the live balance, whatever record number is asked.
        if (selected == 0xA004 || selected == 0x3F04) {
            Bytes counter(8, 0);
            putBig(counter.data(), 4, balance);
            return {0, ok(counter)};
        }
        if (n == 0 || n > log.size()) return {0, sw(0x6A, 0x83)};
        // The length asked must match the record exactly, so reading a 32-byte record as 24 gives
        // 67 00.
        if (log[n - 1].size() != apdu[4]) return {0, sw(0x67, 0x00)};
        return {0, ok(log[n - 1])};
    }
    case 0xD6:
        // Replaces the whole file with the data sent and ignores any offset.
        files[selected] = Bytes(apdu.begin() + 5, apdu.begin() + 5 + apdu[4]);
        return {0, ok()};
    case 0xDC:
        log.insert(log.begin(), Bytes(apdu.begin() + 5, apdu.begin() + 5 + apdu[4]));
        if (log.size() > 30) log.pop_back();
        return {0, ok()};
    case 0x32: {
        uint32_t amount = static_cast<uint32_t>(apdu[7] << 24 | apdu[8] << 16 | apdu[9] << 8 | apdu[10]);
        balance += amount;
        // Returns the new balance behind C1 04: 1500 + 2500 gives 00 00 0F A0.
        Bytes answer{0xC1, 0x04, 0, 0, 0, 0};
        putBig(&answer[2], 4, balance);
        return {0, ok(answer)};
    }
    default:
        return {0, sw(0x6D, 0x00)};
    }
}

void FakeCards::certifyBalance(uint32_t forBalance)
{
    Bytes &cert = files[0xA003];
    // Covers the balance and then A003 bytes 0-3, so 1500 with reference 7 and sequence 5 is 00 00
    // 05 DC 00 07 00 05. Call it after changing either number.
    uint8_t covered[8];
    putBig(covered, 4, forBalance);
    std::copy_n(cert.begin(), 4, covered + 4);
    Bytes c = certificate(0x94, covered, 8);
    std::copy(c.begin(), c.end(), cert.begin() + 4);
}

void FakeCards::personalise(uint32_t startBalance, uint16_t reference)
{
    balance = startBalance;
    files[0x3F01] = {0x00, 0x01, 0x23, 0x45, 0x0A, 0x0B, 0, 0, 0, 0, 0, 0};
    Bytes benefit(40, 0);
    benefit[20] = 0x12;
    benefit[21] = 0x34;
    benefit[34] = 1;
    Bytes bc = certificate(0x97, benefit.data(), 36);
    std::copy(bc.begin(), bc.end(), benefit.begin() + 36);
    files[0xA001] = benefit;
    files[0xA003] = Bytes(8, 0);
    putBig(files[0xA003].data(), 2, reference);
    // Set before certifying, because the certificate covers the sequence too.
    files[0xA003][3] = 0x05;  // debit sequence 5
    certifyBalance(startBalance);
    Bytes covered = files[0x3F01];
    Bytes hc(12, 0);
    Bytes c = certificate(0x81, covered.data(), covered.size());
    std::copy(c.begin(), c.end(), hc.begin() + 8);
    files[0x3F02] = hc;
    Bytes load(20, 0);
    load[15] = 7;
    // The log starts with one load of kind 7 and no debit.
    log = {load};
    files[0xA002] = Bytes(16, 0);
}

}  // namespace cards
