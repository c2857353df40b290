/*
 * Checks number conversions: doubles to the nearest integer, doubles to text or to two decimals,
 * and text to doubles or integers. Input that cannot be converted yields an empty optional, so a
 * failure cannot be mistaken for a number.
 */
#include "platform/win/numtext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(NearestInt, HalvesGoToTheEvenNeighbour)
{
    // Exact halves go to the even neighbour, 2.5 to 2 and 3.5 to 4; 2.5001 is past the half and
    // goes to 3.
    const struct {
        double in;
        int out;
    } cases[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {-3.5, -4}, {0.5, 0}, {1.5, 2}, {2.4999, 2}, {2.5001, 3},
                 {-0.4, 0}, {846.6666, 847}};
    for (const auto& c : cases)
        EXPECT_EQ(win::NearestInt32(c.in), c.out) << c.in;
}

TEST(NearestInt, RefusesValuesThatAreNoIntegers)
{
    // The finite cases lie outside the 32-bit range, two of them just beyond the ends that are
    // accepted below.
    const double cases[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), 2147483647.5 + 1, -2147483649.0, 1e300};
    for (double v : cases)
        EXPECT_FALSE(win::NearestInt32(v).has_value()) << v;
    EXPECT_EQ(win::NearestInt32(2147483647.0), 2147483647);
    EXPECT_EQ(win::NearestInt32(-2147483648.0), -2147483648LL);
    // The signed 64-bit range ends near 9.22e18.
    EXPECT_FALSE(win::NearestInt64(9.3e18).has_value());
    EXPECT_EQ(win::NearestInt64(4.5e15), 4500000000000000LL);
}

TEST(NumberText, FormatsWithDotWhateverTheLocale)
{
    EXPECT_EQ(win::FormatFixed(1.5, 2), "1.50");
    EXPECT_EQ(win::FormatFixed(-0.125, 1), "-0.1");
    // 1.005 has no exact binary form, so the expected value is calculated rather than written out.
    EXPECT_EQ(win::RoundTo2(1.005 * 1), std::nearbyint(1.005 * 100) / 100);
    // 0.125 is exact in binary: 12.5 is a true half and goes to the even 12.
    EXPECT_EQ(win::RoundTo2(0.125), 0.12);
}

TEST(NumberText, StrictDecimalParser)
{
    // The whole text must be a number, without blanks, and an exponent needs digits. 1e999 is well
    // formed but too large for a double.
    const struct {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"300", true, 300}, {"299.6", true, 299.6}, {"-1.25", true, -1.25}, {"+4", true, 4}, {".5", true, 0.5},
        {"5.", true, 5}, {"1e3", true, 1000}, {"2.5E-1", true, 0.25}, {"", false, 0}, {" 1", false, 0},
        {"1 ", false, 0}, {"1,5", false, 0}, {"inf", false, 0}, {"nan", false, 0}, {"0x10", false, 0},
        {"1e", false, 0}, {"-", false, 0}, {".", false, 0}, {"1e999", false, 0}, {"1.2.3", false, 0},
    };
    for (const auto& c : cases) {
        const auto v = win::ParseDecimal(QString::fromLatin1(c.text));
        EXPECT_EQ(v.has_value(), c.ok) << c.text;
        if (v && c.ok) {
            EXPECT_DOUBLE_EQ(*v, c.value) << c.text;
        }
    }
}

TEST(NumberText, IntegersInDecimalAndHex)
{
    // Hex fills all 32 bits, so $FFFFFFFF is -1, while decimal 2147483648 is out of range. Blanks
    // at the ends are allowed here, unlike in ParseDecimal.
    const struct {
        const char* text;
        std::optional<int> value;
    } cases[] = {
        {"42", 42}, {" 42 ", 42}, {"-7", -7}, {"$1F", 31}, {"0x1f", 31}, {"0X10", 16}, {"$FFFFFFFF", -1},
        {"2147483647", 2147483647}, {"2147483648", std::nullopt}, {"-2147483648", -2147483647 - 1},
        {"", std::nullopt}, {"abc", std::nullopt}, {"12abc", std::nullopt}, {"$", std::nullopt},
        {"1.5", std::nullopt}, {"$1G", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(win::ParseInteger(QString::fromLatin1(c.text)), c.value) << c.text;
}
