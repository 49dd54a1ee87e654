// The entry routines of the terminal's screens: amounts, masked numeric
// fields, the settings' line editor, multi-tap text and numbered menus.
// Each one reads keys only through readKey/waitKey.
#include "terminal/entry.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "library/bytes.h"
#include "library/console.h"
#include "terminal/keypad.h"

namespace {

constexpr uint8_t kAmountDigits = 5;
constexpr uint8_t kMaskedCapacity = 15;
constexpr size_t kMaskedLineCapacity = 14;
constexpr char kMaskSlot = '_';
constexpr uint8_t kKeyClearField = '.';
constexpr uint8_t kKeyAcceptCharacter = '&';
constexpr uint8_t kKeySwitchMode = 'q';

bool isDigitKey(uint8_t key)
{
    return key >= '0' && key <= '9';
}

bool isPrintable(uint8_t key)
{
    return key >= 32 && key <= 126;
}

void showFormatError()
{
    showLine(2, 0, "ERRO FORMATO");
    waitKey();
}

bool editLine(const char *prompt, char *buffer, uint8_t maxLen, bool secret)
{
    std::memset(buffer, 0, maxLen + 1u);
    consolePrint("\n");
    consolePrint(prompt);
    consolePrint(" ");
    uint8_t held = 0;
    for (;;) {
        uint8_t key = waitKey();
        if (key == kKeyEnter) {
            break;
        }
        if (key == kKeyBackspace && held > 0) {
            consolePrint("\b \b");
            buffer[--held] = 0;
        } else if (isPrintable(key) && held < maxLen) {
            char echo[2] = {secret ? '*' : static_cast<char>(key), 0};
            consolePrint(echo);
            buffer[held++] = static_cast<char>(key);
        }
    }
    buffer[held] = 0;
    return true;
}

// Multi-tap: the characters of each digit key, one per press, cycling.
constexpr char kMultiTapTable[10][4] = {
    {'*', '.', ' ', '0'}, {'Q', 'Z', '/', '1'}, {'A', 'B', 'C', '2'}, {'D', 'E', 'F', '3'},
    {'G', 'H', 'I', '4'}, {'J', 'K', 'L', '5'}, {'M', 'N', 'O', '6'}, {'P', 'R', 'S', '7'},
    {'T', 'U', 'V', '8'}, {'W', 'X', 'Y', '9'},
};
constexpr int kMultiTapBuffer = 20;
// The idle counter's value that moves the cursor on at the next pass, and
// the count of passes without a key after which a character is accepted.
constexpr int kAdvanceMark = -1;
constexpr int kAcceptAfterIdlePasses = 40;
constexpr uint32_t kMultiTapPassPauseMs = 10;

}  // namespace

uint32_t amountEntry(uint32_t largest)
{
    // As many digits as the largest amount allowed needs, never fewer than
    // the five of R$ 999,99, and no digit that would pass 32 bits.
    uint8_t digitsAllowed = 0;
    for (uint32_t rest = largest; rest != 0; rest /= 10) {
        ++digitsAllowed;
    }
    if (digitsAllowed < kAmountDigits) {
        digitsAllowed = kAmountDigits;
    }
    uint8_t held = 0;
    uint32_t value = 0;
    for (;;) {
        char line[40];
        std::snprintf(line, sizeof line, "Valor R$ %lu,%02lu", static_cast<unsigned long>(value / 100),
                      static_cast<unsigned long>(value % 100));
        showLine(2, 0, line);
        uint8_t key = waitKey();
        if (isDigitKey(key) && held < digitsAllowed) {
            const uint64_t longer = uint64_t{value} * 10 + static_cast<uint64_t>(key - '0');
            if (longer <= UINT32_MAX) {
                value = static_cast<uint32_t>(longer);
                ++held;
            }
        } else if (key == kKeyBackspace && held > 0) {
            value /= 10;
            --held;
        } else if (key == kKeyEscape) {
            value = 0;
            held = 0;
        } else if (key == kKeyEnter) {
            return value;
        }
    }
}

void showMasked(uint8_t count, const char *mask, const char *entered, uint8_t plain)
{
    size_t maskLength = std::strlen(mask);
    if (maskLength < count) {
        showFormatError();
        return;
    }
    char line[kMaskedLineCapacity + 1] = {};
    size_t shown = 0;
    size_t at = 0;  // next mask character
    for (uint8_t position = 0; position < count; ++position) {
        // The mask's characters up to this position's "_", then the "_"
        // itself when the position is empty, else what was entered there.
        while (at < maskLength && mask[at] != kMaskSlot) {
            if (shown < kMaskedLineCapacity) {
                line[shown++] = mask[at];
            }
            ++at;
        }
        if (at == maskLength) {
            showFormatError();
            return;
        }
        char slot = kMaskSlot;
        if (entered[position] != 0) {
            slot = plain ? entered[position] : '*';
        }
        if (shown < kMaskedLineCapacity) {
            line[shown++] = slot;
        }
        ++at;
    }
    showLine(2, 0, line);
}

