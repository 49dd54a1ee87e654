// Reading a transit card: finding it, its keys from the security module, its sectors checked.

#include "transit/card_read.h"
#include "transit/card_session.h"

#include "library/bytes.h"
#include "library/console.h"
#include "reader/commands.h"

namespace {

// State shared by the whole module, for one card at a time. readCardSectors fills data, the checks
// copy what the module accepted from it into image, and the keys stay in sectorKeys and answer
// until forgetCardKeys.
CardData data{};
CardImage image{};
std::array<std::array<uint8_t, kCardKeyLength>, 4> sectorKeys{};
ModuleAnswer answer;

constexpr int kDetectAttempts = 3;
constexpr uint8_t kReadKeySelector = 0;
// Matches no key index (0 to 3), so the first sector always loads its key.
constexpr uint8_t kNoKeyLoaded = 0xFF;

// Which of the four sector keys opens each sector for reading.
constexpr uint8_t kReadKeyIndex[] = {0, 1, 1, 2, 2, 2, 2, 3};  // sectors 2..9

// A module check: the answer's byte 2 must be the acknowledge byte.
uint8_t checkWithModule(uint8_t letter, const uint8_t *bytes, uint16_t count)
{
    // A failed exchange returns its own status; kCardCheckRefused means the module did answer, but
    // without accepting the data.
    uint8_t status = sendModuleMessage(letter, bytes, count, &answer);
    if (status != 0) {
        return status;
    }
    return moduleAccepted(answer) ? 0 : kCardCheckRefused;
}

}  // namespace

CardData &cardData()
{
    return data;
}

const CardImage &cardImage()
{
    return image;
}

uint8_t requestCardKey(uint8_t keyIndex, uint8_t mode, uint32_t serial, ModuleAnswer *keyAnswer)
{
    std::array<uint8_t, 11> request{};
    request[0] = keyIndex;
    request[1] = kKeyModeScheme;
    request[2] = mode;
    // Bytes 7 to 10 of the request stay zero.
    putU32(&request[3], serial);
    return requestModuleKey(request.data(), static_cast<uint16_t>(request.size()), keyAnswer);
}

uint8_t detectCard(uint32_t *serial)
{
    if (serial == nullptr) {
        return kCardNullSerial;
    }
    uint8_t status = 0;
    // Any failed step restarts from the request, since anticollision and selection build on it.
    // After three failures the last status is returned, and *serial is meaningful only when the
    // result is 0. On success the card is left selected, as authentication needs.
    for (int attempt = 0; attempt < kDetectAttempts; ++attempt) {
        status = cardRequest(1);
        if (status != 0) {
            continue;
        }
        *serial = 0;
        status = cardAnticollision(0, serial);
        if (status != 0) {
            continue;
        }
        status = cardSelect(*serial);
        if (status == 0) {
            return 0;
        }
    }
    return status;
}

uint8_t fetchCardKeys(uint32_t serial)
{
    uint8_t moduleSerial[4] = {};
    // If the module does not give its serial, no key is asked for.
    uint8_t status = readModuleSerial(moduleSerial);
    if (status != 0) {
        return status;
    }
    for (uint8_t keyIndex = 0; keyIndex < sectorKeys.size(); ++keyIndex) {
        status = requestCardKey(keyIndex, kKeyModeReadKey, serial, &answer);
        if (status != 0) {
            return status;
        }
        // Each key is copied out at once because the next request reuses answer.
        copyBytes(sectorKeys[keyIndex].data(), &answer.bytes[kModuleAnswerDataOffset], kCardKeyLength);
    }
    // Trying key 0 on sector 2 proves that the keys fit this card, not merely that the module
    // issued them. cardDispatch relies on this to tell a valid transit card, so the card must
    // already be selected.
    status = loadKey(sectorKeys[0].data());
    if (status != 0) {
        return status;
    }
    return authenticateSector(serial, kFirstReadSector, kReadKeySelector);
}

uint8_t readCardSectors(uint32_t serial)
{
    // Cleared first, so a read that stops half way leaves zeros after the failing block instead of
    // the previous card's bytes.
    data.fill(0);
    uint8_t loadedKey = kNoKeyLoaded;
    for (uint8_t sector = kFirstReadSector; sector <= kLastReadSector; ++sector) {
        uint8_t keyIndex = kReadKeyIndex[sector - kFirstReadSector];
        uint8_t status = 0;
        // The key is loaded only when the index changes: four loads serve the eight sectors.
        // Authentication is still needed for every sector.
        if (keyIndex != loadedKey) {
            status = loadKey(sectorKeys[keyIndex].data());
            if (status != 0) {
                return status;
            }
            loadedKey = keyIndex;
        }
        status = authenticateSector(serial, sector, kReadKeySelector);
        if (status != 0) {
            return status;
        }
        for (uint8_t blockInSector = 0; blockInSector < kBlocksReadPerSector; ++blockInSector) {
            // Sector 3, second block: 3 x 4 + 1 = 13, stored at offset 64. The sector's fourth
            // block, its keys, is not read.
            uint8_t block = static_cast<uint8_t>(sector * 4 + blockInSector);
            status = readBlock(block, cardBlock(data, block));
            if (status != 0) {
                return status;
            }
        }
    }
    return 0;
}

uint8_t checkIssueBlock()
{
    uint8_t status = checkWithModule('M', cardBlock(data, 8), kCardBlockSize);
    if (status == 0) {
        copyBytes(&image[kImageBlock8Offset], cardBlock(data, 8), kCardBlockSize);
    }
    return status;
}

