/*
 * Checks number parsing that skips leading blanks, stops at the first character that does not fit,
 * gives 0 without digits and clamps to the 32-bit range, as strtol and strtoul do where long has
 * 32 bits.
 */
#include "platform/Parse.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string_view>

namespace {

TEST(Parse, HexValueTakesBothCasesAndRejectsTheRest) {
    EXPECT_EQ(platform::HexValue('0'), 0);
    EXPECT_EQ(platform::HexValue('9'), 9);
    EXPECT_EQ(platform::HexValue('a'), 10);
    EXPECT_EQ(platform::HexValue('F'), 15);
    // 'g' and 'G' follow the last valid letters and '/' comes just before '0', so a range check
    // that is off by one shows here.
    EXPECT_EQ(platform::HexValue('g'), -1);
    EXPECT_EQ(platform::HexValue('G'), -1);
    EXPECT_EQ(platform::HexValue('/'), -1);
    EXPECT_EQ(platform::HexValue('\0'), -1);
}

TEST(Parse, DecimalFollowsStrtol) {
    struct Case {
        std::string_view text;
        std::int32_t value;
    };
    // Only one sign is taken, so "+-1" has no digits and gives 0.
    const Case cases[] = {
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {" \t\n\v\f\r42", 42},
        {"+17x", 17},
        {"-17 9", -17},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"99999999999999999999999", INT32_MAX},
        {"+-1", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::ParseDecimal(c.text), c.value) << c.text;
    }
}

TEST(Parse, HexFollowsStrtoul) {
    struct Case {
        std::string_view text;
        std::uint32_t value;
    };
    // A minus sign negates modulo 2^32: "-0x10" is 0 - 16, or 0xFFFFFFF0. "100000000" needs 33
    // bits and clamps to 0xFFFFFFFF.
    const Case cases[] = {
        {"", 0u},
        {"0x", 0u},
        {"0xg", 0u},
        {" 0x1F", 0x1Fu},
        {"ff", 0xFFu},
        {"0XaB", 0xABu},
        {"FFFFFFFF", 0xFFFFFFFFu},
        {"100000000", 0xFFFFFFFFu},
        {"-1", 0xFFFFFFFFu},
        {"-0x10", 0xFFFFFFF0u},
        {"12 34", 0x12u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::ParseHex(c.text), c.value) << c.text;
    }
}

} // namespace
