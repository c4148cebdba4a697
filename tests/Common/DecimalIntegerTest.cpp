#include "Common/DecimalInteger.h"

#include <gtest/gtest.h>

#include <limits>

TEST(DecimalInteger, AcceptsOnlySignAndDigitsWithin64Bits)
{
    struct Case
    {
        const char* text;
        std::optional<qint64> signedValue;
        std::optional<qint64> digitsValue;
    };
    const Case cases[] = {
        {"121", 121, 121}, {"+42", 42, std::nullopt}, {"-3", -3, std::nullopt}, {"007", 7, 7},
        {"9223372036854775807", std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max()},
        {"9223372036854775808", std::nullopt, std::nullopt},
        {"-9223372036854775808", std::numeric_limits<qint64>::min(), std::nullopt},
        {"-9223372036854775809", std::nullopt, std::nullopt}, {"", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt}, {" 1", std::nullopt, std::nullopt}, {"121a", std::nullopt, std::nullopt},
        {"1.0", std::nullopt, std::nullopt}, {"0x10", std::nullopt, std::nullopt},
        {"١٢", std::nullopt, std::nullopt}, // non-ASCII digits
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(sorvi::parseDecimalInteger(text), c.signedValue) << c.text;
        EXPECT_EQ(sorvi::parseDecimalDigits(text), c.digitsValue) << c.text;
    }
}