uint8_t maskedEntry(const char *mask, const char *prompt, char *out, uint8_t count,
                    MaskedEntryOptions options)
{
    if (count == 0 || count > kMaskedCapacity) {
        return 1;  // no such field: nothing can be entered into it
    }
    char work[kMaskedCapacity + 1] = {};
    uint8_t held = 0;
    showLine(1, 0, prompt);
    showLine(2, 0, mask);
    for (;;) {
        uint8_t key = readOperatorKey();
        if (key == kKeyEscape) {
            wipeBytes(work, sizeof work);
            return 1;
        }
        if (isDigitKey(key) && held < count) {
            if (options.leftToRight) {
                work[held] = static_cast<char>(key);
            } else {
                // Like a calculator: the new digit enters at the right.
                std::memmove(work, work + 1, count - 1u);
                work[count - 1] = static_cast<char>(key);
            }
            ++held;
            showMasked(count, mask, work, options.plain);
        } else if (key == kKeyBackspace && held > 0) {
            if (options.leftToRight) {
                work[held - 1] = 0;
            } else {
                std::memmove(work + 1, work, count - 1u);
                work[0] = 0;
            }
            --held;
            showMasked(count, mask, work, options.plain);
        } else if (key == kKeyClearField && held > 0) {
            std::memset(work, 0, sizeof work);
            held = 0;
            showMasked(count, mask, work, options.plain);
        } else if (key == kKeyEnter && (!options.mustFill || held == count)) {
            break;
        }
    }
    if (options.zeroFill) {
        // The positions left empty: the leading ones of a right-to-left entry
        // (a code typed as 42 is 000042). Entered digits are never replaced.
        for (uint8_t position = 0; position < count; ++position) {
            if (work[position] == 0) {
                work[position] = '0';
            }
        }
    }
    std::memcpy(out, work, count);
    wipeBytes(work, sizeof work);  // the digits may be a password
    return 0;
}

bool editField(const char *prompt, char *buffer, uint8_t maxLen)
{
    return editLine(prompt, buffer, maxLen, false);
}

bool editSecretField(const char *prompt, char *buffer, uint8_t maxLen)
{
    return editLine(prompt, buffer, maxLen, true);
}

uint8_t multiTapEntry(const char *prompt, char *out, uint8_t len)
{
    if (len == 0 || len >= kMultiTapBuffer) {
        return 1;
    }
    char text[kMultiTapBuffer] = {};
    int cursor = -1;
    int presses = 0;
    int lastKey = -1;  // none
    int idle = kAdvanceMark;
    bool letterMode = true;
    const int last = len - 1;
    showLine(1, 0, prompt);
    showLine(2, 0, "");
    for (;;) {
        uint8_t key = readOperatorKey();
        if (cursor >= last && isDigitKey(key)) {
            key = kNoKey;  // the field is full
        }
        if (idle == kAdvanceMark || idle >= kAcceptAfterIdlePasses) {
            if (cursor < last) {
                ++cursor;
                text[cursor] = kMaskSlot;
                showLine(2, 0, text);
                // Wait at the new position for its first key, unless one was
                // typed already.
                if (key == kNoKey) {
                    key = waitKey();
                }
                idle = 0;
                presses = 0;
            }
        } else {
            ++idle;
        }
        sleepMs(kMultiTapPassPauseMs);

        if (isDigitKey(key) && !letterMode) {
            if (cursor >= 0) {
                text[cursor] = static_cast<char>(key);
                showLine(2, 0, text);
            }
            idle = kAdvanceMark;
            presses = 0;
        } else if (isDigitKey(key)) {
            if (key != lastKey) {
                if (lastKey >= 0 && idle != 0 && cursor < last) {
                    ++cursor;  // a different key: the last character stands
                }
                lastKey = key;
                presses = 0;
            }
            if (cursor >= 0) {
                text[cursor] = kMultiTapTable[key - '0'][presses];
                presses = (presses + 1) % 4;
                showLine(2, 0, text);
            }
            idle = 0;
        } else if (key == kKeyBackspace || key == kKeyClearField) {
            if (cursor >= 0) {
                text[cursor] = 0;
            }
            lastKey = -1;
            idle = kAdvanceMark;
            cursor = cursor >= 2 ? cursor - 2 : -1;
        } else if (key == kKeyAcceptCharacter) {
            idle = kAdvanceMark;
        } else if (key == kKeySwitchMode) {
            cursor = cursor > 0 ? cursor - 1 : -1;
            idle = kAdvanceMark;
            letterMode = !letterMode;
        } else if (key == kKeyEnter) {
            // The cursor's "_" is no character of the text.
            if (cursor >= 0 && text[cursor] == kMaskSlot) {
                text[cursor] = 0;
            }
            std::memcpy(out, text, len);
            return 0;
        } else if (key == kKeyCancel) {
            return 1;
        } else if (key != kNoKey) {
            // A key that makes nothing: the cursor takes this position again.
            cursor = cursor > 0 ? cursor - 1 : -1;
            idle = kAdvanceMark;
        }
    }
}

uint8_t showMenu(const char *title, const char *const *items, uint8_t count)
{
    clearScreen();
    consolePrint(title);
    consolePrint("-----------------------------");
    for (uint8_t i = 0; i < count; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "\n%d - %s", i + 1, items[i]);
        consolePrint(line);
    }
    for (;;) {
        uint8_t key = readOperatorKey();
        if (key == kKeyEscape) {
            return 0;
        }
        int choice = key - '0';
        if (choice >= 1 && choice <= count) {
            return static_cast<uint8_t>(choice);
        }
    }
}
