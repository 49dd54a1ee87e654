// A PC-side client of the reader emulator for its tests: its own frame codec
// (CRC-8 worked out bit by bit from the polynomial, not from a table) over
// the pseudo-terminal, and the fixture that starts a reader with a card.
#pragma once

#include "card_model.h"
#include "card_record.h"
#include "reader_emulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace vmx::emu::test {

using Bytes = std::vector<uint8_t>;

// Dallas/Maxim CRC-8, reflected polynomial 0x8C, from 0xFF.
inline uint8_t crc8(const uint8_t *bytes, size_t count, uint8_t crc = 0xFF) {
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? uint8_t((crc >> 1) ^ 0x8C) : uint8_t(crc >> 1);
    }
    return crc;
}

// STX | L = n + 2 (LE) | command | data | CRC over L, command, data
inline Bytes requestFrame(uint8_t command, const Bytes &data) {
    Bytes f = {0x02, uint8_t(data.size() + 2), uint8_t((data.size() + 2) >> 8), command};
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(crc8(f.data() + 1, f.size() - 1));
    return f;
}

// STX | L = d + 3 (LE) | command | status | data | CRC over bytes 1..4 and data
inline Bytes responseFrame(uint8_t command, uint8_t status, const Bytes &data) {
    Bytes f = {0x02, uint8_t(data.size() + 3), uint8_t((data.size() + 3) >> 8), command, status};
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(crc8(f.data() + 1, f.size() - 1));
    return f;
}

// L | letter | data | XOR of the bytes before it
inline Bytes moduleMessage(char letter, const Bytes &data) {
    Bytes m = {uint8_t(data.size() + 2), uint8_t(letter)};
    m.insert(m.end(), data.begin(), data.end());
    uint8_t x = 0;
    for (uint8_t b : m) x ^= b;
    m.push_back(x);
    return m;
}

// Command 5 data: slot | time-out LE | message
inline Bytes moduleRequest(const Bytes &message, uint8_t slot = 0) {
    Bytes d = {slot, 0xE8, 0x03};
    d.insert(d.end(), message.begin(), message.end());
    return d;
}

inline Bytes le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

