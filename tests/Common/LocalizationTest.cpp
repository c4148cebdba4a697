#include "Common/Localization.h"
#include "platform/SystemLocale.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace sorvi;

namespace {

// A resource folder with an English table split into two fragments, a
// Japanese table, and no folders for the other languages.
class Localisation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previous = qgetenv("SORVI_RESOURCES_DIR");
        write(QStringLiteral("en"), QStringLiteral("Localizable.json"),
            R"({"greeting":"Hello","only_english":"English only","language_system":"System Default"})");
        write(QStringLiteral("en"), QStringLiteral("Localizable.Extra.json"), R"({"fragment_key":"From a fragment"})");
        write(QStringLiteral("en"), QStringLiteral("Other.json"), R"({"greeting":"Other table"})");
        write(QStringLiteral("ja"), QStringLiteral("Localizable.json"),
            R"({"greeting":"こんにちは","language_system":"システム","empty":""})");
        qputenv("SORVI_RESOURCES_DIR", resources.path().toUtf8());
        platform::setPreferredLanguagesOverride(QStringList{QStringLiteral("en-US")});
    }
    void TearDown() override
    {
        qputenv("SORVI_RESOURCES_DIR", previous);
        platform::setPreferredLanguagesOverride(std::nullopt);
    }

    void write(const QString& code, const QString& name, const char* json)
    {
        const QString folder = resources.path() + QStringLiteral("/lproj/") + code + QStringLiteral(".lproj");
        QDir().mkpath(folder);
        QFile file(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
    }

    QTemporaryDir resources;
    QByteArray previous;
    test::ScopedUserDefaults defaults;
};

} // namespace

TEST_F(Localisation, LooksUpChosenLanguageThenEnglishThenKey)
{
    defaults->set(QStringLiteral("languageCode"), QStringLiteral("ja"));
    EXPECT_EQ(localizedString(QStringLiteral("greeting")), QStringLiteral("こんにちは"));
    EXPECT_EQ(localizedString(QStringLiteral("only_english")), QStringLiteral("English only"));
    EXPECT_EQ(localizedString(QStringLiteral("fragment_key")), QStringLiteral("From a fragment"));
    EXPECT_EQ(localizedString(QStringLiteral("no_such_key")), QStringLiteral("no_such_key"));
    // An empty text is a real translation, not a missing one.
    EXPECT_EQ(localizedString(QStringLiteral("empty")), QString());

    // The setting is read at every call.
    defaults->set(QStringLiteral("languageCode"), QStringLiteral("en"));
    EXPECT_EQ(localizedString(QStringLiteral("greeting")), QStringLiteral("Hello"));
}

// Folders and tables are read once: with the resources gone from the disk,
// every language already looked at still answers as before, a language
// change included, and the folder listing still tells which languages ship.
TEST_F(Localisation, ReadsTheDiskOnlyOnce)
{
    defaults->set(QStringLiteral("languageCode"), QStringLiteral("ja"));
    EXPECT_EQ(localizedString(QStringLiteral("greeting")), QStringLiteral("こんにちは"));
    EXPECT_EQ(localizedString(QStringLiteral("fragment_key")), QStringLiteral("From a fragment"));
    EXPECT_EQ(availableLocalizations(), (QStringList{QStringLiteral("en"), QStringLiteral("ja")}));
    ASSERT_TRUE(resources.remove());

    EXPECT_EQ(localizedString(QStringLiteral("greeting")), QStringLiteral("こんにちは"));
    EXPECT_EQ(localizedString(QStringLiteral("only_english")), QStringLiteral("English only"));
    defaults->set(QStringLiteral("languageCode"), QStringLiteral("en"));
    EXPECT_EQ(localizedString(QStringLiteral("greeting")), QStringLiteral("Hello"));
    // No folder for French: the main bundle (Japanese first here), then English.
    platform::setPreferredLanguagesOverride(QStringList{QStringLiteral("ja-JP")});
    defaults->set(QStringLiteral("languageCode"), QStringLiteral("fr"));
    EXPECT_EQ(localizedString(QStringLiteral("greeting")), QStringLiteral("こんにちは"));
    EXPECT_EQ(availableLocalizations(), (QStringList{QStringLiteral("en"), QStringLiteral("ja")}));
}

