// The parking sale's screens: the plate twice, the optional mobile number,
// the periods, the scheme handlers, and the receipt's second copy.
#include "terminal/parking_screen.h"

#include "sales/parking.h"
#include "sales/transactions.h"
#include "library/console.h"
#include "terminal/entry.h"
#include "terminal/keypad.h"

#include <cstring>

namespace {

constexpr uint8_t kPeriodDigits = 3;
constexpr uint16_t kMinutesPerPeriod = 60;
constexpr uint32_t kMessagePauseMs = 2000;

uint8_t parkingBody[kParkingBodySize];

// Both plate entries until they agree; false when one was cancelled.
bool enterPlate(char *plate)
{
    for (;;) {
        char confirmation[kPlateLength] = {};
        std::memset(plate, 0, kPlateLength);
        if (multiTapEntry("Digite a Placa:", plate, kPlateLength) != 0 ||
            multiTapEntry("Confirma Placa:", confirmation, kPlateLength) != 0) {
            return false;
        }
        // A shorter confirmation ends in a zero within the seven bytes.
        const bool whole = std::memchr(confirmation, 0, kPlateLength) == nullptr;
        if (whole && std::memcmp(plate, confirmation, kPlateLength) == 0) {
            return true;
        }
        showMessage("PLACA NAO", "CONFERE", kMessagePauseMs);
        showMessage("TENTE", "NOVAMENTE", kMessagePauseMs);
    }
}

// The optional mobile number; true when one was entered and confirmed. Any
// key but Enter at "CONFIRMA NUMERO" asks for the number again, so that a
// mistyped number can be typed anew (Esc there goes on without one).
bool enterMobileNumber(char *number)
{
    for (;;) {
        if (maskedEntry("__-________", "DDD+Celular:", number, kMobileNumberLength,
                        {.plain = true, .mustFill = true, .leftToRight = true}) != 0) {
            return false;
        }
        char shown[kMobileNumberLength + 1] = {};
        std::memcpy(shown, number, kMobileNumberLength);
        showLine(1, 0, "CONFIRMA NUMERO");
        showLine(2, 0, shown);
        if (waitKey() == kKeyEnter) {
            return true;
        }
    }
}

// The periods, 1 to kMostPeriods, confirmed; 0 when the entry was cancelled.
uint16_t enterPeriods()
{
    for (;;) {
        char digits[kPeriodDigits + 1] = {};
        if (maskedEntry("___", "Quant. de Periodo(s):", digits, kPeriodDigits,
                        {.plain = true, .zeroFill = true}) != 0) {
            return 0;
        }
        uint16_t periods = 0;
        for (uint8_t index = 0; index < kPeriodDigits; ++index) {
            periods = static_cast<uint16_t>(periods * 10 + (digits[index] - '0'));
        }
        if (periods > kMostPeriods) {
            showMessage("VALOR MAIOR QUE", "MAXIMO PERMITIDO", kMessagePauseMs);
        } else if (periods == 0) {
            showMessage("VALOR MENOR QUE", "MINIMO PERMITIDO", kMessagePauseMs);
        } else {
            showLine(1, 0, "CONFIRMA PERIODO(S)?");
            showLine(2, 0, digits);
            if (waitKey() == kKeyEnter) {
                return periods;
            }
        }
    }
}

uint8_t sellScheme(const char *title, uint8_t productCode)
{
    showLine(1, 2, title);
    return sellParking(productCode);
}

}  // namespace

uint8_t sellParking(uint8_t productCode)
{
    std::memset(parkingBody, 0, sizeof parkingBody);
    char *plate = reinterpret_cast<char *>(parkingBody + kParkingPlateOffset);
    if (!enterPlate(plate)) {
        return 1;
    }
    parkingBody[kParkingPlateLengthOffset] = kPlateLength;

    uint16_t bodyLength = kParkingBodyWithoutNumber;
    if (enterMobileNumber(reinterpret_cast<char *>(parkingBody + kParkingNumberOffset))) {
        parkingBody[kParkingNumberLengthOffset] = kMobileNumberLength;
        bodyLength = kParkingBodyWithNumber;
    } else {
        std::memset(parkingBody + kParkingNumberOffset, 0, kMobileNumberLength);
    }

    const uint16_t periods = enterPeriods();
    if (periods == 0) {
        return 1;
    }
    const uint16_t minutes = static_cast<uint16_t>(periods * kMinutesPerPeriod);
    parkingBody[kParkingMinutesOffset] = static_cast<uint8_t>(minutes >> 8);
    parkingBody[kParkingMinutesOffset + 1] = static_cast<uint8_t>(minutes & 0xFF);
    parkingBody[kParkingProductOffset] = productCode;
    const uint8_t result = sendParkingSale(parkingBody, bodyLength);
    if (result != 0) {
        return result;
    }
    // The receipt, then one second copy offered.
    if (printReceiptThenAsk(printParkingReceipt, "Imprimir 2a Via?", " ", waitKey) == kKeyEnter) {
        printParkingReceipt();
    }
    return 0;
}

uint8_t sellParkingCampos()
{
    return sellScheme("ZONA AZUL CAMPOS", 91);
}
uint8_t sellParkingSaoPaulo()
{
    return sellScheme("ZONA AZUL SP", 97);
}
uint8_t sellParkingPacaembu()
{
    return sellScheme("ZONA AZUL PACAEM", 80);
}
uint8_t sellParkingFerraz()
{
    return sellScheme("ZONA AZUL FERRAZ", 105);
}
uint8_t sellParkingBertioga60()
{
    return sellScheme("Z.A BERTIOGA 60 Min", 116);
}
uint8_t sellParkingBertioga180()
{
    return sellScheme("Z.A BERTIOGA 180 Min", 117);
}