inline int32_t valueOfBlock(const Block &b) {
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

inline Bytes toBytes(const Block &b) {
    return Bytes(b.begin(), b.end());
}
inline Bytes toBytes(const CardKey &k) {
    return Bytes(k.begin(), k.end());
}

struct Response {
    bool valid = false;  // a whole frame with a matching CRC
    uint8_t command = 0;
    uint8_t status = 0;
    Bytes data;
    Bytes raw;
};

inline int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class Client {
public:
    explicit Client(const std::string &path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ >= 0) {
            termios t{};
            ::tcgetattr(fd_, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(fd_, TCSANOW, &t);
        }
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    bool isOpen() const {
        return fd_ >= 0;
    }

    bool send(const Bytes &bytes) {
        return ::write(fd_, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    }

    // Reads one byte within timeoutMs; false on time-out, hang-up or error.
    bool readByte(uint8_t &byte, int timeoutMs) {
        pollfd p = {fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        return ::read(fd_, &byte, 1) == 1;
    }

    // Everything that arrives until the line has been quiet for quietMs.
    Bytes readAll(int quietMs = 150) {
        Bytes out;
        uint8_t b;
        while (readByte(b, quietMs)) out.push_back(b);
        return out;
    }

    // True once the board's end is closed: a read reports hang-up or EOF.
    bool hungUp(int timeoutMs) {
        pollfd p = {fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        if (p.revents & (POLLHUP | POLLERR)) return true;
        uint8_t b;
        return ::read(fd_, &b, 1) <= 0;
    }

    // Reads a response frame: bytes before the STX skipped, then the header,
    // the data the header announces and the CRC.
    Response receive(int timeoutMs = 1000) {
        Response r;
        uint8_t b = 0;
        do {
            if (!readByte(b, timeoutMs)) return r;
        } while (b != 0x02);
        r.raw.push_back(b);
        for (int i = 0; i < 4; ++i) {
            if (!readByte(b, timeoutMs)) return r;
            r.raw.push_back(b);
        }
        const int length = int16_t(r.raw[1] | r.raw[2] << 8);
        r.command = r.raw[3];
        r.status = r.raw[4];
        for (int i = 0; i < length - 3; ++i) {
            if (!readByte(b, timeoutMs)) return r;
            r.raw.push_back(b);
            r.data.push_back(b);
        }
        if (!readByte(b, timeoutMs)) return r;
        r.raw.push_back(b);
        r.valid = crc8(r.raw.data() + 1, r.raw.size() - 2) == b;
        return r;
    }

    Response transact(uint8_t command, const Bytes &data = {}, int timeoutMs = 1000) {
        if (!send(requestFrame(command, data))) return {};
        return receive(timeoutMs);
    }

    // The module's answer to a message in slot 0 (the data of command 5).
    Response module(const Bytes &message) {
        return transact(5, moduleRequest(message));
    }

    // Request, anticollision and select; returns the status of the first
    // step that failed, and the serial on success.
    uint8_t detect(uint32_t &serial) {
        Response r = transact(11, {1});
        if (r.status != 0) return r.status;
        r = transact(12, {0, 0, 0, 0, 0});
        if (r.status != 0) return r.status;
        if (r.data.size() != 4) return 0xFF;
        serial = uint32_t(r.data[0]) | uint32_t(r.data[1]) << 8 | uint32_t(r.data[2]) << 16 |
                 uint32_t(r.data[3]) << 24;
        return transact(13, r.data).status;
    }

    uint8_t authenticate(uint32_t serial, int sector, int selector, const CardKey &key) {
        const Response loaded = transact(14, toBytes(key));
        if (loaded.status != 0) return loaded.status;
        Bytes d = le32(serial);
        d.push_back(uint8_t(sector));
        d.push_back(uint8_t(selector));
        return transact(15, d).status;
    }

    uint8_t writeBlock(int block, const Block &content) {
        Bytes d = {uint8_t(block)};
        d.insert(d.end(), content.begin(), content.end());
        return transact(17, d).status;
    }

private:
    int fd_ = -1;
};

inline constexpr uint32_t kSerial = 0x1A2B3C4D;

// The image the library hands out for a card, as hex text.
inline std::string cardImageHex(const CardMemory &c) {
    return card_model::imageHexOf(c);
}

// Key index of each sector 2..9 when read.
inline uint8_t readKeyIndex(int sector) {
    static const uint8_t index[] = {0, 1, 1, 2, 2, 2, 2, 3};
    return index[sector - 2];
}
inline CardKey readKey(int sector, uint32_t serial = kSerial) {
    return deriveCardKey(readKeyIndex(sector), 2, 1, serial);
}
inline CardKey writeKey(int sector, uint32_t serial = kSerial) {
    return deriveCardKey(readKeyIndex(sector), 2, 2, serial);
}

// A reader with the sample card in its field and a client on its line.
class ReaderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        startReader(ReaderOptions{});
    }

    void startReader(const ReaderOptions &options) {
        client_.reset();
        reader_.stop();
        std::string error;
        ASSERT_TRUE(reader_.start(options, &error)) << error;
        reader_.insertCard(makeSampleCard(kSerial, 1250, 300, 0, 0));
        client_ = std::make_unique<Client>(reader_.devicePath());
        ASSERT_TRUE(client_->isOpen());
    }

    Client &client() {
        return *client_;
    }

    // Detects the card and authenticates `sector` with the sample card's key.
    void openSector(int sector, int selector) {
        uint32_t serial = 0;
        ASSERT_EQ(client().detect(serial), 0);
        ASSERT_EQ(serial, kSerial);
        const CardKey key = selector == 0 ? readKey(sector) : writeKey(sector);
        ASSERT_EQ(client().authenticate(serial, sector, selector, key), 0);
    }

    Reader reader_;
    std::unique_ptr<Client> client_;
};

}  // namespace vmx::emu::test
