// Mobile top-up's screens: the four fixed-value menus, and the online
// sale's carrier and value menus, the digit entries and the operator's word
// on the printed receipt. The messages are sales/topup.cpp's.
#include "terminal/topup_screen.h"

#include "host/host_text.h"
#include "sales/topup.h"
#include "sales/transactions.h"
#include "library/bytes.h"
#include "library/console.h"
#include "terminal/entry.h"
#include "terminal/keypad.h"
#include "terminal/terminal_app.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// ---- Fixed-value products -------------------------------------------------

constexpr const char *kFixedListTexts[] = {
    "TIM R$15,00",        "TIM R$25,00",        "TIM R$35,00",        "TIM R$50,00",
    "CLARO R$15,00",      "CLARO R$20,00",      "CLARO R$30,00",      "CLARO R$35,00",
    "CLARO R$50,00",      "CLARO R$55,00",      "EMBRATEL R$10,00",   "EMBRATEL R$20,00",
    "EMBRATEL R$30,00",   "EMBRATEL R$50,00",   "EMBRATEL R$90,00",   "TELEFONICA R$15,00",
    "TELEFONICA R$20,00", "TELEFONICA R$25,00", "TELEFONICA R$30,00",
};

struct FixedProduct {
    const char *confirmText;  // line 2 at "Confirma ?"
    uint32_t productCode;
};

constexpr FixedProduct kFixedProducts[] = {
    {" TIM R$15,00", 65},    {" TIM R$25,00", 62},   {" TIM R$35,00", 63},   {" TIM R$50,00", 64},
    {" CLARO R$15,00", 101}, {" CLARO R$20,00", 87}, {" CLARO R$30,00", 89}, {" CLARO R$35,00", 98},
    {" CLARO R$50,00", 88},  {" CLARO R$55,00", 90}, {" EMB. R$10,00", 71},  {" EMB. R$20,00", 81},
    {" EMB. R$30,00", 73},   {" EMB. R$50,00", 82},  {" EMB. R$90,00", 75},  {" TEL. R$15,00", 79},
    {" TEL. R$20,00", 77},   {" TEL. R$25,00", 102}, {" TEL. R$30,00", 78},
};
static_assert(sizeof kFixedListTexts / sizeof kFixedListTexts[0] ==
              sizeof kFixedProducts / sizeof kFixedProducts[0]);

struct FixedMenu {
    const char *title;
    uint8_t first;  // into the tables above
    uint8_t count;
    uint32_t groupCode;  // 0: each product is its own group
};

constexpr FixedMenu kTimMenu{"TIM", 0, 4, 0};
constexpr FixedMenu kClaroMenu{"CLARO", 4, 6, 0};
constexpr FixedMenu kEmbratelMenu{"EMBRATEL", 10, 5, 56};
constexpr FixedMenu kTelefonicaMenu{"TELEFONICA", 15, 4, 60};

// Enter true, the cancel key false; other keys are ignored.
bool waitForEnterOrCancel()
{
    for (;;) {
        const uint8_t key = waitKey();
        if (key == kKeyEnter) {
            return true;
        }
        if (key == kKeyEscape || keypadInputEnded()) {
            return false;
        }
    }
}

uint8_t runFixedMenu(const FixedMenu &menu)
{
    char title[24];
    std::snprintf(title, sizeof title, "%s\n", menu.title);
    const uint8_t choice = showMenu(title, kFixedListTexts + menu.first, menu.count);
    if (choice == 0 || choice > menu.count) {
        return 1;
    }
    const FixedProduct &product = kFixedProducts[menu.first + choice - 1];
    clearScreen();
    showLine(1, 0, menu.title);
    showLine(1, 0, "Confirma ?");
    showLine(2, 0, product.confirmText);
    if (!waitForEnterOrCancel()) {
        return 1;
    }
    uint8_t body[kFixedTopUpBodySize];
    buildFixedTopUpBody(menu.groupCode != 0 ? menu.groupCode : product.productCode, product.productCode,
                        body);
    return sellFixedTopUp(body);
}

// How long the operator has to say whether the receipt came out. The host
// holds the connection open and the sale unconfirmed meanwhile, and closes a
// connection that stays quiet too long: the answer must reach it before.
constexpr uint32_t kPrintedAnswerSeconds = 30;
constexpr uint32_t kPrintedAnswerMostSeconds = 600;

