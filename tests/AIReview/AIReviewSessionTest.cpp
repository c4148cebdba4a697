// The session file, the sharing controls' session side, and the connection
// entry.
#include "AIReview/AIReviewSession.h"
#include "AIReview/AIReviewSheet.h"

#include "Common/AppSupport.h"
#include "Common/DomainError.h"
#include "Common/FileIO.h"
#include "Common/Localization.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QTemporaryDir>
#include <QThreadPool>

#include <sys/stat.h>

namespace sorvi::test {
namespace {

class AIReviewSessionTest : public ::testing::Test
{
protected:
    // A list a sheet started may still be running on a worker.
    void TearDown() override { QThreadPool::globalInstance()->waitForDone(); }

    QString folder() const { return m_root.filePath(QStringLiteral("Sorvi/ai_review")); }
    QString file() const { return AIReviewSession::sessionFilePath(folder()); }

    QJsonObject stored() const
    {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    }
    void store(const QJsonObject& object) const { storeBytes(QJsonDocument(object).toJson()); }
    void storeBytes(const QByteArray& bytes) const
    {
        QDir().mkpath(folder());
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    std::unique_ptr<AIReviewSheet> sheet(QStringList pids = {"C3", "B2", "A1"}, QStringList languages = {"jp", "kr"})
    {
        AIReviewSheet::Services services;
        services.sessionFolder = folder();
        services.runTool = [this](const QStringList& arguments) {
            QMutexLocker lock(&m_mutex);
            toolRuns.append(arguments);
            return QJsonObject{{"proposals", QJsonArray{QJsonObject{{"id", "p1"}}}}};
        };
        return std::make_unique<AIReviewSheet>(
            pids, languages, true, QStringLiteral("wikipedia"), nullptr, std::move(services));
    }

    // The session that matches sheet(), with members replaced and removed.
    static QJsonObject matching(const QJsonObject& changes = {}, const QStringList& removed = {})
    {
        QJsonObject session{{"version", 1}, {"enabled", true}, {"pids", QJsonArray{"A1", "B2", "C3"}},
            {"languages", QJsonArray{"jp", "kr"}}, {"enhanced", true}, {"han_family_mode", "wikipedia"},
            {"sort_metadata_mode", "original_language"}, {"fill_missing_sort_fields", false},
            {"skip_local_uploaded_tracks", true}};
        for (auto it = changes.begin(); it != changes.end(); ++it)
            session.insert(it.key(), it.value());
        for (const QString& key : removed)
            session.remove(key);
        return session;
    }

    QList<QStringList> runs()
    {
        QMutexLocker lock(&m_mutex);
        return toolRuns;
    }

    ScopedUserDefaults m_defaults;
    QTemporaryDir m_root;
    QMutex m_mutex;
    QList<QStringList> toolRuns;
};

TEST_F(AIReviewSessionTest, ShareAndStopWriteTheNineMembersPrivately)
{
    auto review = sheet();
    review->toggleSharing();
    EXPECT_TRUE(review->enabled());
    EXPECT_EQ(review->message(), localizedString(QStringLiteral("ai_review_shared")));
    const QJsonObject expected{{"version", 1}, {"enabled", true}, {"pids", QJsonArray{"A1", "B2", "C3"}},
        {"languages", QJsonArray{"jp", "kr"}}, {"enhanced", true}, {"han_family_mode", "wikipedia"},
        {"sort_metadata_mode", "original_language"}, {"fill_missing_sort_fields", false},
        {"skip_local_uploaded_tracks", true}};
    EXPECT_EQ(stored(), expected);
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(file()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(folder()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Sharing lists the proposals at once.
    EXPECT_TRUE(waitUntil([&] { return review->proposals().size() == 1; }));
    EXPECT_EQ(runs(), QList<QStringList>{{"list"}});

    m_defaults->set(QStringLiteral("sortMetadataMode"), QStringLiteral("title_only"));
    m_defaults->set(QStringLiteral("fillMissingSortFields"), true);
    review->toggleSharing();
    EXPECT_FALSE(review->enabled());
    EXPECT_EQ(review->message(), localizedString(QStringLiteral("ai_review_stopped")));
    QJsonObject stopped = expected;
    stopped.insert("enabled", false);
    stopped.insert("sort_metadata_mode", "title_only");
    stopped.insert("fill_missing_sort_fields", true);
    EXPECT_EQ(stored(), stopped);
    ASSERT_EQ(::stat(QFile::encodeName(file()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AIReviewSessionTest, ANewerSessionIsNeverOverwritten)
{
    const QByteArray newer = QJsonDocument(matching({{"version", 2}})).toJson();
    storeBytes(newer);
    auto review = sheet();
    for (int press = 0; press < 2; ++press) {
        review->toggleSharing();
        EXPECT_FALSE(review->enabled());
        EXPECT_EQ(review->message(), QStringLiteral("Update Sorvi before changing newer AI review data."));
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), newer);
    }
    try {
        AIReviewSession::writeSession({}, false, folder());
        ADD_FAILURE() << "written over a newer session";
    } catch (const DomainError& error) {
        EXPECT_EQ(error.domain(), QStringLiteral("Sorvi.AIReview"));
        EXPECT_EQ(error.code(), 1);
    }
    EXPECT_TRUE(AIReviewSession::sharedSessionPIDs(folder()).isEmpty());
    // The newer file still restores the sharing state when the rest matches.
    review->restoreSession();
    EXPECT_TRUE(review->enabled());
}

TEST_F(AIReviewSessionTest, AFailedWriteKeepsTheSharingStateAndSaysWhy)
{
    auto review = sheet();
    review->toggleSharing();
    ASSERT_TRUE(waitUntil([&] { return !review->busy(); }));
    const QJsonObject shared = stored();
    setAtomicWriteFault(
        [](const QString&) { return std::optional<QString>(QStringLiteral("No space left on device")); });
    review->toggleSharing();
    setAtomicWriteFault({});
    EXPECT_TRUE(review->enabled());
    EXPECT_EQ(review->message(), QStringLiteral("No space left on device"));
    EXPECT_EQ(stored(), shared);
}

TEST_F(AIReviewSessionTest, UnreadableSessionsAreWrittenOver)
{
    for (const QByteArray& bytes : {QByteArray("not json"), QByteArray("[1]"), QByteArray(R"({"version": "2"})"),
             QByteArray(R"({"version": 2.5})"), QByteArray(R"({"version": 1})")}) {
        SCOPED_TRACE(bytes.toStdString());
        storeBytes(bytes);
        EXPECT_NO_THROW(AIReviewSession::writeSession({{"A1"}, {"jp"}, false, "wikipedia"}, true, folder()));
        EXPECT_EQ(stored().value("pids"), QJsonArray{"A1"});
    }
}

TEST_F(AIReviewSessionTest, RestoreMatchesOnlyTheSameTracksAndSettings)
{
    struct Case
    {
        const char* name;
        QJsonObject changes;
        QStringList removed;
        bool restores;
    };
    const QList<Case> cases{
        {"same", {}, {}, true},
        {"pids in another order with repetitions", {{"pids", QJsonArray{"C3", "A1", "B2", "A1"}}}, {}, true},
        {"version not consulted", {{"version", 7}}, {}, true},
        {"not enabled", {{"enabled", false}}, {}, false},
        {"enabled as a number", {{"enabled", 1}}, {}, false},
        {"other tracks", {{"pids", QJsonArray{"A1", "B2"}}}, {}, false},
        {"pids missing", {}, {"pids"}, false},
        {"languages in another order", {{"languages", QJsonArray{"kr", "jp"}}}, {}, false},
        {"languages not strings", {{"languages", QJsonArray{"jp", 2}}}, {}, false},
        {"other mode", {{"enhanced", false}}, {}, false},
        {"other han family mode", {{"han_family_mode", "cn-first"}}, {}, false},
        {"other sort mode", {{"sort_metadata_mode", "title_only"}}, {}, false},
        {"fill missing sort fields absent", {}, {"fill_missing_sort_fields"}, false},
        {"skip local as a string", {{"skip_local_uploaded_tracks", "true"}}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            QMutexLocker lock(&m_mutex);
            toolRuns.clear();
        }
        store(matching(c.changes, c.removed));
        const QByteArray before = QJsonDocument(stored()).toJson();
        auto review = sheet();
        review->restoreSession();
        EXPECT_EQ(review->enabled(), c.restores);
        if (c.restores)
            EXPECT_TRUE(waitUntil([&] { return !review->busy() && review->proposals().size() == 1; }));
        else
            EXPECT_TRUE(runs().isEmpty());
        EXPECT_EQ(QJsonDocument(stored()).toJson(), before);
    }

    // A changed setting stops the match until share is pressed again.
    store(matching());
    m_defaults->set(QStringLiteral("sortMetadataMode"), QStringLiteral("title_only"));
    auto review = sheet();
    review->restoreSession();
    EXPECT_FALSE(review->enabled());
}

TEST_F(AIReviewSessionTest, SharedSessionPIDs)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        QStringList pids;
    };
    const auto json = [](const QJsonObject& changes) { return QJsonDocument(matching(changes)).toJson(); };
    const QList<Case> cases{
        {"shared", json({{"pids", QJsonArray{"B2", "A1"}}}), {"B2", "A1"}},
        {"not enabled", json({{"enabled", false}}), {}},
        {"newer", json({{"version", 2}}), {}},
        {"version as text", json({{"version", "1"}}), {}},
        {"no version", QJsonDocument(matching({}, {"version"})).toJson(), {}},
        {"pids not all strings", json({{"pids", QJsonArray{"A1", 3}}}), {}},
        {"not an object", "[]", {}},
        {"not json", "{", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeBytes(c.bytes);
        EXPECT_EQ(AIReviewSession::sharedSessionPIDs(folder()), c.pids);
    }
    QFile::remove(file());
    EXPECT_TRUE(AIReviewSession::sharedSessionPIDs(folder()).isEmpty());

    // The repair window's accessor reads the application's own folder.
    EXPECT_EQ(AIReviewSession::sessionFolder(), appSupportDirectory() + QStringLiteral("/ai_review"));
    AIReviewSession::writeSession({{"F1"}, {"jp"}, false, "wikipedia"}, true);
    EXPECT_EQ(AIReviewSheet::sharedSessionPIDs(), QStringList{"F1"});
    QFile::remove(AIReviewSession::sessionFilePath());
}

TEST_F(AIReviewSessionTest, ShareNeedsTracksAndLanguages)
{
    for (const auto& [pids, languages] : QList<std::pair<QStringList, QStringList>>{{{}, {"jp"}}, {{"A1"}, {}}}) {
        auto review = sheet(pids, languages);
        EXPECT_FALSE(review->canShare());
        EXPECT_FALSE(review->canCopyConnection());
        EXPECT_FALSE(review->canRefresh());
        review->toggleSharing();
        EXPECT_FALSE(review->enabled());
        EXPECT_FALSE(QFile::exists(file()));
    }
}

TEST_F(AIReviewSessionTest, ConnectionEntryIsCopiedAsPlainJson)
{
    auto review = sheet();
    QStringList clipboard;
    review->services().setClipboardText = [&](const QString& text) { clipboard.append(text); };
    review->services().serviceBaseURL = [] { return QStringLiteral("https://service.test/base"); };
    review->services().serverScript = [] { return QStringLiteral("/opt/sorvi/resources/sorvi_mcp.py"); };
    review->services().interpreter = [] { return std::optional<QString>(); };

    review->copyConnection();
    EXPECT_TRUE(waitUntil([&] { return !review->message().isEmpty(); }));
    EXPECT_EQ(review->message(), localizedString(QStringLiteral("ai_review_runtime_missing")));
    EXPECT_TRUE(clipboard.isEmpty());

    review->services().interpreter = [] { return std::optional<QString>(QStringLiteral("/usr/bin/python3")); };
    review->copyConnection();
    EXPECT_TRUE(waitUntil([&] { return clipboard.size() == 1; }));
    EXPECT_EQ(review->message(), localizedString(QStringLiteral("ai_review_connection_copied")));
    const QJsonDocument entry = QJsonDocument::fromJson(clipboard.value(0).toUtf8());
    const QJsonObject expected{{"mcpServers",
        QJsonObject{{"sorvi",
            QJsonObject{{"command", "/usr/bin/python3"}, {"args", QJsonArray{"/opt/sorvi/resources/sorvi_mcp.py"}},
                {"env",
                    QJsonObject{{"SORVIM_ISRC_BACKEND_URL", "https://service.test/base"}, {"PYTHONIOENCODING", "utf-8"},
                        {"PYTHONDONTWRITEBYTECODE", "1"}}}}}}}};
    EXPECT_EQ(entry.object(), expected);
    // Pretty-printed with sorted keys: "args" comes before "command".
    EXPECT_LT(clipboard[0].indexOf(QStringLiteral("\"args\"")), clipboard[0].indexOf(QStringLiteral("\"command\"")));
    EXPECT_TRUE(clipboard[0].contains(QLatin1Char('\n')));
    EXPECT_FALSE(clipboard[0].contains(QStringLiteral("TOKEN")));
}

} // namespace
} // namespace sorvi::test
