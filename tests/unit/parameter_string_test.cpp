// initApplication's parameter string: what fills the serial settings, and
// every malformed text refused (initApplication then returns 2 with its
// message, the reader untouched).
#include "api/parameter_string.h"

#include <velmorandix.h>

#include "test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ParameterString, FillsTheSerialSettings)
{
    struct Case {
        const char *text;
        SerialSettings expected;
    };
    const Case cases[] = {
        {"0;0;0;1:9600,8,0,0", {1, 9600, 8, 0, 0}},
        {"1;2;3;12:19200,7,2,2", {12, 19200, 7, 2, 2}},
        {"9;9;9;257:115200,8,0,0", {257, 115200, 8, 0, 0}},  // only the port's low byte is used later
        // White space and signs before a number, as the format always took them.
        {" -1; +2;\t3;  4:  +4294967295,-8,0,0", {4, 4294967295u, -8, 0, 0}},
        {"-2147483648;2147483647;0;1:0,8,0,0", {1, 0, 8, 0, 0}},
        // What follows the eighth number is not read.
        {"0;0;0;1:9600,8,0,0;0;0", {1, 9600, 8, 0, 0}},
        {"0;0;0;1:9600,8,0,0\n", {1, 9600, 8, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        SerialSettings settings{-5, 5, 5, 5, 5};
        ASSERT_TRUE(parseParameterString(c.text, &settings));
        EXPECT_EQ(settings.portNumber, c.expected.portNumber);
        EXPECT_EQ(settings.baudRate, c.expected.baudRate);
        EXPECT_EQ(settings.byteSize, c.expected.byteSize);
        EXPECT_EQ(settings.parity, c.expected.parity);
        EXPECT_EQ(settings.stopBits, c.expected.stopBits);
    }
}

const char *const kMalformed[] = {
    "",
    "garbage",
    "0;0;0;1",
    "0;0;0;1:9600,8,0",
    "0;0;0;1;9600,8,0,0",   // ';' where ':' belongs
    "0;0;0 ;1:9600,8,0,0",  // a space before a separator
    "0;0;0;1:9600,8,0,",    // the last number missing
    "0;0;0;1:9600,8,0,x",
    "0;0;0;+:9600,8,0,0",           // a sign without digits
    "0;0;0;1:-9600,8,0,0",          // a negative baud rate
    "2147483648;0;0;1:9600,8,0,0",  // one past the 32-bit range
    "-2147483649;0;0;1:9600,8,0,0",
    "0;0;0;1:4294967296,8,0,0",  // one past 32 bits unsigned
    "0;0;0;99999999999999999999:9600,8,0,0",
    "0;0;0;1:9600,8,0,99999999999999999999999999999999",
};

TEST(ParameterString, RefusesEveryMalformedText)
{
    SerialSettings settings{7, 7, 7, 7, 7};
    EXPECT_FALSE(parseParameterString(nullptr, &settings));
    for (const char *text : kMalformed) {
        EXPECT_FALSE(parseParameterString(text, &settings)) << text;
        EXPECT_EQ(settings.portNumber, 7) << "settings changed by " << text;
        EXPECT_EQ(settings.baudRate, 7u);
    }
}

class InitParameters : public unit::LineTest {};

TEST_F(InitParameters, AMalformedStringGetsStatusTwoWithoutTouchingTheReader)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(initApplication(nullptr), VMX_STATUS_PORT_OR_READER);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nErro na inicializacao Serial");
    for (const char *text : kMalformed) {
        SCOPED_TRACE(text);
        testing::internal::CaptureStdout();
        EXPECT_EQ(initApplication(text), VMX_STATUS_PORT_OR_READER);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nErro na inicializacao Serial");
    }
    EXPECT_TRUE(line.received().empty());
}

}  // namespace
