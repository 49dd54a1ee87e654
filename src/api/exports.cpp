// The eight functions a host program calls. Each runs the card steps below it
// and returns their status byte; failures on the way are also shown to the
// operator on the console.
#include "velmorandix.h"

#include "api/parameter_string.h"
#include "library/bytes.h"
#include "library/console.h"
#include "reader/card_session.h"
#include "reader/commands.h"
#include "reader/frame.h"
#include "reader/serial_port.h"
#include "reader/trace.h"
#include "transit/card_layout.h"
#include "transit/card_read.h"
#include "transit/card_session.h"
#include "transit/recharge.h"
#include "velmorandix_version.h"

// The layers below return their codes to the host unchanged: each must be
// the one the public header documents.
static_assert(kLinkNotWritten == VMX_STATUS_NO_CARD_OR_REFUSED);
static_assert(kLinkNoAnswer == VMX_STATUS_NO_ANSWER);
static_assert(kLinkBadCrc == VMX_STATUS_BAD_CRC);
static_assert(kLinkCrcMissing == VMX_STATUS_CRC_MISSING);
static_assert(kLinkRequestTooLong == VMX_STATUS_CARD_SWAPPED);
static_assert(kCardCheckRefused == VMX_STATUS_NO_CARD_OR_REFUSED);
static_assert(kCardNullSerial == VMX_STATUS_READ_FAILED);
static_assert(kRechargeCardSwapped == VMX_STATUS_CARD_SWAPPED);
static_assert(kRechargeNoCard == VMX_STATUS_RECHARGE_NO_CARD);
static_assert(kRechargeReadFailed == VMX_STATUS_READ_FAILED);
static_assert(kRechargeSector3Auth == VMX_STATUS_SECTOR3_AUTH);
static_assert(kRechargePurse1Auth == VMX_STATUS_PURSE1_AUTH);
static_assert(kRechargeSector4Auth == VMX_STATUS_SECTOR4_AUTH);
static_assert(kRechargePurse2Auth == VMX_STATUS_PURSE2_AUTH);
static_assert(kRechargeWriteBlock12 == VMX_STATUS_WRITE_BLOCK12);
static_assert(kRechargeWriteBlock13 == VMX_STATUS_WRITE_BLOCK13);
static_assert(kRechargeWriteBlock14 == VMX_STATUS_WRITE_BLOCK14);
static_assert(kRechargeWritePurseData == VMX_STATUS_WRITE_PURSE_DATA);
static_assert(kRechargeWritePurseValue == VMX_STATUS_WRITE_PURSE_VALUE);
static_assert(kRechargeWriteKey == VMX_STATUS_WRITE_KEY);
static_assert(kRechargeWriteBlock18 == VMX_STATUS_WRITE_BLOCK18);
static_assert(kRechargeWriteBlock20 == VMX_STATUS_WRITE_BLOCK20);
static_assert(kRechargeWriteBlock21 == VMX_STATUS_WRITE_BLOCK21);
static_assert(kCardImageSize * 2 == VMX_IMAGE_HEX_LENGTH);
static_assert(VMX_IMAGE_BUFFER_SIZE == VMX_IMAGE_HEX_LENGTH + 1);

namespace {

constexpr char kVersionText[] = VMX_VERSION_TEXT;

// The recharge text decodes into this buffer; the first 15 bytes are the
// host's own and are skipped.
constexpr uint16_t kRechargeBufferSize = 1000;
constexpr uint16_t kRechargeSkippedBytes = 15;
constexpr uint16_t kMaxRechargeDigits = 2 * kRechargeBufferSize;
// Fewer digits would leave part of the recharge data undecoded, and the
// zeros left there would be written over the card's main record.
constexpr uint16_t kMinRechargeDigits = 2 * (kRechargeSkippedBytes + kRechargeDataSize);

std::array<uint8_t, kRechargeBufferSize> rechargeBuffer{};

constexpr uint32_t kSettleMs = 1000;

// Length of text up to limit + 1, so that an overlong text is seen without
// walking all of it.
size_t boundedLength(const char *text, size_t limit)
{
    size_t length = 0;
    while (length <= limit && text[length] != '\0') {
        ++length;
    }
    return length;
}

uint8_t hexDigit(char character)
{
    // Only '0'-'9' and 'A'-'F' give their own value; anything else decodes
    // to some other value, as the host's texts are always upper case.
    if (character >= '0' && character <= '9') {
        return static_cast<uint8_t>(character - '0');
    }
    return static_cast<uint8_t>(character - 55);
}

}  // namespace

