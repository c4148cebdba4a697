#include "DamageRepair/Engine/TextFolding.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace sorvi;

namespace {

struct FoldCase
{
    const char* name;
    QString a;
    QString b;
    bool same;
};

class Folding : public ::testing::TestWithParam<FoldCase>
{
};

TEST_P(Folding, IgnoresCaseDiacriticsAndWidthOnly)
{
    const FoldCase& c = GetParam();
    EXPECT_EQ(foldedForMatching(c.a) == foldedForMatching(c.b), c.same)
        << foldedForMatching(c.a).toStdString() << " / " << foldedForMatching(c.b).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, Folding,
    ::testing::Values(FoldCase{"Case", QStringLiteral("Abbey Road"), QStringLiteral("aBBEY rOAD"), true},
        FoldCase{"PrecomposedAccent", QStringLiteral("Café Tacvba"), QStringLiteral("Cafe Tacvba"), true},
        FoldCase{"DecomposedAccent", QStringLiteral("Cafe\u0301"), QStringLiteral("CAFÉ"), true},
        FoldCase{"FullWidthLatin", QStringLiteral("ＡＢＣ"), QStringLiteral("abc"), true},
        FoldCase{"HalfWidthKatakana", QStringLiteral("ｶﾀｶﾅ"), QStringLiteral("カタカナ"), true},
        FoldCase{"DakutenIsADiacritic", QStringLiteral("ガ"), QStringLiteral("カ"), true},
        FoldCase{"SharpS", QStringLiteral("Straße"), QStringLiteral("STRASSE"), true},
        FoldCase{"FinalSigma", QStringLiteral("ΟΔΟΣ"), QStringLiteral("οδος"), true},
        FoldCase{"HangulSyllablesStayApart", QStringLiteral("한"), QStringLiteral("항"), false},
        FoldCase{"DifferentLetters", QStringLiteral("Album A"), QStringLiteral("Album B"), false},
        FoldCase{"HanStaysApart", QStringLiteral("東京"), QStringLiteral("東亰"), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodePointOrder, SortsBeyondTheBasicPlaneAfterPrivateUse)
{
    // U+1F600 is stored as surrogates (0xD83D…), which UTF-16 order puts
    // before U+FF21; by code point it comes after.
    const QString emoji = QStringLiteral("\U0001F600");
    const QString fullWidthA = QStringLiteral("\uFF21");
    EXPECT_TRUE(QString::compare(emoji, fullWidthA) < 0); // the trap
    EXPECT_TRUE(codePointLess(fullWidthA, emoji));
    EXPECT_FALSE(codePointLess(emoji, fullWidthA));
    EXPECT_TRUE(codePointLess(QStringLiteral("A"), QStringLiteral("B")));
    EXPECT_TRUE(codePointLess(QStringLiteral("B"), QStringLiteral("a")));
    EXPECT_TRUE(codePointLess(QStringLiteral("ab"), QStringLiteral("abc")));
    EXPECT_EQ(compareCodePoints(QStringLiteral("same"), QStringLiteral("same")), 0);
}

struct FormatCase
{
    const char* name;
    QString format;
    QStringList values;
    QString expected;
};

class Placeholders : public ::testing::TestWithParam<FormatCase>
{
};

TEST_P(Placeholders, FillWhatTheyCanAndKeepTheRest)
{
    EXPECT_EQ(formatPlaceholders(GetParam().format, GetParam().values), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Placeholders,
    ::testing::Values(FormatCase{"InOrder", QStringLiteral("• %1 (%2 tracks)"), {"Blue", "3"}, "• Blue (3 tracks)"},
        FormatCase{"Reordered", QStringLiteral("%2 曲: %1"), {"Blue", "3"}, "3 曲: Blue"},
        FormatCase{"MissingPlaceholder", QStringLiteral("Albums"), {"Blue", "3"}, "Albums"},
        FormatCase{"PlaceholderWithoutValue", QStringLiteral("%1 %3"), {"Blue", "3"}, "Blue %3"},
        FormatCase{
            "ForeignSpecifiers", QStringLiteral("• %@ (%d tracks) 100%"), {"Blue", "3"}, "• %@ (%d tracks) 100%"},
        FormatCase{"ValueLooksLikePlaceholder", QStringLiteral("%1 and %2"), {"%2", "x"}, "%2 and x"},
        FormatCase{"Zero", QStringLiteral("%0%1"), {"a"}, "%0a"},
        FormatCase{"TrailingPercent", QStringLiteral("%1%"), {"a"}, "a%"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