// The wait, shortened or lengthened through the environment (whole seconds,
// 1 to 600) for tests and slow printers.
uint32_t printedAnswerSeconds()
{
    const char *text = std::getenv("VELMORANDIX_PRINTED_ANSWER_SECONDS");
    if (text == nullptr || *text == 0) {
        return kPrintedAnswerSeconds;
    }
    uint32_t seconds = 0;
    for (const char *c = text; *c != 0; ++c) {
        if (*c < '0' || *c > '9' || seconds > kPrintedAnswerMostSeconds) {
            return kPrintedAnswerSeconds;
        }
        seconds = seconds * 10 + static_cast<uint32_t>(*c - '0');
    }
    return seconds >= 1 && seconds <= kPrintedAnswerMostSeconds ? seconds : kPrintedAnswerSeconds;
}

// The operator's key at "Impresso com Sucesso ?"; Enter when none came in
// time or none can come (the console input has ended). By then the host has
// accepted the sale and the receipt has gone to the printer: confirming it
// keeps what the host booked and what the customer holds. Undoing it (91)
// would take the credit from a customer who paid for it and may hold a
// receipt for a sale the host then reversed.
uint8_t printedAnswer()
{
    const uint32_t waits = printedAnswerSeconds() * 1000 / kKeyWaitMs;
    for (uint32_t waited = 0; waited < waits && !keypadInputEnded(); ++waited) {
        const uint8_t key = readKey();
        if (key != kNoKey) {
            return key;
        }
    }
    return kKeyEnter;
}

// The operator's word on the printed receipt, asked while the host waits
// for the confirmation: not printed is confirmed with 91, which undoes the
// sale. A receipt the journal could not say was printing is not printed,
// and the sale undone the same way.
uint8_t askWhetherPrinted(uint8_t checked)
{
    if (checked != 0) {
        return checked;
    }
    if (printOnlineTopUpReceipt()) {
        showLine(1, 0, "Impresso com");
        showLine(2, 0, "Sucesso ?");
        if (printedAnswer() == kKeyEnter) {
            showLine(1, 0, "Transacao");
            showLine(2, 0, "Concluida");
            return 0;
        }
    }
    showLine(1, 0, "Transacao");
    showLine(2, 0, "Cancelada");
    return kTopUpNotPrinted;
}

// A free value's bound, refused: money from unsigned 32-bit centavos.
void showBound(const char *first, const char *second, const char *title, uint32_t centavos)
{
    showMessage(first, second, 2000);
    char amount[24];
    std::snprintf(amount, sizeof amount, "R$ %lu,%02lu", static_cast<unsigned long>(centavos / 100),
                  static_cast<unsigned long>(centavos % 100));
    showMessage(title, amount, 3000);
}

uint8_t digitEntry(const char *mask, const char *prompt, uint8_t *out, uint8_t count)
{
    return maskedEntry(mask, prompt, reinterpret_cast<char *>(out), count,
                       {.plain = true, .mustFill = true, .leftToRight = true});
}

}  // namespace

uint8_t timTopUpMenu()
{
    return runFixedMenu(kTimMenu);
}
uint8_t claroTopUpMenu()
{
    return runFixedMenu(kClaroMenu);
}
uint8_t embratelTopUpMenu()
{
    return runFixedMenu(kEmbratelMenu);
}
uint8_t telefonicaTopUpMenu()
{
    return runFixedMenu(kTelefonicaMenu);
}

uint8_t chooseCarrier(const uint8_t *list, uint16_t length, CarrierChoice &choice)
{
    if (const uint8_t fault = checkCarrierList(list, length); fault != 0) {
        return fault;
    }
    const uint8_t count = carriersKept(list[0]);
    MenuEntry menu[kCarrierCapacity] = {};
    for (uint8_t i = 0; i < count; ++i) {
        const uint8_t *record = list + 1 + i * kCarrierRecordSize;
        const uint8_t nameLength = record[kCarrierNameLengthOffset];
        // The name as long as it says, within its 20 bytes, as text: a zero
        // byte in it ends it.
        storeHostName(menu[i].name, sizeof menu[i].name, record + kCarrierNameOffset,
                      nameLength < kCarrierNameMax ? nameLength : kCarrierNameMax);
        menu[i].selectionCode = static_cast<uint8_t>(i + 1);
    }
    const uint8_t chosen = runMenu(menu, 0, count);
    if (chosen == 0 || chosen > count) {
        return 1;
    }
    const uint8_t *record = list + 1 + (chosen - 1) * kCarrierRecordSize;
    std::memset(&choice, 0, sizeof choice);
    std::memcpy(choice.key, record, 4);
    choice.network = getU16(record);
    choice.carrier = getU16(record + 2);
    choice.product = getU32(record + 4);
    uint8_t areaCode[2];
    if (digitEntry("__", "Digite o DDD:", areaCode, 2) != 0) {
        return 1;
    }
    choice.key[4] = static_cast<uint8_t>((areaCode[0] - '0') * 10 + (areaCode[1] - '0'));
    return 0;
}

