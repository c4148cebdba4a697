#include "App/HelpMenuSearchController.h"
#include "App/HelpMenuEntries.h"

#include "platform/SystemLocale.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

using namespace sorvi;

namespace {

class HelpMenuSearchControllerTest : public ::testing::Test
{
protected:
    void SetUp() override { platform::setPreferredLanguagesOverride(QStringList{QStringLiteral("en-US")}); }
    void TearDown() override { platform::setPreferredLanguagesOverride(std::nullopt); }

    void setLanguage(const QString& code) { defaults->set(QStringLiteral("languageCode"), code); }

    // Anchors of the search results, and how often the handler was called.
    QStringList search(const QString& text, int limit, int* calls = nullptr)
    {
        QStringList anchors;
        int handlerCalls = 0;
        controller.searchForItems(text, limit, [&](const QList<QObject*>& items) {
            ++handlerCalls;
            for (QObject* item : items)
                anchors.append(qobject_cast<HelpSearchTopic*>(item)->anchor());
        });
        if (calls)
            *calls = handlerCalls;
        return anchors;
    }

    test::ScopedUserDefaults defaults;
    QStringList openedAnchors;
    QStringList searchedTexts;
    QList<QThread*> actionThreads;
    HelpMenuSearchController controller{{
        [this](const QString& anchor) {
            openedAnchors.append(anchor);
            actionThreads.append(QThread::currentThread());
        },
        [this](const QString& text) { searchedTexts.append(text); },
    }};
};

TEST_F(HelpMenuSearchControllerTest, TopicsFollowTheTableOrder)
{
    QStringList anchors;
    for (const HelpSearchTopic* topic : controller.topics())
        anchors.append(topic->anchor());
    EXPECT_EQ(anchors,
        (QStringList{"quick-start", "first-launch", "main-window", "settings", "repair-tools", "review-sheet",
            "about-help", "troubleshooting"}));
}

struct SearchCase
{
    const char* name;
    QString language;
    QString text;
    int limit;
    QStringList anchors;
};

TEST_F(HelpMenuSearchControllerTest, SearchMatchesTitlesAndTermsInTableOrder)
{
    const SearchCase cases[] = {
        {"any letter case", "en", "AuTo WrItE", 10, {"quick-start"}},
        {"full-width letters", "en", "ａｕｔｏ ｗｒｉｔｅ", 10, {"quick-start"}},
        {"term in another script", "en", "設定", 10, {"settings"}},
        {"two topics in order", "en", "menu bar", 10, {"settings", "about-help"}},
        {"limited to the first", "en", "menu bar", 1, {"settings"}},
        {"diacritics ignored", "en", "Résumé", 10, {"main-window"}},
        {"English subtitle", "en", "Rollback, Web", 10, {"repair-tools"}},
        {"title of the UI language", "zh-Hans", "模式与", 10, {"first-launch"}},
        {"title of another language is not searched", "en", "模式与", 10, {}},
        {"French UI searches English titles", "fr", "Settings Reference", 10, {"settings"}},
        {"blank text", "en", " \n\t ", 10, {}},
        {"no match", "en", "karaoke", 10, {}},
        {"zero limit", "en", "menu bar", 0, {}},
        {"negative limit", "en", "menu bar", -3, {}},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        setLanguage(c.language);
        int calls = 0;
        EXPECT_EQ(search(c.text, c.limit, &calls), c.anchors);
        EXPECT_EQ(calls, 1);
    }
}

TEST_F(HelpMenuSearchControllerTest, TitlesFollowTheContentLanguageOfTheUI)
{
    const HelpSearchTopic* settings = controller.topics().at(3);
    const std::pair<QString, QStringList> cases[] = {
        {"fr", {"Settings Reference", "Schedule, menu bar, target languages"}},
        {"zh-Hant", {QStringLiteral("設定詳解"), QStringLiteral("排程、選單列、目標語言")}},
        {"zh-TW", {QStringLiteral("設定詳解"), QStringLiteral("排程、選單列、目標語言")}},
        {"zh-Hans", {QStringLiteral("设置详解"), QStringLiteral("计划任务、菜单栏、目标语言")}},
    };
    for (const auto& [language, titles] : cases) {
        SCOPED_TRACE(language.toStdString());
        setLanguage(language);
        EXPECT_EQ(controller.localizedTitlesForItem(settings), titles);
    }
    QObject notATopic;
    EXPECT_TRUE(controller.localizedTitlesForItem(&notATopic).isEmpty());
    EXPECT_TRUE(controller.localizedTitlesForItem(nullptr).isEmpty());
}

TEST(HelpSearchTopic, TitleSegmentsFallBackToEnglishThenTheAnchor)
{
    const HelpSearchTopic withEnglish(QStringLiteral("a"), {},
        {{QStringLiteral("en"), {{QStringLiteral("English"), QStringLiteral("Sub")}}},
            {QStringLiteral("zh-Hans"), {{QStringLiteral("简体")}}}});
    EXPECT_EQ(withEnglish.titleSegments(QStringLiteral("zh-Hans")), QStringList{QStringLiteral("简体")});
    EXPECT_EQ(withEnglish.titleSegments(QStringLiteral("zh-Hant")),
        (QStringList{QStringLiteral("English"), QStringLiteral("Sub")}));
    const HelpSearchTopic withoutEnglish(
        QStringLiteral("b"), {}, {{QStringLiteral("zh-Hant"), {{QStringLiteral("繁體")}}}});
    EXPECT_EQ(withoutEnglish.titleSegments(QStringLiteral("en")), QStringList{QStringLiteral("b")});
}

TEST_F(HelpMenuSearchControllerTest, ChosenTopicOpensItsAnchorAfterTheDelayOnTheMainThread)
{
    QElapsedTimer timer;
    timer.start();
    std::thread caller([this] { controller.performActionForItem(controller.topics().at(5)); });
    caller.join();
    test::processEvents(50);
    EXPECT_TRUE(openedAnchors.isEmpty()) << "opened before the menu could close";
    ASSERT_TRUE(test::waitUntil([this] { return !openedAnchors.isEmpty(); }, 2000));
    EXPECT_GE(timer.elapsed(), HelpMenuSearchController::ActionDelayMs - 10);
    EXPECT_EQ(openedAnchors, QStringList{QStringLiteral("review-sheet")});
    EXPECT_EQ(actionThreads.value(0), QCoreApplication::instance()->thread());
}

TEST_F(HelpMenuSearchControllerTest, OtherItemsAreIgnoredAndShowAllSearchesTheTrimmedText)
{
    QObject notATopic;
    controller.performActionForItem(&notATopic);
    controller.performActionForItem(nullptr);
    controller.showAllHelpTopics(QStringLiteral("  rollback \n"));
    ASSERT_TRUE(test::waitUntil([this] { return !searchedTexts.isEmpty(); }, 2000));
    test::processEvents(HelpMenuSearchController::ActionDelayMs + 50);
    EXPECT_EQ(searchedTexts, QStringList{QStringLiteral("rollback")});
    EXPECT_TRUE(openedAnchors.isEmpty());
}

// The Help menu's search field lists the controller's topics (title and
// subtitle), then "show all"; its entries act through the controller.
TEST_F(HelpMenuSearchControllerTest, HelpMenuEntriesListTopicsThroughTheController)
{
    int bookOpened = 0;
    const QList<platform::StatusMenuEntry> entries = helpMenuEntries(controller, [&] { ++bookOpened; });
    ASSERT_EQ(entries.size(), 3);
    ASSERT_TRUE(entries[0].search);
    EXPECT_EQ(entries[0].title, QStringLiteral("Search Help"));
    EXPECT_TRUE(entries[1].isSeparator);
    EXPECT_EQ(entries[2].title, QStringLiteral("Sorvi Help"));

    const auto titles = [](const QList<platform::StatusMenuEntry>& found) {
        QStringList list;
        for (const auto& entry : found)
            list.append(entry.title);
        return list;
    };
    struct Case
    {
        QString text;
        QString language;
        QStringList titles;
    };
    const Case cases[] = {
        {QStringLiteral("menu bar"), QStringLiteral("en"),
            {QStringLiteral("Settings Reference — Schedule, menu bar, target languages"),
                QStringLiteral("About, Help, Menu Bar — Updates, feedback, privacy policy"),
                QStringLiteral("Show All Help Topics")}},
        {QStringLiteral("設定"), QStringLiteral("zh-Hant"),
            {QStringLiteral("設定詳解 — 排程、選單列、目標語言"), QStringLiteral("顯示所有說明主題")}},
        {QStringLiteral("   "), QStringLiteral("en"), {}},
        {QStringLiteral("no such topic"), QStringLiteral("en"), {QStringLiteral("Show All Help Topics")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        setLanguage(c.language);
        EXPECT_EQ(titles(entries[0].search(c.text)), c.titles);
    }

    setLanguage(QStringLiteral("en"));
    const auto found = entries[0].search(QStringLiteral("rollback"));
    ASSERT_EQ(found.size(), 2);
    found[0].action();
    found[1].action();
    ASSERT_TRUE(test::waitUntil([this] { return !openedAnchors.isEmpty() && !searchedTexts.isEmpty(); }, 2000));
    EXPECT_EQ(openedAnchors, QStringList{QStringLiteral("repair-tools")});
    EXPECT_EQ(searchedTexts, QStringList{QStringLiteral("rollback")});
    entries[2].action();
    EXPECT_EQ(bookOpened, 1);
}

} // namespace