// Tables read ahead on another thread are the ones lookups use: with the
// resources gone once the thread has ended, the chosen language and English
// still answer; lookups made while it reads answer as ever.
TEST_F(Localisation, TablesReadAheadOnAnotherThreadServeTheLookups)
{
    defaults->set(QStringLiteral("languageCode"), QStringLiteral("ja"));
    std::thread ahead([code = storedLanguageCode()] { preloadLocalizedStrings(code); });
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(localizedString(QStringLiteral("greeting")), QStringLiteral("こんにちは"));
    ahead.join();
    ASSERT_TRUE(resources.remove());
    EXPECT_EQ(localizedString(QStringLiteral("only_english")), QStringLiteral("English only"));
    EXPECT_EQ(localizedString(QStringLiteral("fragment_key")), QStringLiteral("From a fragment"));
    EXPECT_EQ(localizedString(QStringLiteral("language_system")), QStringLiteral("システム"));
}

TEST_F(Localisation, LanguageWithoutFolderUsesMainBundleThenEnglish)
{
    platform::setPreferredLanguagesOverride(QStringList{QStringLiteral("ja-JP"), QStringLiteral("en")});
    defaults->set(QStringLiteral("languageCode"), QStringLiteral("fr"));
    EXPECT_EQ(localizedString(QStringLiteral("greeting")), QStringLiteral("こんにちは"));
    EXPECT_EQ(localizedString(QStringLiteral("only_english")), QStringLiteral("English only"));
}

// The language is resolved once per language change, not at every lookup:
// the system is asked for its languages once for the stored setting, and
// again only when they change.
TEST_F(Localisation, LanguageIsResolvedOncePerLanguageChange)
{
    std::atomic<int> asked = 0;
    const auto languages = [&asked](const QString& code) {
        return [&asked, code] {
            ++asked;
            return QStringList{code};
        };
    };
    platform::setPreferredLanguagesSource(languages(QStringLiteral("ja-JP")));
    defaults->set(QStringLiteral("languageCode"), QStringLiteral("system"));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(localizedString(QStringLiteral("greeting")), QStringLiteral("こんにちは"));
    EXPECT_EQ(asked, 1);

    // Another setting without tables of its own reads the same choice.
    defaults->set(QStringLiteral("languageCode"), QStringLiteral("fr"));
    EXPECT_EQ(localizedString(QStringLiteral("greeting")), QStringLiteral("こんにちは"));
    defaults->set(QStringLiteral("languageCode"), QStringLiteral("en"));
    EXPECT_EQ(localizedString(QStringLiteral("greeting")), QStringLiteral("Hello"));
    EXPECT_EQ(asked, 1);

    // New system languages are asked for once.
    platform::setPreferredLanguagesSource(languages(QStringLiteral("en-GB")));
    defaults->set(QStringLiteral("languageCode"), QStringLiteral("system"));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(localizedString(QStringLiteral("greeting")), QStringLiteral("Hello"));
    EXPECT_EQ(asked, 2);
}

TEST_F(Localisation, WithDefaultTakesTableLanguageAndFallbackText)
{
    EXPECT_EQ(
        localizedStringWithDefault(QStringLiteral("greeting"), QStringLiteral("Other")), QStringLiteral("Other table"));
    EXPECT_EQ(localizedStringWithDefault(QStringLiteral("regroup_busy"), std::nullopt, QStringLiteral("Busy")),
        QStringLiteral("Busy"));
    EXPECT_EQ(localizedStringWithDefault(QStringLiteral("greeting"), std::nullopt, std::nullopt, QStringLiteral("ja")),
        QStringLiteral("こんにちは"));
}

TEST_F(Localisation, SystemNativeNameIsLocalised)
{
    defaults->set(QStringLiteral("languageCode"), QStringLiteral("ja"));
    EXPECT_EQ(nativeName(AppLanguage::system), QStringLiteral("システム"));
    EXPECT_EQ(nativeName(AppLanguage::ain), QStringLiteral("アイヌ") + QChar(0x3000) + QStringLiteral("イタㇰ"));
    EXPECT_EQ(nativeName(AppLanguage::zhHans), QStringLiteral("中文(简体)"));
}