uint8_t chooseTopUpValue(const uint8_t *list, uint16_t length, uint8_t *saleData)
{
    if (checkValueList(list, length) != 0) {
        return 1;
    }
    std::memset(saleData, 0, 30);
    const uint8_t checkDigits = list[0];
    const uint32_t minimum = getU32(list + 1);
    const uint32_t maximum = getU32(list + 5);
    const uint8_t count = valuesKept(list);
    const uint8_t *entries = list + kValueListHeader;

    MenuEntry menu[kValueListCapacity] = {};
    for (uint8_t i = 0; i < count; ++i) {
        const uint32_t value = getU32(entries + i * kValueEntrySize);
        const uint32_t fee = getU32(entries + i * kValueEntrySize + 4);
        char text[64];
        std::snprintf(text, sizeof text, "R$ %lu,%02lu  + %lu,%02lu", static_cast<unsigned long>(value / 100),
                      static_cast<unsigned long>(value % 100), static_cast<unsigned long>(fee / 100),
                      static_cast<unsigned long>(fee % 100));
        std::memcpy(menu[i].name, text, sizeof menu[i].name);  // cut to 20
        menu[i].selectionCode = static_cast<uint8_t>(i + 1);
    }
    uint8_t entriesShown = count;
    if (maximum != 0) {
        std::memcpy(menu[count].name, "Inserir Valor", sizeof "Inserir Valor");
        menu[count].selectionCode = static_cast<uint8_t>(count + 1);
        ++entriesShown;
    }
    const uint8_t chosen = runMenu(menu, 0, entriesShown);
    if (chosen == 0 || chosen > entriesShown) {
        return 1;
    }
    if (chosen == count + 1) {
        clearScreen();
        const uint32_t amount = amountEntry(maximum);
        if (amount > maximum) {
            showBound("Valor Maior que", "Maximo Permitido", "Valor Maximo:", maximum);
            return 1;
        }
        if (amount < minimum) {
            showBound("Valor Menor que", "Minimo Permitido", "Valor Minimo:", minimum);
            return 1;
        }
        putU32(saleData + 1, amount);
    } else {
        putU32(saleData + 1, getU32(entries + (chosen - 1) * kValueEntrySize));
    }
    putU32(saleData + 5, 100);
    putU16(saleData + 9, 10);
    if (digitEntry("__-____-____", "No. do Telefone:", saleData + 11, 10) != 0) {
        return 1;
    }
    char number[11] = {};
    std::memcpy(number, saleData + 11, 10);
    clearScreen();
    showLine(1, 0, "Confirma No.?");
    showLine(2, 0, number);
    if (waitKey() != kKeyEnter) {
        return 1;
    }
    saleData[0] = static_cast<uint8_t>(kOnlineSaleFixedLength + checkDigits);
    if (checkDigits != 0) {
        putU16(saleData + 21, checkDigits);
        char mask[kMaxCheckDigits + 1] = {};
        std::memset(mask, '_', checkDigits);
        if (digitEntry(mask, "Dg. Verificador:", saleData + 23, checkDigits) != 0) {
            return 1;
        }
    }
    return 0;
}

uint8_t onlineTopUpMenu()
{
    showLine(1, 0, "VENDA ONLINE  ");
    showLine(2, 0, "              ");
    CarrierChoice choice{};
    uint8_t saleData[kOnlineSaleDataSize] = {};
    HostList carriers{};
    HostList values{};
    if (queryCarriers(carriers) != 0 || chooseCarrier(carriers.bytes, carriers.length, choice) != 0 ||
        queryTopUpValues(choice, values) != 0 ||
        chooseTopUpValue(values.bytes, values.length, saleData) != 0) {
        return 1;
    }
    // The operator is asked only about a response, while the host waits.
    const HostResponse answer = requestOnlineTopUp(saleData, choice);
    confirmOnlineTopUp(answer, answer.received ? askWhetherPrinted(answer.checked) : answer.checked);
    return 1;
}