uint8_t checkMainRecord()
{
    Sector3Record record{};
    packSector3(data, record);
    uint8_t status = checkWithModule('U', record.data(), kSector3RecordSize);
    if (status == 0) {
        copyBytes(&image[kImageSector3Offset], record.data(), kSector3RecordSize);
    }
    return status;
}

// 'S' data, 27 bytes: the purse block's first half, 11 zero bytes, its
// second half.
uint8_t checkPurse(uint8_t which)
{
    // Any value other than kCheckPurse2 selects purse 1. Nothing is copied to the image here;
    // copyPurseBlocks does that for both purses.
    const uint8_t *block = cardBlock(data, which == kCheckPurse2 ? 32 : 24);
    std::array<uint8_t, 27> request{};
    copyBytes(&request[0], block, 8);
    copyBytes(&request[19], block + 8, 8);
    return checkWithModule('S', request.data(), static_cast<uint16_t>(request.size()));
}

// 'V' data, 28 bytes, laid out as at image offset 74.
uint8_t checkRevalidationData()
{
    std::array<uint8_t, kBlocks9And36Size> request{};
    copyBytes(&request[0], cardBlock(data, 9), 8);
    copyBytes(&request[8], cardBlock(data, 36), 12);
    copyBytes(&request[20], cardBlock(data, 9) + 8, 8);
    uint8_t status = checkWithModule('V', request.data(), kBlocks9And36Size);
    if (status == 0) {
        copyBytes(&image[kImageBlocks9And36Offset], request.data(), kBlocks9And36Size);
    }
    return status;
}

void copyPurseBlocks()
{
    // The order fixes the image layout: offsets 102, 118, 134 and 150, ending exactly at the
    // image's 166 bytes. Nothing is checked here, so callers run it after the checks have passed.
    constexpr uint8_t kPurseBlocks[] = {20, 24, 28, 32};
    uint16_t offset = kImagePurseBlocksOffset;
    for (uint8_t block : kPurseBlocks) {
        copyBytes(&image[offset], cardBlock(data, block), kCardBlockSize);
        offset = static_cast<uint16_t>(offset + kCardBlockSize);
    }
}

namespace {

uint8_t areaRefused(const char *area, uint8_t status)
{
    showMessage("Erro na Leitura", area, 2000);
    return status;
}

}  // namespace

uint8_t checkCardAreas()
{
    uint8_t status = checkIssueBlock();
    if (status != 0) {
        return areaRefused("Cartao Emissao", status);
    }
    if ((status = checkMainRecord()) != 0) {
        return areaRefused("Cartao Last", status);
    }
    if ((status = checkPurse(kCheckPurse2)) != 0) {
        return areaRefused("Cartao Data", status);
    }
    if ((status = checkRevalidationData()) != 0) {
        return areaRefused("Cartao Reval", status);
    }
    copyPurseBlocks();
    return 0;
}

namespace {

uint8_t readCardImageSteps(uint32_t serial)
{
    image.fill(0);
    pingModule();
    uint8_t status = fetchCardKeys(serial);
    if (status != 0) {
        return status;
    }
    status = readCardSectors(serial);
    if (status != 0) {
        showMessage("Erro na Leitura", "Cartao Read", 2000);
        return status;
    }
    if ((status = checkIssueBlock()) != 0 || (status = checkMainRecord()) != 0 ||
        (status = checkPurse(kCheckPurse2)) != 0 || (status = checkRevalidationData()) != 0) {
        return status;
    }
    copyPurseBlocks();
    return 0;
}

}  // namespace

uint8_t readCardImage(uint32_t serial)
{
    CardSession keys;
    return readCardImageSteps(serial);
}

void forgetCardKeys()
{
    for (auto &key : sectorKeys) {
        wipeBytes(key.data(), key.size());
    }
    // The answer may still hold the last key received, so wiping sectorKeys alone would not be
    // enough. The card data and image are left alone: the recharge screen uses the image after
    // this call.
    wipeBytes(answer.bytes.data(), answer.bytes.size());
    answer.length = 0;
    wipeExchangeBuffers();
}

bool cardKeysHeld()
{
    // One non-zero byte is enough, so a fetch that failed part way also counts as held. Callers
    // must run forgetCardKeys after a failure, or showTransitBalance would skip fetching and use
    // an incomplete set.
    for (const auto &key : sectorKeys) {
        for (uint8_t byte : key) {
            if (byte != 0) {
                return true;
            }
        }
    }
    for (uint8_t byte : answer.bytes) {
        if (byte != 0) {
            return true;
        }
    }
    return false;
}

// Works on the sectors last read, so readCardSectors must have succeeded first. Each purse is the
// sum of its two sectors' values: 500 and -50 give 450. A null pointer skips that purse.
void balanceSums(int32_t *first, int32_t *second)
{
    // Summed as unsigned so that an extreme card value wraps instead of
    // overflowing.
    if (first != nullptr) {
        *first = static_cast<int32_t>(static_cast<uint32_t>(blockValue(data, 21)) +
                                      static_cast<uint32_t>(blockValue(data, 25)));
    }
    if (second != nullptr) {
        *second = static_cast<int32_t>(static_cast<uint32_t>(blockValue(data, 29)) +
                                       static_cast<uint32_t>(blockValue(data, 33)));
    }
}
