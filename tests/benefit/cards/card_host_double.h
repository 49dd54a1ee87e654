// What the card layer handed to the host's load request.
#pragma once

#include <cstdint>
#include <vector>

namespace cards {
struct HostLoadRequest {
    int calls = 0;
    uint32_t cardNumber = 0;
    uint16_t holderValue = 0;
    uint32_t balance = 0;
    std::vector<uint8_t> serial;
    uint16_t reference = 0;
};
HostLoadRequest &hostLoadRequest();
}  // namespace cards
