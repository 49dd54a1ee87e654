// The operator menu: each operation collects its fields with the masked
// entry and sends them in one operator transaction; the host decides.
#include "terminal/operators.h"

#include <cstring>

#include "sales/transactions.h"
#include "library/bytes.h"
#include "library/console.h"
#include "terminal/entry.h"
#include "terminal/keypad.h"

namespace {

constexpr uint8_t kFieldLength = 6;
constexpr const char *kFieldMask = "______";

enum OperatorOperation : uint8_t {
    kLogin = 1,
    kLogout,
    kRegister,
    kChangePassword,
    kCancelUser,
    kUnlockPassword,
    kDownload,
};

constexpr const char *kOperationItems[] = {
    "LOGIN DO USUARIO", "LOGOUT DO USUARIO", "CADASTRAR USUARIO", "ALTERAR SENHA",
    "CANCELAR USUARIO", "DESBLOQUEAR SENHA", "DOWNLOAD",
};

struct OperatorBody {
    uint8_t bytes[kOperatorBodySize] = {};
    char confirmation[kFieldLength] = {};  // the new password typed again
};

// A user code: shown plainly, zero-filled on the left, need not be full.
bool enterUserCode(OperatorBody &body, uint8_t lengthAt)
{
    body.bytes[lengthAt] = kFieldLength;
    return maskedEntry(kFieldMask, "USUARIO:", reinterpret_cast<char *>(&body.bytes[lengthAt + 2]),
                       kFieldLength, {.plain = true, .zeroFill = true}) == 0;
}

// A password: shown as "*", all six digits.
bool enterPassword(const char *prompt, char *out)
{
    return maskedEntry(kFieldMask, prompt, out, kFieldLength, {.mustFill = true, .zeroFill = true}) == 0;
}

bool enterPasswordField(OperatorBody &body, const char *prompt, uint8_t lengthAt)
{
    body.bytes[lengthAt] = kFieldLength;
    return enterPassword(prompt, reinterpret_cast<char *>(&body.bytes[lengthAt + 2]));
}

// The password typed twice; "Senha nao" / "Confere" when the two differ.
bool enterNewPassword(OperatorBody &body, const char *prompt, uint8_t lengthAt, bool &confirmed)
{
    confirmed = false;
    if (!enterPasswordField(body, prompt, lengthAt) || !enterPassword("CONF. SENHA:", body.confirmation)) {
        return false;
    }
    confirmed = std::memcmp(&body.bytes[lengthAt + 2], body.confirmation, kFieldLength) == 0;
    if (!confirmed) {
        showMessage("Senha nao", "Confere", 3000);
    }
    return true;
}

// The fields of one operation; the number of body bytes to send, or 0 when
// the operator left an entry or the confirmation differed.
uint8_t collectFields(OperatorBody &body, uint8_t operation)
{
    bool confirmed = false;
    switch (operation) {
    case kLogin:
        return enterUserCode(body, 3) && enterPasswordField(body, "SENHA:", 13) ? 23 : 0;
    case kLogout:
        return 1;
    case kRegister:
        return enterPasswordField(body, "SENHA MESTRE:", 1) &&
                       enterNewPassword(body, "SENHA USUARIO:", 13, confirmed) && confirmed
                   ? 23
                   : 0;
    case kChangePassword:
        return enterUserCode(body, 3) && enterPasswordField(body, "SENHA:", 13) &&
                       enterNewPassword(body, "NOVA SENHA:", 21, confirmed) && confirmed
                   ? 29
                   : 0;
    case kCancelUser:
        return enterPasswordField(body, "SENHA MESTRE:", 1) && enterUserCode(body, 9) ? 20 : 0;
    case kUnlockPassword:
        if (enterPasswordField(body, "SENHA MESTRE:", 1) && enterUserCode(body, 9) &&
            enterNewPassword(body, "NOVA SENHA:", 19, confirmed) && confirmed) {
            yieldProcessor();
            return 28;
        }
        return 0;
    default:
        return 0;
    }
}

// One operation on body; operatorMenu wipes the body afterwards.
uint8_t runOperation(OperatorBody &body, uint8_t *loggedIn)
{
    uint8_t operation = showMenu("AUTENTICACAO\n", kOperationItems, 7);
    clearScreen();
    showLine(1, 0, "AUTENTICACAO");
    body.bytes[0] = operation;
    if (operation < kLogin || operation > kDownload) {
        clearScreen();
        return 1;
    }
    if (operation == kDownload) {
        return 0;  // offered, and nothing to carry out
    }
    uint8_t length = collectFields(body, operation);
    if (length == 0) {
        return 1;
    }
    if (runOperatorTransactionScreen(body.bytes, length) != 0) {
        return 1;
    }
    if (operation == kLogin) {
        showMessage("Terminal", "Logado", 3000);
        *loggedIn = 1;
    } else if (operation == kLogout) {
        showMessage("LogOut", "Ok", 3000);
        *loggedIn = 0;
    }
    return 0;
}

}  // namespace

uint8_t runOperatorTransactionScreen(const uint8_t *body, uint16_t length)
{
    OperatorUserCode userCode{};
    if (runOperatorTransaction(body, length, userCode) != 0) {
        return 1;
    }
    // The host has its confirmation by now, so an operator who walks away
    // from the code does not hold the host's connection.
    if (userCode.length != 0) {
        showLine(1, 0, "CODIGO USUARIO:");
        showTextLine(2, userCode.text, userCode.length);
        waitKey();
    }
    return 0;
}

uint8_t operatorMenu(uint8_t *loggedIn)
{
    // The passwords typed stay no longer than the operation that sends them.
    OperatorBody body;
    const uint8_t result = runOperation(body, loggedIn);
    wipeBytes(&body, sizeof body);
    return result;
}
