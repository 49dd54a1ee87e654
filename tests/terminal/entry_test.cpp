// The entry routines as an operator types into them: amounts, masked
// fields, the line editor, multi-tap text and numbered menus.
#include "terminal_fixture.h"

#include "terminal/entry.h"

#include <cstring>

namespace {

using shelltest::ConsoleCapture;
using shelltest::kBackspace;
using shelltest::kEnter;
using shelltest::kEsc;
using shelltest::keys;
using shelltest::KeyScript;

class Entry : public shelltest::ScreenTest {};

struct AmountCase {
    std::vector<uint8_t> typed;
    uint32_t centavos;
    const char *lastLine;
};

TEST_F(Entry, AmountIsRightAlignedLikeACalculator)
{
    const AmountCase cases[] = {
        {keys({"12345", "\r"}), 12345, "Valor R$ 123,45"},
        {keys({"123456", "\r"}), 12345, "Valor R$ 123,45"},  // a sixth digit is ignored
        {{'1', '2', '3', '4', '5', kBackspace, kEnter}, 1234, "Valor R$ 12,34"},
        {{'1', '2', kEsc, kEnter}, 0, "Valor R$ 0,00"},
        {{kEnter}, 0, "Valor R$ 0,00"},
        {{kBackspace, 'x', '7', kEnter}, 7, "Valor R$ 0,07"},  // nothing to remove; letters ignored
    };
    for (const AmountCase &c : cases) {
        ConsoleCapture console;
        KeyScript::type(c.typed);
        EXPECT_EQ(amountEntry(), c.centavos);
        std::string shown = console.text();
        EXPECT_EQ(shown.substr(shown.rfind('\n') + 1), c.lastLine);
        EXPECT_EQ(KeyScript::left(), 0u);
    }
}

TEST_F(Entry, AnAmountTakesTheDigitsItsLargestValueNeedsWithin32Bits)
{
    struct Case {
        const char *what;
        uint32_t largest;
        std::vector<uint8_t> typed;
        uint32_t centavos;
    };
    const Case cases[] = {
        {"a largest of five digits keeps five", 50000, keys({"123456", "\r"}), 12345},
        {"a largest of six digits takes six", 150000, keys({"1234567", "\r"}), 123456},
        {"the largest 32-bit amount takes ten digits", 0xFFFFFFFFu, keys({"4294967295", "\r"}), 4294967295u},
        {"a digit that would pass 32 bits is ignored", 0xFFFFFFFFu, keys({"4294967299", "\r"}), 429496729u},
        {"leading zeros count as digits", 150000, keys({"0000012", "\r"}), 1},
    };
    for (const Case &c : cases) {
        ConsoleCapture console;
        KeyScript::type(c.typed);
        EXPECT_EQ(amountEntry(c.largest), c.centavos) << c.what;
        EXPECT_EQ(KeyScript::left(), 0u) << c.what;
    }
}

// The fields of the terminal, by how they take their digits.
constexpr MaskedEntryOptions kPassword{.mustFill = true, .zeroFill = true};
constexpr MaskedEntryOptions kUserCode{.plain = true, .zeroFill = true};
constexpr MaskedEntryOptions kDate{.plain = true, .mustFill = true, .zeroFill = true, .leftToRight = true};

struct MaskedCase {
    const char *what;
    const char *mask;
    uint8_t count;
    MaskedEntryOptions options;
    std::vector<uint8_t> typed;
    uint8_t result;
    const char *out;  // count characters
};

TEST_F(Entry, MaskedEntryFillsAndConfirmsAsItsFieldAsks)
{
    const MaskedCase cases[] = {
        {"a password needs all six digits", "______", 6, kPassword, keys({"1234\r56\r"}), 0, "123456"},
        {"a user code is zero-filled", "______", 6, kUserCode, keys({"42\r"}), 0, "000042"},
        {"Esc leaves out untouched", "______", 6, kUserCode, {'4', kEsc}, 1, "xxxxxx"},
        {"'.' on nothing changes nothing", "______", 6, kUserCode, keys({".5\r"}), 0, "000005"},
        {"'.' clears what was typed", "______", 6, kUserCode, keys({"12.3\r"}), 0, "000003"},
        {"Backspace takes the last digit",
         "______",
         6,
         kUserCode,
         {'1', '2', '3', kBackspace, kEnter},
         0,
         "000012"},
        {"letters and no-key are ignored", "______", 6, kUserCode, {'a', kNoKey, '9', kEnter}, 0, "000009"},
        {"a seventh digit is ignored", "______", 6, kPassword, keys({"1234567\r"}), 0, "123456"},
        {"a date from the left", "__/__/__", 6, kDate, keys({"150307\r"}), 0, "150307"},
        {"a date's Backspace",
         "__/__/__",
         6,
         kDate,
         {'1', '5', '0', '4', kBackspace, '3', '0', '7', kEnter},
         0,
         "150307"},
        {"left to right zero-fills behind, never over a digit",
         "___",
         3,
         {.plain = true, .zeroFill = true, .leftToRight = true},
         keys({"7\r"}),
         0,
         "700"},
    };
    for (const MaskedCase &c : cases) {
        ConsoleCapture console;
        KeyScript::type(c.typed);
        char out[16];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(maskedEntry(c.mask, "PROMPT:", out, c.count, c.options), c.result) << c.what;
        EXPECT_EQ(std::string(out, c.count), c.out) << c.what;
        EXPECT_EQ(out[c.count], 'x') << c.what << ": nothing written past the field";
        EXPECT_EQ(KeyScript::left(), 0u) << c.what;
    }
}

TEST_F(Entry, MaskedEntryShowsTheMaskWithWhatWasTyped)
{
    {
        ConsoleCapture console;
        KeyScript::type(keys({"1503", "\x1b"}));
        char out[6];
        maskedEntry("__/__/__", "Extrato do dia:", out, 6, kDate);
        EXPECT_TRUE(console.shows("\nExtrato do dia:\n__/__/__\n1_/__/__\n15/__/__\n15/0_/__\n15/03/__"))
            << console.text();
    }
    {
        ConsoleCapture console;
        KeyScript::type(keys({"12", "\x1b"}));
        char out[6];
        maskedEntry("______", "SENHA:", out, 6, kPassword);
        EXPECT_TRUE(console.shows("\n_____*\n____**")) << console.text();
        EXPECT_FALSE(console.shows("12"));
    }
}

TEST_F(Entry, AMaskShorterThanTheFieldShowsAFormatError)
{
    ConsoleCapture console;
    KeyScript::type({'1'});  // the key that the error waits for
    showMasked(6, "___", "\0\0\0\0\0\0", 1);
    EXPECT_TRUE(console.shows("\nERRO FORMATO"));
    EXPECT_EQ(KeyScript::left(), 0u);
}

TEST_F(Entry, EditFieldKeepsAtMostMaxLenPrintableCharacters)
{
    ConsoleCapture console;
    char buffer[7];
    std::memset(buffer, 'z', sizeof buffer);
    KeyScript::type({'a', 'b', 1, 'c', 'd', kEsc, 'e', 'f', 'g', kBackspace, kEnter});
    EXPECT_TRUE(editField("HOST", buffer, 6));
    EXPECT_STREQ(buffer, "abcde");
    EXPECT_TRUE(console.shows("\nHOST abcdef\b \b"));
}

TEST_F(Entry, ASecretFieldEchoesStars)
{
    ConsoleCapture console;
    char buffer[10];
    KeyScript::type(keys({"s3cret\r"}));
    editSecretField("PASSWORD", buffer, 9);
    EXPECT_STREQ(buffer, "s3cret");
    EXPECT_TRUE(console.shows("PASSWORD ******"));
    EXPECT_FALSE(console.shows("s3cret"));
}

struct MultiTapCase {
    const char *what;
    std::vector<uint8_t> typed;
    uint8_t result;
    const char *text;
};

TEST_F(Entry, MultiTapCyclesLettersAndMovesOn)
{
    std::vector<uint8_t> idleThenTwo(40, kNoKey);
    idleThenTwo.insert(idleThenTwo.begin(), '2');
    idleThenTwo.insert(idleThenTwo.end(), {'2', kEnter});
    const MultiTapCase cases[] = {
        {"three presses", keys({"222\r"}), 0, "C"},
        {"a fourth press gives the digit", keys({"2222\r"}), 0, "2"},
        {"a fifth starts again", keys({"22222\r"}), 0, "A"},
        {"another key moves on", keys({"233\r"}), 0, "AE"},
        {"'&' accepts the character", keys({"2&2\r"}), 0, "AA"},
        {"forty idle passes accept it", idleThenTwo, 0, "AA"},
        {"'q' switches to digits", keys({"q12\r"}), 0, "12"},
        {"a plate in letters and digits", keys({"2&22&222&q1234\r"}), 0, "ABC1234"},
        {"digits past the last position are dropped", keys({"q123456789\r"}), 0, "1234567"},
        {"'t' cancels", keys({"22t"}), 1, ""},
    };
    for (const MultiTapCase &c : cases) {
        ConsoleCapture console;
        KeyScript::type(c.typed);
        char out[8] = {};
        EXPECT_EQ(multiTapEntry("PLACA:", out, 7), c.result) << c.what;
        if (c.result == 0) {
            EXPECT_STREQ(out, c.text) << c.what;
        }
        EXPECT_EQ(KeyScript::left(), 0u) << c.what;
    }
}

TEST_F(Entry, ShowMenuTakesOnlyTheDigitsOfItsItemsOrEsc)
{
    const char *const items[] = {"UM", "DOIS", "TRES"};
    {
        ConsoleCapture console;
        KeyScript::type(keys({"0", "4", "9", "a", "\r", "2"}));
        EXPECT_EQ(showMenu("TITULO\n", items, 3), 2);
        EXPECT_TRUE(console.shows("TITULO\n-----------------------------\n1 - UM\n2 - DOIS\n3 - TRES"));
        EXPECT_EQ(KeyScript::left(), 0u);
    }
    KeyScript::type({kNoKey, '7', kEsc});
    EXPECT_EQ(showMenu("TITULO\n", items, 3), 0);
    EXPECT_EQ(KeyScript::left(), 0u);
}

}  // namespace
