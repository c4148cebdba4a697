// The shipped string tables against the English one: every language has
// every English key and no other, each text with the English placeholders,
// and each counting text with the plural forms its language needs.
#include "Common/Localization.h"
#include "Common/PluralCategory.h"
#include "support/StringTableFiles.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace sorvi;

namespace {

QString placeholders(const QString& text)
{
    static const QRegularExpression placeholder(QStringLiteral("%(\\d{1,2})"));
    QList<int> numbers;
    for (const QRegularExpressionMatch& match : placeholder.globalMatch(text)) {
        const int number = match.captured(1).toInt();
        if (!numbers.contains(number))
            numbers.append(number);
    }
    std::sort(numbers.begin(), numbers.end());
    QStringList names;
    for (int number : numbers)
        names.append(QStringLiteral("%") + QString::number(number));
    return names.isEmpty() ? QStringLiteral("none") : names.join(u' ');
}

// Run log lines the application reads back by their untranslated marker.
QString logMarker(const QString& text)
{
    for (const char* marker : {"ERROR:", "INFO:"}) {
        if (text.startsWith(QLatin1String(marker)))
            return QString::fromLatin1(marker);
    }
    return {};
}

QString categoryNames(const QList<PluralCategory>& categories)
{
    QStringList names;
    for (PluralCategory category : categories)
        names.append(pluralCategoryName(category));
    return names.join(QStringLiteral(", "));
}

// What is wrong with one language's table, one line per fault. A counting
// text (an object in English) needs exactly the plural forms of its
// language, each with the placeholders of the English "other" form.
QStringList tableProblems(const QJsonObject& english, const QJsonObject& translated, const QString& languageCode)
{
    QStringList problems;
    const QList<PluralCategory> needed = pluralCategories(languageCode);
    for (auto it = english.constBegin(); it != english.constEnd(); ++it) {
        const QString& key = it.key();
        if (!translated.contains(key)) {
            problems.append(QStringLiteral("missing: ") + key);
            continue;
        }
        const QJsonValue value = translated.value(key);
        if (it.value().isString()) {
            if (!value.isString()) {
                problems.append(QStringLiteral("not one text: ") + key);
            } else if (placeholders(value.toString()) != placeholders(it.value().toString())) {
                problems.append(QStringLiteral("placeholders: %1 has %2, English %3")
                                    .arg(key, placeholders(value.toString()), placeholders(it.value().toString())));
            } else if (const QString marker = logMarker(it.value().toString());
                       !marker.isEmpty() && !value.toString().startsWith(marker)) {
                problems.append(QStringLiteral("log marker: %1 must start with %2").arg(key, marker));
            }
            continue;
        }
        if (!value.isObject()) {
            problems.append(QStringLiteral("not plural forms: %1 needs %2").arg(key, categoryNames(needed)));
            continue;
        }
        const QJsonObject forms = value.toObject();
        QList<PluralCategory> given;
        bool unknown = false;
        for (auto form = forms.constBegin(); form != forms.constEnd(); ++form) {
            const auto category = pluralCategoryFromName(form.key());
            unknown |= !category || !form.value().isString();
            if (category)
                given.append(*category);
        }
        std::sort(given.begin(), given.end());
        if (unknown || given != needed) {
            problems.append(QStringLiteral("plural forms: %1 has %2, needs %3")
                                .arg(key, QStringList(forms.keys()).join(QStringLiteral(", ")), categoryNames(needed)));
        }
        const QString other = it.value().toObject().value(QStringLiteral("other")).toString();
        const QString expected = placeholders(other);
        for (auto form = forms.constBegin(); form != forms.constEnd(); ++form) {
            const QString text = form.value().toString();
            if (form.value().isString() && placeholders(text) != expected) {
                problems.append(QStringLiteral("placeholders: %1 (%2) has %3, English %4")
                                    .arg(key, form.key(), placeholders(text), expected));
            } else if (!logMarker(other).isEmpty() && !text.startsWith(logMarker(other))) {
                problems.append(
                    QStringLiteral("log marker: %1 (%2) must start with %3").arg(key, form.key(), logMarker(other)));
            }
        }
    }
    for (auto it = translated.constBegin(); it != translated.constEnd(); ++it) {
        if (!english.contains(it.key()))
            problems.append(QStringLiteral("not in English: ") + it.key());
    }
    return problems;
}

QJsonObject object(const char* json) { return QJsonDocument::fromJson(json).object(); }

} // namespace

