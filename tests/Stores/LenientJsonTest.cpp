/*
 * Checks the lenient conversions of a JSON member to an integer, text, a boolean and a double, one
 * test per target type. Inputs pass through the JSON parser first, and an absent member is
 * modelled by an undefined value. An absent member gives no integer, empty text, false, and 0 from
 * lenientDoubleOrZero.
 */
#include "Stores/LenientJson.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>

using namespace sorvi;

namespace {
// Members as the JSON parser hands them over, so integers and fractions keep
// the distinction the parser makes.
QJsonValue member(const char* json)
{
    // The literal is wrapped in an object because a bare value is not accepted at the top level by
    // every Qt release. Text samples must therefore bring their own escaped quotes.
    const QJsonObject object = QJsonDocument::fromJson(QByteArray("{\"v\":") + json + "}").object();
    return object.value(QStringLiteral("v"));
}
// The same value QJsonObject::value returns for a key that is not there.
const QJsonValue missing = QJsonValue(QJsonValue::Undefined);
} // namespace

TEST(LenientJson, Int)
{
    EXPECT_EQ(lenientInt(member("42")), 42);
    EXPECT_EQ(lenientInt(member("\" 42 \"")), 42);
    EXPECT_EQ(lenientInt(member("\"+42\"")), 42);
    EXPECT_EQ(lenientInt(member("\"-7\"")), -7);
    // JSON fractions are cut towards zero, so -2.5 gives -2 and not -3. The same fraction as text
    // is refused below.
    EXPECT_EQ(lenientInt(member("42.9")), 42);
    EXPECT_EQ(lenientInt(member("-2.5")), -2);
    EXPECT_EQ(lenientInt(member("true")), 1);
    // The largest signed 64-bit integer. A detour through double would round it up to 2^63, which
    // no longer fits.
    EXPECT_EQ(lenientInt(member("9223372036854775807")), 9223372036854775807LL);
    EXPECT_EQ(lenientInt(member("\"42.9\"")), std::nullopt);
    EXPECT_EQ(lenientInt(member("\"4 2\"")), std::nullopt);
    EXPECT_EQ(lenientInt(member("\"0x10\"")), std::nullopt);
    EXPECT_EQ(lenientInt(member("\"\"")), std::nullopt);
    // Twenty digits overflow 64 bits, which gives no value instead of a clamped one.
    EXPECT_EQ(lenientInt(member("\"99999999999999999999\"")), std::nullopt);
    EXPECT_EQ(lenientInt(member("null")), std::nullopt);
    EXPECT_EQ(lenientInt(member("[1]")), std::nullopt);
    EXPECT_EQ(lenientInt(missing), std::nullopt);
}

TEST(LenientJson, String)
{
    // Padding is kept here, whereas the number and boolean readers ignore it.
    EXPECT_EQ(lenientString(member("\"  padded \"")), QStringLiteral("  padded "));
    EXPECT_EQ(lenientString(member("null")), QString());
    EXPECT_EQ(lenientString(missing), QString());
    EXPECT_EQ(lenientString(member("true")), QStringLiteral("true"));
    EXPECT_EQ(lenientString(member("3")), QStringLiteral("3"));
    EXPECT_EQ(lenientString(member("3.0")), QStringLiteral("3"));
    EXPECT_EQ(lenientString(member("-3")), QStringLiteral("-3"));
    EXPECT_EQ(lenientString(member("0.25")), QStringLiteral("0.25"));
    EXPECT_EQ(lenientString(member("12.5")), QStringLiteral("12.5"));
    // This is 2^53 + 1, which a double cannot hold; it would print as ...992.
    EXPECT_EQ(lenientString(member("9007199254740993")), QStringLiteral("9007199254740993"));
    EXPECT_FALSE(lenientString(member("[1,2]")).isEmpty());
}

TEST(LenientJson, Bool)
{
    EXPECT_TRUE(lenientBool(member("\" YES \"")));
    EXPECT_TRUE(lenientBool(member("\"On\"")));
    EXPECT_TRUE(lenientBool(member("\"y\"")));
    EXPECT_TRUE(lenientBool(member("2")));
    EXPECT_TRUE(lenientBool(member("true")));
    // The number 2 is true, but the text "2" is not among the accepted words.
    EXPECT_FALSE(lenientBool(member("\"2\"")));
    EXPECT_FALSE(lenientBool(member("0")));
    EXPECT_FALSE(lenientBool(member("\"no\"")));
    EXPECT_FALSE(lenientBool(member("\"\"")));
    EXPECT_FALSE(lenientBool(member("null")));
    EXPECT_FALSE(lenientBool(missing));
}

TEST(LenientJson, Double)
{
    EXPECT_EQ(lenientDouble(member("1.5")), 1.5);
    EXPECT_EQ(lenientDouble(member("\" 1.5e3 \"")), 1500.0);
    EXPECT_EQ(lenientDouble(member("\"-0.25\"")), -0.25);
    EXPECT_EQ(lenientDouble(member("\"1,5\"")), std::nullopt);
    EXPECT_EQ(lenientDouble(member("\"1.5x\"")), std::nullopt);
    EXPECT_EQ(lenientDouble(member("\"\"")), std::nullopt);
    EXPECT_EQ(lenientDouble(member("true")), 1.0);
    // Hex text is read here, although lenientInt refuses it.
    EXPECT_EQ(lenientDouble(member("\"0x10\"")), 16.0);
    // The fallback 0 is finite, so a missing result fails the check.
    EXPECT_TRUE(std::isinf(lenientDouble(member("\"inf\"")).value_or(0)));
    EXPECT_EQ(lenientDouble(member("{}")), std::nullopt);
    EXPECT_EQ(lenientDoubleOrZero(member("\"abc\"")), 0.0);
    EXPECT_EQ(lenientDoubleOrZero(missing), 0.0);
    EXPECT_EQ(lenientDoubleOrZero(member("\"2.5\"")), 2.5);
}
