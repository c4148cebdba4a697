#include "Common/HelpBook.h"

#include "platform/AlertPresenter.h"
#include "platform/BuildInfo.h"
#include "platform/Resources.h"
#include "platform/SystemLocale.h"
#include "platform/UrlOpener.h"
#include "support/RecordingAlertPresenter.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace sorvi;

namespace {

// Records every URL; opening fails for the page names listed in failing.
class FakeUrlOpener final : public platform::UrlOpener
{
public:
    FakeUrlOpener() { platform::setUrlOpener(this); }
    ~FakeUrlOpener() override { platform::setUrlOpener(nullptr); }

    bool open(const QUrl& url) override
    {
        opened.append(QFileInfo(url.toLocalFile()).completeBaseName());
        return !failing.contains(opened.last());
    }

    QStringList opened;
    QStringList failing;
};

class HelpBookTest : public ::testing::Test
{
protected:
    void SetUp() override { platform::setPreferredLanguagesOverride(QStringList{QStringLiteral("en-GB")}); }
    void TearDown() override { platform::setPreferredLanguagesOverride(std::nullopt); }

    static QVariantMap infoWithBook(const QVariant& book)
    {
        QVariantMap info = test::ScopedInfoDictionary::withVersion(QStringLiteral("1.0"), QStringLiteral("100"));
        info.remove(QString::fromLatin1(platform::InfoKey::HelpBookName));
        if (book.isValid())
            info.insert(QString::fromLatin1(platform::InfoKey::HelpBookName), book);
        return info;
    }

    test::ScopedUserDefaults defaults;
    FakeUrlOpener opener;
};

TEST_F(HelpBookTest, EveryAnchorHasAnEnglishPageMarkedWithItsAnchor)
{
    static const QRegularExpression bodyId(QStringLiteral("<body id=\"([^\"]+)\""));
    ASSERT_EQ(helpBookAnchors().size(), 9);
    for (const QString& anchor : helpBookAnchors()) {
        SCOPED_TRACE(anchor.toStdString());
        const QString path = helpPagePath(anchor);
        ASSERT_FALSE(path.isEmpty());
        QFile page(path);
        ASSERT_TRUE(page.open(QIODevice::ReadOnly));
        EXPECT_EQ(bodyId.match(QString::fromUtf8(page.readAll())).captured(1), anchor);
    }
}

struct OpenCase
{
    const char* name;
    QString anchor;
    QStringList failing;
    QStringList expectedOpens;
};

TEST_F(HelpBookTest, OpenHelpAnchorFallsBackToHome)
{
    test::ScopedInfoDictionary info(infoWithBook(QStringLiteral("  Sorvi Help ")));
    const OpenCase cases[] = {
        {"known anchor, trimmed", QStringLiteral(" \nsettings\t"), {}, {QStringLiteral("settings")}},
        {"blank anchor", QStringLiteral(" \n "), {}, {QStringLiteral("home")}},
        {"anchor the book lacks", QStringLiteral("no-such-topic"), {}, {QStringLiteral("home")}},
        {"anchor page fails to open", QStringLiteral("review-sheet"), {QStringLiteral("review-sheet")},
            {QStringLiteral("review-sheet"), QStringLiteral("home")}},
        {"home fails as well", QStringLiteral("settings"), {QStringLiteral("settings"), QStringLiteral("home")},
            {QStringLiteral("settings"), QStringLiteral("home"), QStringLiteral("home")}},
        {"home itself is not tried twice", QStringLiteral("home"), {QStringLiteral("home")},
            {QStringLiteral("home"), QStringLiteral("home")}},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        opener.opened.clear();
        opener.failing = c.failing;
        openHelpAnchor(c.anchor);
        EXPECT_EQ(opener.opened, c.expectedOpens);
    }
}

TEST_F(HelpBookTest, WithoutABookNameTheFrontPageOpensForAnyAnchorOrSearch)
{
    for (const QVariant& book : {QVariant(), QVariant(QStringLiteral("   ")), QVariant(42)}) {
        SCOPED_TRACE(book.toString().toStdString());
        test::ScopedInfoDictionary info(infoWithBook(book));
        opener.opened.clear();
        openHelpAnchor(QStringLiteral("settings"));
        searchHelpBook(QStringLiteral("rollback"));
        EXPECT_EQ(opener.opened, (QStringList{QStringLiteral("home"), QStringLiteral("home")}));
    }
}

// A resources folder holding the string tables alone (the help pages live
// in it too): Help says so in a window, naming where it looked, whether or
// not a book is named; nothing is handed to the browser.
TEST_F(HelpBookTest, HelpWithoutItsPagesSaysSoInAWindow)
{
    QTemporaryDir resources;
    ASSERT_TRUE(
        QFile::link(QStringLiteral(SORVI_TEST_RESOURCES_DIR "/lproj"), resources.filePath(QStringLiteral("lproj"))));
    const QByteArray previous = qgetenv("SORVI_RESOURCES_DIR");
    qputenv("SORVI_RESOURCES_DIR", resources.path().toUtf8());
    test::RecordingAlertPresenter alerts;
    for (const QVariant& book : {QVariant(QStringLiteral("Sorvi Help")), QVariant()}) {
        SCOPED_TRACE(book.toString().toStdString());
        test::ScopedInfoDictionary info(infoWithBook(book));
        alerts.shown.clear();
        opener.opened.clear();
        openHelpAnchor(QStringLiteral("settings"));
        EXPECT_TRUE(opener.opened.isEmpty());
        ASSERT_EQ(alerts.shown.size(), 1);
        EXPECT_EQ(alerts.shown.first().messageText, QStringLiteral("Help is not available"));
        EXPECT_TRUE(alerts.shown.first().informativeText.contains(resources.filePath(QStringLiteral("help"))))
            << alerts.shown.first().informativeText.toStdString();
    }
    qputenv("SORVI_RESOURCES_DIR", previous);

    // The pages are there but nothing can show them.
    test::ScopedInfoDictionary info(infoWithBook(QStringLiteral("Sorvi Help")));
    alerts.shown.clear();
    opener.failing = helpBookAnchors();
    openHelpAnchor(QStringLiteral("settings"));
    EXPECT_EQ(alerts.shown.size(), 1);
}

TEST_F(HelpBookTest, SearchOpensTheFirstTopicPageMentioningTheText)
{
    test::ScopedInfoDictionary info(infoWithBook(QStringLiteral("Sorvi Help")));
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("APPLY selected"), QStringLiteral("review-sheet")},
        {QStringLiteral("  start at login "), QStringLiteral("settings")},
        {QStringLiteral("no page says this"), QStringLiteral("home")},
        {QStringLiteral(" \n"), QStringLiteral("home")},
    };
    for (const auto& [text, page] : cases) {
        SCOPED_TRACE(text.toStdString());
        opener.opened.clear();
        searchHelpBook(text);
        EXPECT_EQ(opener.opened, QStringList{page});
    }
}

