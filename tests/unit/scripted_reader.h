// A scripted stand-in for the reader board on the master side of the test's
// line: it answers each request by command from a 64-block card image, hands
// out keys that name their own index and mode, and records what it was
// asked, so tests can look at the exchanges and at the blocks written.
#pragma once

#include "test_support.h"

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace unit {

using Block = std::array<uint8_t, 16>;

struct Authentication {
    int sector = 0;
    int keySelector = 0;  // 0 reading, 1 writing
    std::array<uint8_t, 6> key{};
};

struct ModuleRequest {
    char letter = 0;
    std::vector<uint8_t> data;  // between the letter and the checksum
};

class ScriptedReader {
public:
    explicit ScriptedReader(int masterFd) : master_(masterFd) {}
    ~ScriptedReader()
    {
        stop();
    }

    void start()
    {
        thread_ = std::thread([this] { serve(); });
    }
    void stop()
    {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }

    // The key the module derives: it names its index and mode.
    static std::array<uint8_t, 6> keyFor(uint8_t index, uint8_t mode)
    {
        return {index, mode, 0xC0, 0xDE, index, mode};
    }

    // Set before start, read after the library call has returned.
    std::array<Block, 64> card{};
    uint32_t serial = 0x1A2B3C4D;
    bool cardPresent = true;
    char refusedLetter = 0;                   // the module answers 0x15 to this check
    bool writeKeyFails = false;               // 'G' for a write key gets status 0x8A
    std::map<int, uint8_t> failingWrites;     // block -> status of its write
    std::map<int, uint8_t> failingWriteAuth;  // sector -> status of its write authentication
    std::map<int, uint8_t> failingReads;      // block -> status of its read

    Block block(int number) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return card[number];
    }
    std::vector<uint8_t> commands() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_;
    }
    std::vector<int> writtenBlocks() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return written_;
    }
    std::vector<ModuleRequest> moduleRequests() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return module_;
    }
    // Each authentication with the key loaded for it.
    std::vector<Authentication> authentications() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return authentications_;
    }

private:
    std::vector<uint8_t> answer(uint8_t command, const std::vector<uint8_t> &data, uint8_t *status)
    {
        *status = 0;
        switch (command) {
        case 11:
            if (!cardPresent) *status = 0x81;
            return {0x04, 0x00};
        case 12:
            if (!cardPresent) {
                *status = 0x81;
                return {};
            }
            return {static_cast<uint8_t>(serial), static_cast<uint8_t>(serial >> 8),
                    static_cast<uint8_t>(serial >> 16), static_cast<uint8_t>(serial >> 24)};
        case 13:
            return {0x08};
        case 14:
            std::copy_n(data.begin(), 6, loadedKey_.begin());
            return {};
        case 15: {
            authentications_.push_back({data[4], data[5], loadedKey_});
            auto failing = failingWriteAuth.find(data[4]);
            if (data[5] == 1 && failing != failingWriteAuth.end()) *status = failing->second;
            return {};
        }
        case 16: {
            auto failing = failingReads.find(data[0]);
            if (failing != failingReads.end()) {
                *status = failing->second;
                return {};
            }
            return std::vector<uint8_t>(card[data[0]].begin(), card[data[0]].end());
        }
        case 17: {
            written_.push_back(data[0]);
            auto failing = failingWrites.find(data[0]);
            if (failing != failingWrites.end()) {
                *status = failing->second;
                return {};
            }
            std::copy_n(data.begin() + 1, 16, card[data[0]].begin());
            return {};
        }
        case 5: {
            // slot, time-out (2), then the message: L, letter, data, checksum
            ModuleRequest request;
            request.letter = static_cast<char>(data[4]);
            request.data.assign(data.begin() + 5, data.end() - 1);
            module_.push_back(request);
            std::vector<uint8_t> payload;
            if (request.letter == 'N') {
                payload = {0x55, 0x44, 0x33, 0x22};
            } else if (request.letter == 'G') {
                if (writeKeyFails && request.data[2] == 2) {
                    *status = 0x8A;
                    return {};
                }
                auto key = keyFor(request.data[0], request.data[2]);
                payload.assign(key.begin(), key.end());
            } else {
                payload = {static_cast<uint8_t>(request.letter == refusedLetter ? 0x15 : 0x06)};
            }
            return moduleAnswer(request.letter, payload);
        }
        default:
            return {};
        }
    }

    void serve()
    {
        std::vector<uint8_t> pending;
        while (running_) {
            pollfd waiting{master_, POLLIN, 0};
            if (poll(&waiting, 1, 10) <= 0 || (waiting.revents & POLLIN) == 0) continue;
            uint8_t chunk[512];
            ssize_t n = ::read(master_, chunk, sizeof chunk);
            if (n <= 0) continue;
            pending.insert(pending.end(), chunk, chunk + n);
            while (pending.size() >= 5) {
                size_t total = static_cast<size_t>(pending[1] | (pending[2] << 8)) + 3;
                if (pending.size() < total) break;
                uint8_t command = pending[3];
                std::vector<uint8_t> data(pending.begin() + 4, pending.begin() + total - 1);
                pending.erase(pending.begin(), pending.begin() + total);
                uint8_t status = 0;
                std::vector<uint8_t> reply;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    commands_.push_back(command);
                    reply = responseFrame(0, answer(command, data, &status));
                }
                reply[4] = status;
                std::vector<uint8_t> covered(reply.begin() + 1, reply.end() - 1);
                reply.back() = referenceCrc8(covered);
                ssize_t ignored = ::write(master_, reply.data(), reply.size());
                (void)ignored;
            }
        }
    }

    int master_;
    std::atomic<bool> running_{true};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::array<uint8_t, 6> loadedKey_{};
    std::vector<uint8_t> commands_;
    std::vector<int> written_;
    std::vector<ModuleRequest> module_;
    std::vector<Authentication> authentications_;
};

}  // namespace unit