// The check itself, on small tables with one fault each.
TEST(StringTables, CheckNamesEachKindOfFault)
{
    const QJsonObject english = object(R"({"title":"Title","count":"ERROR: %1 of %2",
        "tracks":{"one":"%1 track","other":"%1 tracks"},"label":{"one":"track","other":"tracks"}})");
    struct Case
    {
        const char* name;
        const char* language;
        const char* translated;
        QStringList problems;
    };
    const Case cases[] = {
        {"whole", "fr",
            R"({"title":"Titre","count":"ERROR: %2 sur %1","tracks":{"one":"%1 titre","many":"%1 de titres",
                "other":"%1 titres"},"label":{"one":"titre","many":"de titres","other":"titres"}})",
            {}},
        {"one form for a language with one", "ja",
            R"({"title":"タイトル","count":"ERROR: %1/%2","tracks":{"other":"%1 曲"},"label":{"other":"曲"}})", {}},
        {"missing and extra keys", "ja",
            R"({"title":"タイトル","count":"ERROR: %1/%2","tracks":{"other":"%1 曲"},"labels":{"other":"曲"}})",
            {QStringLiteral("missing: label"), QStringLiteral("not in English: labels")}},
        {"log marker translated", "de",
            R"({"title":"Titel","count":"FEHLER: %1 von %2","tracks":{"one":"%1 Titel","other":"%1 Titel"},
                "label":{"one":"Titel","other":"Titel"}})",
            {QStringLiteral("log marker: count must start with ERROR:")}},
        {"lost placeholder", "de",
            R"({"title":"Titel","count":"ERROR: %1 von","tracks":{"one":"%1 Titel","other":"%1 Titel"},
                "label":{"one":"Titel","other":"Titel"}})",
            {QStringLiteral("placeholders: count has %1, English %1 %2")}},
        {"placeholder in a text without", "de",
            R"({"title":"Titel %1","count":"ERROR: %1 von %2","tracks":{"one":"%1 Titel","other":"%1 Titel"},
                "label":{"one":"Titel","other":"Titel"}})",
            {QStringLiteral("placeholders: title has %1, English none")}},
        {"English forms in Russian", "ru",
            R"({"title":"Название","count":"ERROR: %1 из %2","tracks":{"one":"%1 трек","other":"%1 треков"},
                "label":{"one":"трек","few":"трека","many":"треков","other":"трека"}})",
            {QStringLiteral("plural forms: tracks has one, other, needs one, few, many, other")}},
        {"form without the count", "ru",
            R"({"title":"Название","count":"ERROR: %1 из %2","tracks":{"one":"один трек","few":"%1 трека",
                "many":"%1 треков","other":"%1 трека"},"label":{"one":"трек","few":"трека","many":"треков",
                "other":"трека"}})",
            {QStringLiteral("placeholders: tracks (one) has none, English %1")}},
        {"plain text for forms, forms for a plain text", "ja",
            R"({"title":{"other":"タイトル"},"count":"ERROR: %1/%2","tracks":"%1 曲","label":{"other":"曲"}})",
            {QStringLiteral("not one text: title"), QStringLiteral("not plural forms: tracks needs other")}},
        {"unknown form name", "ja",
            R"({"title":"タイトル","count":"ERROR: %1/%2","tracks":{"other":"%1 曲","plural":"%1 曲"},
                "label":{"other":"曲"}})",
            {QStringLiteral("plural forms: tracks has other, plural, needs other")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tableProblems(english, object(c.translated), QString::fromLatin1(c.language)), c.problems);
    }
}

// The English table is whole by itself: one text per key across its
// fragments, and English forms for every counting text.
TEST(StringTables, EnglishIsConsistent)
{
    const test::StringTableFile english = test::readStringTable(test::shippedLanguageFolder(QStringLiteral("en")));
    ASSERT_FALSE(english.entries.isEmpty());
    EXPECT_EQ(english.faults, QStringList());
    EXPECT_EQ(tableProblems(english.entries, english.entries, QStringLiteral("en")), QStringList());
}

class StringTablesOfLanguage : public ::testing::TestWithParam<std::string>
{
};

// Fails, listing what is missing or wrong, until the language's table is
// complete.
TEST_P(StringTablesOfLanguage, MatchEnglish)
{
    const QString code = QString::fromStdString(GetParam());
    const test::StringTableFile english = test::readStringTable(test::shippedLanguageFolder(QStringLiteral("en")));
    ASSERT_FALSE(english.entries.isEmpty());
    ASSERT_TRUE(QDir(test::shippedLanguageFolder(code)).exists()) << "no table: " << code.toStdString() << ".lproj";
    const test::StringTableFile translated = test::readStringTable(test::shippedLanguageFolder(code));
    EXPECT_EQ(translated.faults, QStringList()) << code.toStdString();
    const QStringList problems = tableProblems(english.entries, translated.entries, code);
    EXPECT_TRUE(problems.isEmpty()) << code.toStdString() << ": " << problems.size() << " problems\n"
                                    << problems.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(StringTables, StringTablesOfLanguage, ::testing::ValuesIn([] {
    std::vector<std::string> codes;
    for (AppLanguage language : allAppLanguages()) {
        if (language != AppLanguage::system && language != AppLanguage::en)
            codes.push_back(rawValue(language).toStdString());
    }
    return codes;
}()),
    [](const ::testing::TestParamInfo<std::string>& info) {
        std::string name = info.param;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });
