#include "Common/PluralCategory.h"
#include "Common/Localization.h"

#include <gtest/gtest.h>

#include <vector>

using namespace sorvi;

namespace {

using C = PluralCategory;

struct LanguageCase
{
    const char* code;
    std::vector<C> categories;
    std::vector<std::pair<qint64, C>> counts;
};

// Every UI language with the counts that tell its rules apart.
const std::vector<LanguageCase>& languageCases()
{
    const std::vector<std::pair<qint64, C>> oneForOne{{0, C::other}, {1, C::one}, {2, C::other}, {11, C::other},
        {21, C::other}, {101, C::other}, {1000000, C::other}};
    const std::vector<std::pair<qint64, C>> noForms{
        {0, C::other}, {1, C::other}, {2, C::other}, {21, C::other}, {1000000, C::other}};
    // French and Portuguese count zero with one; they, Spanish and Italian
    // take many for whole millions ("1 million de titres").
    const std::vector<std::pair<qint64, C>> zeroAndOne{{0, C::one}, {1, C::one}, {2, C::other}, {21, C::other},
        {1000000, C::many}, {3000000, C::many}, {1000001, C::other}};
    const std::vector<std::pair<qint64, C>> oneAndMillions{
        {0, C::other}, {1, C::one}, {2, C::other}, {21, C::other}, {1000000, C::many}, {1000001, C::other}};
    // Hindi and Bengali count zero with one, and nothing else.
    const std::vector<std::pair<qint64, C>> zeroOrOne{
        {0, C::one}, {1, C::one}, {2, C::other}, {21, C::other}, {1000000, C::other}};
    static const std::vector<LanguageCase> cases{
        {"en", {C::one, C::other}, oneForOne},
        {"eo", {C::one, C::other}, oneForOne},
        {"de", {C::one, C::other}, oneForOne},
        {"tr", {C::one, C::other}, oneForOne},
        {"ug", {C::one, C::other}, oneForOne},
        {"mn", {C::one, C::other}, oneForOne},
        {"ja", {C::other}, noForms},
        {"zh-Hans", {C::other}, noForms},
        {"zh-Hant", {C::other}, noForms},
        {"ko", {C::other}, noForms},
        {"th", {C::other}, noForms},
        {"id", {C::other}, noForms},
        {"ms", {C::other}, noForms},
        {"vi", {C::other}, noForms},
        {"bo", {C::other}, noForms},
        // No rules are known for Ainu: like Japanese, whose script it is
        // written in, it has one form.
        {"ain", {C::other}, noForms},
        {"fr", {C::one, C::many, C::other}, zeroAndOne},
        {"pt", {C::one, C::many, C::other}, zeroAndOne},
        {"es", {C::one, C::many, C::other}, oneAndMillions},
        {"it", {C::one, C::many, C::other}, oneAndMillions},
        {"hi", {C::one, C::other}, zeroOrOne},
        {"bn", {C::one, C::other}, zeroOrOne},
        {"ru", {C::one, C::few, C::many, C::other},
            {{0, C::many}, {1, C::one}, {2, C::few}, {4, C::few}, {5, C::many}, {11, C::many}, {12, C::many},
                {14, C::many}, {21, C::one}, {22, C::few}, {25, C::many}, {101, C::one}, {104, C::few}, {111, C::many},
                {112, C::many}, {1000000, C::many}}},
    };
    return cases;
}

} // namespace

TEST(StringTablesPluralRules, EachLanguageChoosesItsFormsByCldrRules)
{
    for (const LanguageCase& c : languageCases()) {
        const QString code = QString::fromLatin1(c.code);
        EXPECT_EQ(pluralCategories(code), QList<C>(c.categories.begin(), c.categories.end())) << c.code;
        for (const auto& [count, expected] : c.counts) {
            EXPECT_EQ(pluralCategoryName(pluralCategory(code, count)), pluralCategoryName(expected))
                << c.code << " " << count;
        }
    }
}

TEST(StringTablesPluralRules, CategoryNamesReadBack)
{
    for (C category : {C::zero, C::one, C::two, C::few, C::many, C::other})
        EXPECT_EQ(pluralCategoryFromName(pluralCategoryName(category)), category);
    EXPECT_EQ(pluralCategoryFromName(QStringLiteral("One")), std::nullopt);
    EXPECT_EQ(pluralCategoryFromName(QStringLiteral("plural")), std::nullopt);
}
