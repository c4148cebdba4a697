#include "App/HelpMenuSearchController.h"

#include "Common/HelpBook.h"
#include "Common/Localization.h"

#include <QCoreApplication>
#include <QTimer>

#include <vector>

namespace sorvi {
namespace {

struct TopicRow
{
    const char* anchor;
    std::vector<const char*> searchTerms;
    std::vector<const char*> en;
    std::vector<const char*> zhHans;
    std::vector<const char*> zhHant;
};

QStringList fromUtf8(const std::vector<const char*>& texts)
{
    QStringList list;
    for (const char* text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

// Literals are UTF-8.
const std::vector<TopicRow>& topicTable()
{
    static const std::vector<TopicRow> rows = {
        {"quick-start",
         {"quick start", "start here", "auto write", "manual review", "manual write", "all library", "selected songs",
          "quick", "default run", "快速开始", "快速開始", "自动写入", "自動寫入", "手动复核", "手動複核",
          "只修自己选的歌", "只修自己選的歌"},
         {"Quick Start", "Auto Write and selected songs"},
         {"快速开始", "Auto Write 与只修选中歌曲"},
         {"快速開始", "Auto Write 與只修選中歌曲"}},
        {"first-launch",
         {"first launch", "onboarding", "setup", "traditional", "enhanced", "target languages", "sinitic", "skip setup",
          "首次启动", "首次啟動", "引导", "引導", "模式选择", "模式選擇", "目标语言", "目標語言"},
         {"First Launch", "Modes and target languages"},
         {"首次启动", "模式与目标语言"},
         {"首次啟動", "模式與目標語言"}},
        {"main-window",
         {"main window", "run", "pause", "resume", "stop", "progress", "status", "主窗口", "主視窗", "运行", "執行",
          "暂停", "暫停", "恢复", "恢復"},
         {"Main Window", "Run controls and progress"},
         {"主窗口", "运行控制与进度"},
         {"主視窗", "執行控制與進度"}},
        {"settings",
         {"settings", "schedule", "auto run", "menu bar", "hide dock icon", "enhanced mode", "target languages",
          "start at login", "设置", "設定", "计划任务", "排程", "菜单栏", "選單列", "启动项", "啟動項"},
         {"Settings Reference", "Schedule, menu bar, target languages"},
         {"设置详解", "计划任务、菜单栏、目标语言"},
         {"設定詳解", "排程、選單列、目標語言"}},
        {"repair-tools",
         {"repair tools", "restore original", "rollback", "damaged metadata", "repair web player albums",
          "clean web player orphan albums", "refresh music app view", "repair", "restore", "修复工具", "修復工具",
          "恢复原始", "恢復原始", "回滚", "回滾", "坏元数据", "壞中繼資料", "web player", "刷新 music app",
          "重新整理 music app"},
         {"Repair Tools", "Rollback, Web Player, damaged metadata"},
         {"修复工具", "回滚、Web Player、坏元数据"},
         {"修復工具", "回滾、Web Player、壞中繼資料"}},
        {"review-sheet",
         {"review window", "review sheet", "lookup all", "lookup region", "apply selected", "ignore next time",
          "manual review", "review", "复核窗口", "複核視窗", "人工复核", "人工複核", "应用选中", "套用選中",
          "lookup"},
         {"Repair Review Window", "Lookup and apply selected rows"},
         {"复核窗口", "查询并应用选中行"},
         {"複核視窗", "查詢並套用選中行"}},
        {"about-help",
         {"about", "help", "privacy policy", "feedback", "check for updates", "join group", "menu bar", "dockless",
          "关于", "關於", "帮助", "幫助", "隐私政策", "隱私政策", "反馈", "回饋"},
         {"About, Help, Menu Bar", "Updates, feedback, privacy policy"},
         {"关于、帮助、菜单栏", "更新、反馈、隐私政策"},
         {"關於、幫助、選單列", "更新、回饋、隱私政策"}},
        {"troubleshooting",
         {"troubleshooting", "permissions", "appleevents", "large library", "music app sync", "region mismatch",
          "dependencies", "排错", "排錯", "权限", "權限", "大曲库", "大曲庫", "同步", "依赖", "依賴"},
         {"Troubleshooting", "Permissions, sync, large-library issues"},
         {"排错", "权限、同步、大曲库问题"},
         {"排錯", "權限、同步、大曲庫問題"}},
    };
    return rows;
}

} // namespace

HelpSearchTopic::HelpSearchTopic(QString anchor, QStringList searchTerms,
                                 QHash<QString, HelpSearchPresentation> presentations, QObject* parent)
    : QObject(parent)
    , m_anchor(std::move(anchor))
    , m_searchTerms(std::move(searchTerms))
    , m_presentations(std::move(presentations))
{
}

QStringList HelpSearchTopic::titleSegments(const QString& language) const
{
    if (const auto it = m_presentations.constFind(language); it != m_presentations.constEnd())
        return it->titleSegments;
    if (const auto it = m_presentations.constFind(QStringLiteral("en")); it != m_presentations.constEnd())
        return it->titleSegments;
    return {m_anchor};
}

HelpMenuSearchController& HelpMenuSearchController::shared()
{
    static HelpMenuSearchController* instance = new HelpMenuSearchController();
    return *instance;
}

HelpMenuSearchController::HelpMenuSearchController(Actions actions, QObject* parent)
    : QObject(parent)
    , m_actions(std::move(actions))
{
    if (!m_actions.openAnchor)
        m_actions.openAnchor = [](const QString& anchor) { openHelpAnchor(anchor); };
    if (!m_actions.searchBook)
        m_actions.searchBook = [](const QString& text) { searchHelpBook(text); };
    for (const TopicRow& row : topicTable()) {
        m_topics.append(new HelpSearchTopic(QString::fromLatin1(row.anchor), fromUtf8(row.searchTerms),
                                            {
                                                {QStringLiteral("en"), {fromUtf8(row.en)}},
                                                {QStringLiteral("zh-Hans"), {fromUtf8(row.zhHans)}},
                                                {QStringLiteral("zh-Hant"), {fromUtf8(row.zhHant)}},
                                            },
                                            this));
    }
}

QString HelpMenuSearchController::helpTitleLanguage()
{
    return contentLanguageCode(appLanguageFromCode(storedLanguageCode()));
}

void HelpMenuSearchController::searchForItems(const QString& searchString, int resultLimit,
                                              const MatchedItemHandler& handler) const
{
    QList<QObject*> results;
    if (resultLimit >= 1) {
        const QString query = foldedForSearch(searchString);
        const QString language = helpTitleLanguage();
        for (HelpSearchTopic* topic : m_topics) {
            if (query.isEmpty())
                break;
            const QStringList candidates = topic->titleSegments(language) + topic->searchTerms();
            for (const QString& candidate : candidates) {
                if (foldedForSearch(candidate).contains(query)) {
                    results.append(topic);
                    break;
                }
            }
        }
    }
    if (handler)
        handler(results.mid(0, std::max(0, resultLimit)));
}

QStringList HelpMenuSearchController::localizedTitlesForItem(const QObject* item) const
{
    const auto* topic = qobject_cast<const HelpSearchTopic*>(item);
    return topic ? topic->titleSegments(helpTitleLanguage()) : QStringList();
}

void HelpMenuSearchController::performActionForItem(const QObject* item) const
{
    const auto* topic = qobject_cast<const HelpSearchTopic*>(item);
    if (!topic)
        return;
    later([open = m_actions.openAnchor, anchor = topic->anchor()] { open(anchor); });
}

void HelpMenuSearchController::showAllHelpTopics(const QString& searchString) const
{
    later([search = m_actions.searchBook, text = searchString.trimmed()] { search(text); });
}

void HelpMenuSearchController::later(std::function<void()> action) const
{
    // Hop to the main thread first: a timer needs a thread with an event loop.
    QObject* mainContext = QCoreApplication::instance();
    if (!mainContext)
        return;
    QMetaObject::invokeMethod(
        mainContext,
        [mainContext, action = std::move(action)] { QTimer::singleShot(ActionDelayMs, mainContext, action); },
        Qt::QueuedConnection);
}

} // namespace sorvi