TEST_F(HelpBookTest, PagesInAnUnshippedLanguageFallBackToEnglish)
{
    defaults->set(QStringLiteral("languageCode"), QStringLiteral("ja"));
    EXPECT_EQ(QFileInfo(helpPagePath(QStringLiteral("settings"))).dir().dirName(), QStringLiteral("en"));
    EXPECT_TRUE(helpPagePath(QStringLiteral("no-such-topic")).isEmpty());
}

TEST_F(HelpBookTest, AppLanguageCodeResolvesTheStoredChoice)
{
    const std::pair<std::optional<QString>, QString> cases[] = {
        {QStringLiteral("zh-TW"), QStringLiteral("zh-Hant")},
        {QStringLiteral("fr"), QStringLiteral("fr")},
        {QStringLiteral("system"), QStringLiteral("en")},
        {std::nullopt, QStringLiteral("en")},
    };
    platform::setPreferredLanguagesOverride(QStringList{QStringLiteral("xx-YY")});
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored.value_or(QStringLiteral("<absent>")).toStdString());
        if (stored)
            defaults->set(QStringLiteral("languageCode"), *stored);
        else
            defaults->remove(QStringLiteral("languageCode"));
        EXPECT_EQ(appLanguageCode(), expected);
    }
}

TEST(HelpSearchFolding, IgnoresCaseDiacriticsWidthAndSurroundingBlanks)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("AUTO Write"), QStringLiteral("auto write")},
        {QStringLiteral("ＡＵＴＯ　ｗｒｉｔｅ"), QStringLiteral("auto write")},
        {QStringLiteral("Résumé"), QStringLiteral("resume")},
        {QStringLiteral(" \n設定\t"), QStringLiteral("設定")},
        {QStringLiteral("ｶﾞ"), QStringLiteral("カ")},
    };
    for (const auto& [text, folded] : cases)
        EXPECT_EQ(foldedForSearch(text), folded) << text.toStdString();
    EXPECT_NE(foldedForSearch(QStringLiteral("設定")), foldedForSearch(QStringLiteral("设定")));
}

} // namespace