TEST(AppLanguageMapping, FromCodeIsLenient)
{
    struct Case
    {
        std::optional<QString> code;
        AppLanguage expected;
    };
    const Case cases[] = {
        {std::nullopt, AppLanguage::system},
        {QStringLiteral(""), AppLanguage::system},
        {QStringLiteral("  \n"), AppLanguage::system},
        {QStringLiteral("SYSTEM"), AppLanguage::system},
        {QStringLiteral("pt_BR"), AppLanguage::pt},
        {QStringLiteral("ZH-tw"), AppLanguage::zhHant},
        {QStringLiteral("zh-HK"), AppLanguage::zhHant},
        {QStringLiteral("zh_TW"), AppLanguage::system},
        {QStringLiteral("zh"), AppLanguage::zhHans},
        {QStringLiteral("zh-SG"), AppLanguage::zhHans},
        {QStringLiteral("zh-Hant-TW"), AppLanguage::zhHant},
        {QStringLiteral("zh-Hans-CN"), AppLanguage::zhHans},
        {QStringLiteral("nb"), AppLanguage::system},
        {QStringLiteral("EN"), AppLanguage::en},
        {QStringLiteral("en_US"), AppLanguage::en},
        {QStringLiteral(" Ain "), AppLanguage::ain},
        {QStringLiteral("ja-JP"), AppLanguage::ja},
        {QStringLiteral("english"), AppLanguage::system},
    };
    for (const Case& c : cases)
        EXPECT_EQ(appLanguageFromCode(c.code), c.expected) << c.code.value_or(QStringLiteral("<none>")).toStdString();
}

TEST(AppLanguageMapping, RawValuesAreExact)
{
    EXPECT_EQ(allAppLanguages().size(), 24);
    EXPECT_EQ(appLanguageFromRawValue(QStringLiteral("zh-Hans")), AppLanguage::zhHans);
    EXPECT_EQ(appLanguageFromRawValue(QStringLiteral("ZH-HANS")), std::nullopt);
    EXPECT_EQ(appLanguageFromCode(QStringLiteral("ZH-HANS")), AppLanguage::zhHans);
    for (AppLanguage language : allAppLanguages())
        EXPECT_EQ(appLanguageFromRawValue(rawValue(language)), language);
}

TEST(AppLanguageMapping, ContentLanguageReducesToChineseOrEnglish)
{
    EXPECT_EQ(contentLanguageCode(AppLanguage::ja), QStringLiteral("en"));
    EXPECT_EQ(contentLanguageCode(AppLanguage::ko), QStringLiteral("en"));
    EXPECT_EQ(contentLanguageCode(AppLanguage::zhHant), QStringLiteral("zh-Hant"));
    EXPECT_EQ(contentLanguageCode(AppLanguage::zhHans), QStringLiteral("zh-Hans"));

    struct Case
    {
        QStringList preferred;
        const char* expected;
    };
    const Case cases[] = {
        {{QStringLiteral("zh-Hant-HK")}, "zh-Hant"},
        {{QStringLiteral("zh-TW")}, "zh-Hant"},
        {{QStringLiteral("zh-CN")}, "zh-Hans"},
        {{QStringLiteral("zh")}, "zh-Hans"},
        {{QStringLiteral("zh-SG")}, "en"},
        {{}, "en"},
        {{QStringLiteral("de-DE"), QStringLiteral("zh-Hans")}, "en"},
    };
    for (const Case& c : cases) {
        platform::setPreferredLanguagesOverride(c.preferred);
        EXPECT_EQ(contentLanguageCode(AppLanguage::system), QString::fromLatin1(c.expected))
            << c.preferred.join(u',').toStdString();
    }
    platform::setPreferredLanguagesOverride(std::nullopt);
}

TEST(AppLanguageMapping, ResolvedLanguageCodeFallsBackThroughPreferences)
{
    EXPECT_EQ(resolvedLanguageCode(QStringLiteral("ja"), {QStringLiteral("ko")}), QStringLiteral("ja"));
    EXPECT_EQ(resolvedLanguageCode(QStringLiteral("system"), {QStringLiteral("ko"), QStringLiteral("en")}),
        QStringLiteral("ko"));
    EXPECT_EQ(resolvedLanguageCode(std::nullopt, {QStringLiteral("zh-Hant-TW")}), QStringLiteral("zh-Hant"));
    EXPECT_EQ(resolvedLanguageCode(QStringLiteral("system"), {}), QStringLiteral("en"));
    EXPECT_EQ(resolvedLanguageCode(QStringLiteral("system"), {QStringLiteral("nb")}), QStringLiteral("en"));
}
