// What the benefit-card tests share: the scheme's algorithms written again
// from their description, on Nettle directly (not the emulator's code), and
// a small APDU driver for the card model.
#pragma once

#include "benefit/benefit_issuer.h"
#include "benefit/contact_card.h"

#include <gtest/gtest.h>
#include <nettle/des.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vmx::emu::test::benefit {

using Bytes = std::vector<uint8_t>;

// Computes the keys, certificates and cryptograms that tests hold against the emulator's answers.
// Keys flow one way: masterKey feeds samKey, which feeds cardKey and certificate, while the CBC
// helpers run on des3Block. CardUnderTest hands APDUs straight to answerApdu and keeps card and
// session between calls, so an earlier select or authentication still counts later. The cards from
// userCard and sam are issued from builtInSchemeKeys, the same keys masterKey reads, which is why
// both sides can agree.
inline Bytes cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

template <size_t N> Bytes bytesOf(const std::array<uint8_t, N> &a) {
    return Bytes(a.begin(), a.end());
}

// Two-key triple DES, one block.
inline Bytes des3Block(const Bytes &key16, const Bytes &in, bool encrypt) {
    uint8_t key24[24];
    std::memcpy(key24, key16.data(), 16);
    // Nettle wants three 8-byte keys. Repeating the first half as the third gives K1 K2 K1, so
    // key16 must hold 16 bytes.
    std::memcpy(key24 + 16, key16.data(), 8);
    des3_ctx ctx;
    des3_set_key(&ctx, key24);
    Bytes out(8);
    if (encrypt)
        des3_encrypt(&ctx, 8, out.data(), in.data());
    else
        des3_decrypt(&ctx, 8, out.data(), in.data());
    return out;
}

// The chain starts from a zero block and nothing is padded, so the length must be a multiple of 8;
// certificate pads before calling. Empty input gives empty output.
inline Bytes cbcEncrypt(const Bytes &key, const Bytes &plain) {
    Bytes out, chain(8, 0);
    for (size_t at = 0; at < plain.size(); at += 8) {
        Bytes block(plain.begin() + long(at), plain.begin() + long(at) + 8);
        for (int i = 0; i < 8; ++i) block[size_t(i)] ^= chain[size_t(i)];
        chain = des3Block(key, block, true);
        out = cat(out, chain);
    }
    return out;
}

inline Bytes cbcDecrypt(const Bytes &key, const Bytes &cipher) {
    Bytes out, chain(8, 0);
    for (size_t at = 0; at < cipher.size(); at += 8) {
        Bytes block(cipher.begin() + long(at), cipher.begin() + long(at) + 8);
        Bytes plain = des3Block(key, block, false);
        for (int i = 0; i < 8; ++i) plain[size_t(i)] ^= chain[size_t(i)];
        // The next block is unmasked with this ciphertext block, not with the plaintext just
        // recovered.
        chain = block;
        out = cat(out, plain);
    }
    return out;
}

inline Bytes masterKey(int index) {
    const SchemeKeys keys = builtInSchemeKeys();
    return bytesOf(keys.masterKeys[size_t(index)]);
}

// The issuer's SAM key of a reference: E_MK0(r x 8) || E_MK0(~r x 8).
inline Bytes samKey(uint8_t reference) {
    // For reference 0x84 the halves encrypt eight bytes of 0x84 and eight of 0x7B. The cast is
    // needed because ~ works on int and would give 0xFFFFFF7B.
    return cat(des3Block(masterKey(0), Bytes(8, reference), true),
               des3Block(masterKey(0), Bytes(8, uint8_t(~reference)), true));
}

// The card key the SAM derives for a serial.
inline Bytes cardKey(uint8_t reference, const Bytes &serial) {
    // The second key half comes from the complemented serial: a leading 0x55 becomes 0xAA. Both
    // halves together form a 16-byte key for des3Block.
    Bytes inverted = serial;
    for (uint8_t &b : inverted) b ^= 0xFF;
    return cat(des3Block(samKey(reference), serial, true), des3Block(samKey(reference), inverted, true));
}

// First 4 bytes of the CBC-MAC over serial || covered, zero-padded.
inline Bytes certificate(uint8_t code, const Bytes &serial, Bytes covered) {
    // With an 8-byte serial and 36 covered bytes the message is 44 long and gets 4 zeros; one that
    // already fills its blocks gets none.
    Bytes message = cat(serial, covered);
    while (message.size() % 8) message.push_back(0);
    const Bytes cipher = cbcEncrypt(samKey(code), message);
    // Only the last cipher block depends on the whole message; its first half is the certificate.
    return Bytes(cipher.end() - 8, cipher.end() - 4);
}

