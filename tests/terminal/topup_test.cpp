// The online top-up's lists as the operator meets them, with an injected key
// source: which carrier and value lists the terminal takes, what the value
// list shows, and the sale data that the choices build.
#include "terminal_fixture.h"

#include "library/bytes.h"
#include "terminal/topup_screen.h"

#include <cstring>
#include <vector>

namespace {

using shelltest::ConsoleCapture;
using shelltest::kEsc;
using shelltest::keys;
using shelltest::KeyScript;

using Bytes = std::vector<uint8_t>;

// The value list from response offset 16.
Bytes valueList(uint8_t checkDigits, uint32_t minimum, uint32_t maximum,
                std::initializer_list<std::pair<uint32_t, uint32_t>> values, int claimed = -1)
{
    Bytes list(10, 0);
    list[0] = checkDigits;
    putU32(&list[1], minimum);
    putU32(&list[5], maximum);
    list[9] = static_cast<uint8_t>(claimed >= 0 ? claimed : static_cast<int>(values.size()));
    for (const auto &[value, fee] : values) {
        list.resize(list.size() + 8);
        putU32(&list[list.size() - 8], value);
        putU32(&list[list.size() - 4], fee);
    }
    return list;
}

// The carrier list from response offset 20: n records of 30 bytes.
Bytes carrierList(uint8_t claimed, uint8_t records, uint8_t nameLength = 4)
{
    Bytes list{claimed};
    for (uint8_t i = 0; i < records; ++i) {
        Bytes record(30, 0);
        putU16(&record[0], 7);
        putU16(&record[2], static_cast<uint16_t>(i + 1));
        putU32(&record[4], 900u + i);
        record[8] = nameLength;
        std::memset(&record[10], 'A' + i, 20);
        list.insert(list.end(), record.begin(), record.end());
    }
    return list;
}

TEST(TopUpLists, CountsAreHeldToTheBytesReceivedAndToTheTerminalsLists)
{
    struct Case {
        const char *what;
        Bytes list;
        uint8_t expected;
    };
    const Case carriers[] = {
        {"two whole records", carrierList(2, 2), 0},
        {"no record at all", carrierList(0, 0), 0},
        {"a count above what was received", carrierList(3, 2), 3},
        {"twelve records: the first nine are kept", carrierList(12, 9), 0},
        {"nothing after the count's place", Bytes{}, 3},
    };
    for (const Case &c : carriers) {
        EXPECT_EQ(checkCarrierList(c.list.data(), static_cast<uint16_t>(c.list.size())), c.expected)
            << c.what;
    }
    const Case values[] = {
        {"two values", valueList(0, 0, 0, {{1000, 0}, {2000, 50}}), 0},
        {"a count above what was received", valueList(0, 0, 0, {{1000, 0}}, 2), 3},
        {"the header cut short", Bytes(9, 0), 3},
        {"fifteen check digits", valueList(15, 0, 0, {{1000, 0}}), 0},
        {"sixteen check digits do not fit the entry", valueList(16, 0, 0, {{1000, 0}}), 3},
        // With a free value the list keeps room for "Inserir Valor": 19 values.
        {"thirty claimed, nineteen received, free value",
         [] {
             Bytes list = valueList(0, 100, 900, {});
             list[9] = 30;
             list.resize(10 + 19 * 8, 1);
             return list;
         }(),
         0},
    };
    for (const Case &c : values) {
        EXPECT_EQ(checkValueList(c.list.data(), static_cast<uint16_t>(c.list.size())), c.expected) << c.what;
    }
}

class TopUpChoice : public ::testing::Test {
protected:
    void TearDown() override
    {
        KeyScript::stop();
    }

    uint8_t choose(const Bytes &list, std::vector<uint8_t> typed)
    {
        KeyScript::type(std::move(typed));
        std::memset(sale, 0xEE, sizeof sale);
        return chooseTopUpValue(list.data(), static_cast<uint16_t>(list.size()), sale);
    }

    ConsoleCapture console;
    uint8_t sale[kOnlineSaleDataSize];
};

TEST_F(TopUpChoice, AListedValueWithoutCheckDigitsBuildsTwentyTwoBytesOfSaleData)
{
    const Bytes list = valueList(0, 0, 0, {{1000, 0}, {2500, 75}});
    ASSERT_EQ(choose(list, keys({"2", "1198765432", "\r", "\r"})), 0);
    EXPECT_TRUE(console.shows("1-R$ 10,00  + 0,00\n2-R$ 25,00  + 0,75"));
    EXPECT_FALSE(console.shows("Inserir Valor"));
    EXPECT_FALSE(console.shows("Dg. Verificador:"));
    EXPECT_EQ(sale[0], 22);
    EXPECT_EQ(getU32(sale + 1), 2500u);
    EXPECT_EQ(getU32(sale + 5), 100u);
    EXPECT_EQ(getU16(sale + 9), 10u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(sale + 11), 10), "1198765432");
    EXPECT_EQ(getU16(sale + 21), 0u);
}

TEST_F(TopUpChoice, CheckDigitsFollowTheNumber)
{
    const Bytes list = valueList(3, 0, 0, {{1000, 0}});
    ASSERT_EQ(choose(list, keys({"1", "2133334444", "\r", "\r", "907", "\r"})), 0);
    EXPECT_TRUE(console.shows("Dg. Verificador:"));
    EXPECT_EQ(sale[0], 25);
    EXPECT_EQ(getU16(sale + 21), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(sale + 23), 3), "907");
}

TEST_F(TopUpChoice, AFreeValueOnABoundIsTakenAndOneBeyondIsRefused)
{
    const Bytes list = valueList(0, 1000, 15000, {{2000, 0}});
    struct Case {
        const char *amount;
        uint8_t result;
        const char *shown;
    };
    const Case cases[] = {
        {"1000", 0, nullptr},
        {"15000", 0, nullptr},
        {"999", 1, "Valor Minimo: R$ 10,00"},
        {"15001", 1, "Valor Maximo: R$ 150,00"},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> typed = keys({"2", c.amount, "\r"});
        if (c.result == 0) {
            const std::vector<uint8_t> rest = keys({"1155556666", "\r", "\r"});
            typed.insert(typed.end(), rest.begin(), rest.end());
        }
        EXPECT_EQ(choose(list, typed), c.result) << c.amount;
        if (c.shown) {
            EXPECT_TRUE(console.shows(c.shown)) << c.amount;
        }
        if (c.result == 0) {
            EXPECT_EQ(getU32(sale + 1), static_cast<uint32_t>(std::stoul(c.amount)));
        }
    }
}

TEST_F(TopUpChoice, TheLargestValuesFitTheirLineAndCancelSendsNothing)
{
    const Bytes list = valueList(0, 0, 0, {{0xFFFFFFFFu, 0xFFFFFFFFu}});
    EXPECT_EQ(choose(list, {'t'}), 1);
    // "R$ 42949672,95  + 42949672,95", cut to its 20 bytes and shown in the
    // 18 characters of a menu line.
    EXPECT_TRUE(console.shows("\n1-R$ 42949672,95  + "));
    EXPECT_FALSE(console.shows("+ 4"));
}

TEST_F(TopUpChoice, ANumberNotConfirmedEndsTheChoice)
{
    const Bytes list = valueList(0, 0, 0, {{1000, 0}});
    std::vector<uint8_t> typed = keys({"1", "1198765432", "\r"});
    typed.push_back(kEsc);
    EXPECT_EQ(choose(list, typed), 1);
    EXPECT_TRUE(console.shows("Confirma No.?\n1198765432"));
}

}  // namespace