extern "C" {

VMX_API uint8_t VMX_CALL initApplication(const char *params)
{
    SerialSettings settings{};
    if (!parseParameterString(params, &settings) || openSerialPort(settings) == 0) {
        showMessage("Erro na inicializacao", "Serial", 2000);
        return VMX_STATUS_PORT_OR_READER;
    }
    ReaderSession session;
    if (!session.enterAnswered(kReaderStateStartUp)) {
        return VMX_STATUS_PORT_OR_READER;
    }
    uint8_t moduleSerial[4] = {};
    if (readModuleSerial(moduleSerial) != 0) {
        showMessage("Leitora Cartao", "Ausente/sem PIC", 2000);
        return VMX_STATUS_MODULE_ABSENT;
    }
    sleepMs(kSettleMs);
    session.endIn(kReaderStateIdle);
    return VMX_STATUS_OK;
}

VMX_API uint8_t VMX_CALL closeApplication(void)
{
    sleepMs(kSettleMs);
    {
        ReaderSession closing;
        closing.endIn(kReaderStateClosed);
    }
    closeSerialPort();
    traceClose();
    return VMX_STATUS_OK;
}

VMX_API uint8_t VMX_CALL hasCard(uint32_t *serial)
{
    if (serial == nullptr) {
        return VMX_STATUS_READ_FAILED;
    }
    *serial = 0;
    return detectCard(serial);
}

VMX_API uint8_t VMX_CALL readCardSPTrans(uint32_t *serial, int32_t *value1, int32_t *value2, char *hexImage)
{
    if (hexImage == nullptr) {
        return VMX_STATUS_READ_FAILED;
    }
    bool wantsSums = value1 != nullptr && value2 != nullptr;
    // The reader goes back to idle after a read that succeeded only.
    CardSession session(kReaderStateCardOperation);
    if (serial != nullptr) {
        *serial = 0;
    }
    if (wantsSums) {
        *value1 = 0;
        *value2 = 0;
    }
    if (detectCard(serial) != 0) {
        return VMX_STATUS_NO_CARD_OR_REFUSED;
    }
    uint8_t status = readCardImage(*serial);
    if (status != 0) {
        return status;
    }
    hexaToAsc(cardImage().data(), kCardImageSize, hexImage);
    session.endIn(kReaderStateIdle);
    if (wantsSums) {
        balanceSums(value1, value2);
    }
    return VMX_STATUS_OK;
}

VMX_API uint8_t VMX_CALL writeCardSPTrans(uint32_t *serial, const char *hexData, uint32_t /*unused*/,
                                          int32_t *value1, int32_t *value2)
{
    if (serial == nullptr) {
        return VMX_STATUS_READ_FAILED;
    }
    if (hexData == nullptr) {
        return VMX_STATUS_BAD_RECHARGE_TEXT;
    }
    size_t digits = boundedLength(hexData, kMaxRechargeDigits);
    if (digits > kMaxRechargeDigits || digits < kMinRechargeDigits) {
        return VMX_STATUS_BAD_RECHARGE_TEXT;
    }

    CardSession session(kReaderStateCardOperation);
    session.endIn(kReaderStateIdle);
    rechargeBuffer.fill(0);
    ascToHexa(hexData, rechargeBuffer.data());
    uint8_t status = rechargeCard(rechargeBuffer.data() + kRechargeSkippedBytes, *serial);
    wipeBytes(rechargeBuffer.data(), rechargeBuffer.size());  // it carries the purse key
    if (status == 0 && value1 != nullptr && value2 != nullptr) {
        balanceSums(value1, value2);
    }
    return status;
}

VMX_API uint8_t VMX_CALL getVersionInfo(char *buffer, uint8_t size)
{
    if (buffer == nullptr) {
        return 0;
    }
    uint8_t length = static_cast<uint8_t>(sizeof kVersionText - 1);
    uint8_t count = size < length ? size : length;
    for (uint8_t index = 0; index < count; ++index) {
        buffer[index] = kVersionText[index];
    }
    return 0;
}

VMX_API uint16_t VMX_CALL hexaToAsc(const uint8_t *data, uint16_t length, char *text)
{
    if (text == nullptr || (data == nullptr && length > 0)) {
        return 0;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (uint16_t index = 0; index < length; ++index) {
        text[2 * index] = kHex[data[index] >> 4];
        text[2 * index + 1] = kHex[data[index] & 0x0F];
    }
    text[2 * static_cast<size_t>(length)] = '\0';
    return length;
}

VMX_API uint16_t VMX_CALL ascToHexa(const char *text, uint8_t *data)
{
    if (text == nullptr || data == nullptr) {
        return 0;
    }
    // The length is taken as a 16-bit count; a final odd digit is ignored.
    size_t length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    uint16_t pairs = static_cast<uint16_t>(static_cast<uint16_t>(length) / 2);
    for (uint16_t index = 0; index < pairs; ++index) {
        data[index] = static_cast<uint8_t>(16 * hexDigit(text[2 * index]) + hexDigit(text[2 * index + 1]));
    }
    return pairs;
}

}  // extern "C"