// The SAM check word: first 4 bytes of master key `which`, each 4-byte
// group XORed in.
inline Bytes samCheckWord(int which, const Bytes &covered) {
    const Bytes key = masterKey(which);
    Bytes acc(key.begin(), key.begin() + 4);
    // Covered bytes 0, 4, 8 and so on fold into the first byte of the word. An incomplete last
    // group changes only the leading bytes.
    for (size_t i = 0; i < covered.size(); ++i) acc[i % 4] ^= covered[i];
    return acc;
}

// The status word is the last two bytes, high byte first. An answer too short to hold one gives 0,
// which fails a comparison with 0x9000.
inline uint16_t swOf(const Bytes &answer) {
    return answer.size() < 2 ? 0 : uint16_t(answer[answer.size() - 2] << 8 | answer.back());
}
inline Bytes dataOf(const Bytes &answer) {
    return answer.size() < 2 ? Bytes{} : Bytes(answer.begin(), answer.end() - 2);
}

inline const Bytes kAccessCode = {'2', '7', '1', '8', '2', '8', '1', '8'};
// Fixed rather than random, so that cryptograms repeat from run to run.
inline const Bytes kTerminalRandom = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// A card in the hand of a test: APDUs go to the card model.
struct CardUnderTest {
    ContactCard card;
    ContactSession session;
    bool lastWritten = false;

    Bytes send(const Bytes &apdu) {
        Bytes answer;
        answerApdu(card, session, apdu.data(), int(apdu.size()), answer, lastWritten);
        return answer;
    }
    uint16_t sw(const Bytes &apdu) {
        return swOf(send(apdu));
    }
    uint16_t select(uint16_t id) {
        return sw({0x00, 0xA4, 0x00, 0x0C, 0x02, uint8_t(id >> 8), uint8_t(id)});
    }
    Bytes challenge() {
        return dataOf(send({0x00, 0x84, 0x00, 0x00, 0x08}));
    }
    uint16_t verify(uint8_t p2, const Bytes &code = kAccessCode) {
        return sw(cat({0x00, 0x20, 0x20, p2, 0x08}, code));
    }
    // Full mutual authentication as the terminal runs it; the card's answer.
    Bytes authenticate(uint8_t reference, const Bytes &key, const Bytes &random = kTerminalRandom) {
        // Each call asks for a new challenge. The answer comes back unchecked with its status
        // word, so a test can also pass a wrong key and look at the refusal.
        const Bytes rc = challenge();
        const Bytes cryptogram = cbcEncrypt(key, cat(cat(random, rc), bytesOf(card.serial)));
        return send(cat({0x80, 0x8A, 0x45, reference, 0x18}, cryptogram));
    }
    // In a short ISO 7816 APDU a length byte of 0 asks for up to 256 bytes, which makes it the
    // default for reading a whole file.
    Bytes readBinary(uint8_t length = 0) {
        return send({0x00, 0xB0, 0x00, 0x00, length});
    }
    Bytes readRecord(uint8_t n, uint8_t length = 0) {
        return send({0x00, 0xB2, n, 0x04, length});
    }
    Bytes compute(uint8_t reference, const Bytes &input) {
        // The length field is a single byte, so the input can be at most 255 bytes.
        return send(cat({0x80, 0xF8, 0x00, reference, uint8_t(input.size())}, input));
    }
};

// The first three bytes read USR and SAM in ASCII, which tells the two serials apart in a trace.
inline const Serial8 kUserSerial = {0x55, 0x53, 0x52, 0x00, 0x00, 0x01, 0x23, 0x45};
inline const Serial8 kSamSerial = {0x53, 0x41, 0x4D, 0x00, 0x00, 0x00, 0x00, 0x01};

inline ContactCard userCard(UserCardOptions options = {}) {
    // Overwrites any serial the caller set, so expected keys can be computed from kUserSerial.
    options.serial = kUserSerial;
    ContactCard card;
    std::string error;
    EXPECT_TRUE(issueUserCard(builtInSchemeKeys(), options, card, &error)) << error;
    return card;
}

inline ContactCard sam(bool wide = false) {
    SamMapOptions options;
    options.serial = kSamSerial;
    options.wide = wide;
    return issueSam(builtInSchemeKeys(), options);
}

inline Bytes fileBytes(const ContactCard &card, uint16_t directory, uint16_t id) {
    const ContactFile *f = card.file(directory, id);
    // A missing file fails the test but still returns an empty vector, so the caller's comparison
    // can run.
    EXPECT_NE(f, nullptr) << std::hex << id;
    return f ? f->bytes : Bytes{};
}

}  // namespace vmx::emu::test::benefit
