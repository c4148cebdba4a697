// The share history over its file and the run logs: imports, markers,
// merging, and logs that cannot be read or hold an over-long line.
#include "Sharing/RunShareHistoryStore.h"
#include "Common/FileIO.h"
#include "ShareTestSupport.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace sorvi {
namespace {

using test::shareEventLine;
using test::shareWrite;

const QString kSucceeded = QStringLiteral("[2026-03-01T08:05:09.042Z] INFO: Run exited with code 0; automation "
                                          "children cleaned up.");

QString pid(int n) { return QStringLiteral("%1").arg(n, 16, 16, QLatin1Char('0')).toUpper(); }

// A log line writing track n's title from "Old n" to after.
QString titleWrite(int n, const QString& after, double ts, const QString& artist = QStringLiteral("A"))
{
    const QJsonObject before{{"title", QStringLiteral("Old %1").arg(n)}, {"artist", artist}, {"album", "B"}};
    const QJsonObject written{{"title", after}, {"artist", artist}, {"album", "B"}};
    return QStringLiteral("[2026-03-01T08:05:09.042Z] ")
        + shareEventLine("UPDATEDWRITE|", shareWrite(pid(n), before, written, ts));
}

class RunShareHistoryStoreTest : public ::testing::Test
{
protected:
    void writeLog(const QString& name, const QStringList& lines, bool finalLineFeed = true)
    {
        QDir().mkpath(logs());
        QFile file(logs() + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(lines.join(QLatin1Char('\n')).toUtf8());
        if (finalLineFeed)
            file.write("\n");
    }
    QString logs() const { return folder.path() + QStringLiteral("/Logs"); }
    QString historyFile() const { return folder.path() + QStringLiteral("/share_history_v1.json"); }
    QJsonObject savedHistory() const
    {
        QFile file(historyFile());
        file.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    static QStringList titles(const RunShareReport& report)
    {
        QStringList after;
        for (const ShareRestorationExample& example : report.examples)
            after.append(example.after);
        after.sort();
        return after;
    }

    QTemporaryDir folder;
    test::FakeClock clock;
};

TEST_F(RunShareHistoryStoreTest, FirstCallStartsAnEmptyHistory)
{
    RunShareHistoryStore store(folder.path());
    const auto load = store.load().result();
    ASSERT_TRUE(load.report) << load.error.toStdString();
    EXPECT_EQ(load.report->changedTrackCount, 0);
    EXPECT_TRUE(load.report->historical);
    EXPECT_TRUE(load.report->applied);
    const QJsonObject saved = savedHistory();
    EXPECT_EQ(saved.value(QStringLiteral("version")).toInt(), 1);
    EXPECT_TRUE(saved.value(QStringLiteral("artworkMigrationComplete")).toBool());
    EXPECT_TRUE(saved.value(QStringLiteral("ids")).toArray().isEmpty());
}

TEST_F(RunShareHistoryStoreTest, ALogsExamplesTakeTheLastArtworkNamedForThemWhereverItStands)
{
    const auto artwork = [](int n, const QString& title) {
        return QStringLiteral("[2026-03-01T08:05:09.042Z] INFO: ARTWORK|https://art.example/%1.jpg|%2|A|B")
            .arg(n)
            .arg(title);
    };
    writeLog(QStringLiteral("sorvi_a.log"),
        {artwork(1, QStringLiteral("New 1")), artwork(2, QStringLiteral("Other")),
            titleWrite(1, QStringLiteral("New 1"), 10), artwork(3, QStringLiteral("New 1")),
            titleWrite(2, QStringLiteral("New 2"), 10), artwork(4, QStringLiteral("New 2")),
            titleWrite(3, QStringLiteral("New 3"), 10), kSucceeded});
    int opened = 0;
    RunShareHistoryStore store(folder.path(), [&opened](QFile& file) {
        ++opened;
        return file.open(QIODevice::ReadOnly);
    });
    const auto load = store.load().result();
    ASSERT_TRUE(load.report) << load.error.toStdString();
    QMap<QString, std::optional<QString>> artworkByID;
    for (const ShareRestorationExample& example : load.report->examples)
        artworkByID.insert(example.id, example.artworkURL);
    EXPECT_EQ(artworkByID,
        (QMap<QString, std::optional<QString>>{{pid(1), QStringLiteral("https://art.example/3.jpg")},
            {pid(2), QStringLiteral("https://art.example/4.jpg")}, {pid(3), std::nullopt}}));
    EXPECT_EQ(opened, 1);
}

TEST_F(RunShareHistoryStoreTest, ImportsGeneratedRunLogsAndGoesOnPastBadOnes)
{
    const QString artwork = QStringLiteral("ARTWORK|https://art.example/1.jpg|New 1|A|B");
    writeLog(QStringLiteral("sorvi_a.log"), {titleWrite(1, QStringLiteral("New 1"), 10), artwork, kSucceeded});
    writeLog(QStringLiteral("sorvi_b.log"),
        {titleWrite(2, QStringLiteral("Cancelled"), 10), kSucceeded,
            QStringLiteral("INFO: Runner outcome=cancelled, exit_code=0, run_id=b")});
    writeLog(QStringLiteral("sorvi_c.log"), {titleWrite(3, QStringLiteral("Unfinished"), 10)});
    // The log redaction rewrote this artist: the example may not reach a poster.
    writeLog(QStringLiteral("sorvi_d.log"),
        {titleWrite(4, QStringLiteral("New 4"), 10, QStringLiteral("token=<redacted>")), kSucceeded});
    writeLog(QStringLiteral("sorvi_e.log"), {titleWrite(5, QStringLiteral("Lost"), 10), kSucceeded});
    writeLog(QStringLiteral("sorvi_f.log"),
        {titleWrite(6, QStringLiteral("Lost too"), 10), kSucceeded,
            QString(2 * RunShareHistoryStore::MaxLineBytes, QLatin1Char('x'))});
    writeLog(QStringLiteral("sorvi_g.log"), {titleWrite(7, QStringLiteral("New 7"), 10), kSucceeded}, false);
    writeLog(QStringLiteral("app.log"), {titleWrite(8, QStringLiteral("Not a run"), 10), kSucceeded});
    writeLog(QStringLiteral("sorvi_h.txt"), {titleWrite(9, QStringLiteral("Not a run"), 10), kSucceeded});

    int opened = 0;
    RunShareHistoryStore store(folder.path(), [&opened](QFile& file) {
        ++opened;
        return !file.fileName().endsWith(QLatin1String("sorvi_e.log")) && file.open(QIODevice::ReadOnly);
    });
    const auto load = store.load().result();
    ASSERT_TRUE(load.report) << load.error.toStdString();
    EXPECT_EQ(load.skippedLogs, (QStringList{QStringLiteral("sorvi_e.log"), QStringLiteral("sorvi_f.log")}));
    EXPECT_EQ(load.report->changedIDs, (QStringList{pid(1), pid(4), pid(7)}));
    EXPECT_EQ(titles(*load.report), (QStringList{QStringLiteral("New 1"), QStringLiteral("New 7")}));
    for (const ShareRestorationExample& example : load.report->examples) {
        if (example.id == pid(1)) {
            EXPECT_EQ(example.artworkURL, QStringLiteral("https://art.example/1.jpg"));
        }
    }
    EXPECT_EQ(savedHistory().value(QStringLiteral("importedLogs")).toObject().keys(),
        (QStringList{
            "sorvi_a.log", "sorvi_b.log", "sorvi_c.log", "sorvi_d.log", "sorvi_e.log", "sorvi_f.log", "sorvi_g.log"}));
    EXPECT_EQ(opened, 7);

    // The history keeps working: nothing is read again, a new report merges.
    RunShareReport run;
    run.applied = true;
    run.changedIDs = {pid(1), pid(10)};
    run.examples = {test::shareExample(pid(10), 20)};
    const auto next = store.load(run).result();
    ASSERT_TRUE(next.report) << next.error.toStdString();
    EXPECT_EQ(opened, 7);
    EXPECT_TRUE(next.skippedLogs.isEmpty());
    EXPECT_EQ(next.report->changedIDs, (QStringList{pid(1), pid(4), pid(7), pid(10)}));
    EXPECT_NE(next.report->id, load.report->id);

    // A fresh store reads the file back; a changed log is read again.
    writeLog(QStringLiteral("sorvi_c.log"), {titleWrite(3, QStringLiteral("Finished"), 10), kSucceeded});
    QFile changed(logs() + QStringLiteral("/sorvi_c.log"));
    ASSERT_TRUE(changed.open(QIODevice::ReadWrite));
    ASSERT_TRUE(changed.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime));
    changed.close();
    RunShareHistoryStore reopened(folder.path());
    const auto again = reopened.load().result();
    ASSERT_TRUE(again.report) << again.error.toStdString();
    EXPECT_EQ(again.report->changedIDs, (QStringList{pid(1), pid(3), pid(4), pid(7), pid(10)}));
}

// The file is written only when the history changed: a repeat load, from
// the store's own state or from the file, writes nothing; a new log, a new
// track or a newer example writes it once.
TEST_F(RunShareHistoryStoreTest, HistoryIsWrittenOnlyWhenItChanged)
{
    writeLog(QStringLiteral("sorvi_a.log"), {titleWrite(1, QStringLiteral("New 1"), 10), kSucceeded});
    int writes = 0;
    setAtomicWriteFault([&](const QString& path) {
        writes += path == historyFile() ? 1 : 0;
        return std::optional<QString>();
    });
    RunShareHistoryStore store(folder.path());
    ASSERT_TRUE(store.load().result().report);
    ASSERT_TRUE(store.load().result().report);
    EXPECT_EQ(writes, 1);

    // The log wrote track 1's example at 10.
    RunShareReport run;
    run.applied = true;
    run.changedIDs = {pid(1)};
    run.examples = {test::shareExample(pid(1), 5)};
    struct Step
    {
        const char* name;
        std::function<void()> change;
        int writes;
    };
    const QList<Step> steps{
        {"a known track with an older example", [] {}, 1},
        {"a new track", [&] { run.changedIDs.append(pid(2)); }, 2},
        {"a newer example", [&] { run.examples[0] = test::shareExample(pid(1), 30); }, 3},
        {"the same report again", [] {}, 3},
        {"a new log", [&] { writeLog(QStringLiteral("sorvi_b.log"), {kSucceeded}); }, 4},
    };
    for (const Step& step : steps) {
        step.change();
        const auto load = store.load(run).result();
        EXPECT_TRUE(load.report) << step.name;
        EXPECT_EQ(writes, step.writes) << step.name;
    }
    // A store that reads the file back writes nothing either.
    RunShareHistoryStore reopened(folder.path());
    const auto again = reopened.load(run).result();
    setAtomicWriteFault({});
    ASSERT_TRUE(again.report);
    EXPECT_EQ(again.report->changedIDs, (QStringList{pid(1), pid(2)}));
    EXPECT_EQ(writes, 4);
}

TEST_F(RunShareHistoryStoreTest, MergeKeepsTheLatestExample)
{
    RunShareHistoryStore::State state;
    RunShareReport report;
    report.applied = true;
    report.changedIDs = {pid(1)};
    ShareRestorationExample example = test::shareExample(pid(1), 20);
    report.examples = {example};
    state.merge(report);

    struct Case
    {
        const char* name;
        bool applied;
        double updatedAt;
        double kept;
    };
    for (const Case& c : QList<Case>{{"older", true, 10, 20}, {"equal", true, 20, 20}, {"later", true, 30, 30},
             {"not applied", false, 40, 30}}) {
        report.applied = c.applied;
        report.changedIDs = {pid(1), pid(2)};
        report.examples[0].updatedAt = c.updatedAt;
        report.examples[0].after = QString::fromLatin1(c.name);
        const QString before = state.examples.value(pid(1)).after;
        state.merge(report);
        EXPECT_EQ(state.examples.value(pid(1)).updatedAt, c.kept) << c.name;
        EXPECT_EQ(state.examples.value(pid(1)).after, c.updatedAt == c.kept ? QString::fromLatin1(c.name) : before)
            << c.name;
    }
    EXPECT_EQ(state.ids.size(), 2u);
}

TEST_F(RunShareHistoryStoreTest, ArtworkMigrationReimportsEveryLog)
{
    writeLog(QStringLiteral("sorvi_a.log"),
        {titleWrite(1, QStringLiteral("New 1"), 10), QStringLiteral("ARTWORK|https://art.example/9.jpg|New 1|A|B"),
            kSucceeded});
    {
        RunShareHistoryStore store(folder.path());
        ASSERT_TRUE(store.load().result().report);
    }
    // An older history: the example without artwork, the flag missing.
    QJsonObject saved = savedHistory();
    QJsonObject examples = saved.value(QStringLiteral("examples")).toObject();
    QJsonObject example = examples.value(pid(1)).toObject();
    example.remove(QStringLiteral("artworkURL"));
    examples.insert(pid(1), example);
    saved.insert(QStringLiteral("examples"), examples);
    saved.remove(QStringLiteral("artworkMigrationComplete"));
    QFile file(historyFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(saved).toJson());
    file.close();

    RunShareHistoryStore store(folder.path());
    const auto load = store.load().result();
    ASSERT_TRUE(load.report);
    ASSERT_EQ(load.report->examples.size(), 1);
    EXPECT_EQ(load.report->examples[0].artworkURL, QStringLiteral("https://art.example/9.jpg"));
    EXPECT_TRUE(savedHistory().value(QStringLiteral("artworkMigrationComplete")).toBool());
}

TEST_F(RunShareHistoryStoreTest, ANewerHistoryFailsAndStaysInPlace)
{
    const QByteArray content(R"({"version":2,"ids":[],"examples":{},"importedLogs":{}})");
    QFile file(historyFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    RunShareHistoryStore store(folder.path());
    const auto load = store.load({}, true).result();
    EXPECT_FALSE(load.report);
    EXPECT_FALSE(load.error.isEmpty());
    EXPECT_TRUE(load.setAsideAs.isEmpty());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), content);
}

// A damaged history is kept beside itself and a new one begun; the place is
// told once, to the caller that shows it.
TEST_F(RunShareHistoryStoreTest, ADamagedHistoryIsKeptAsideAndANewOneBegun)
{
    for (const QByteArray& content : {QByteArray(R"({"version":1,"ids":[3],"examples":{},"importedLogs":{}})"),
             QByteArray(R"({"version":1,"ids":["0000000000000001"],"exam)"), QByteArray("{"), QByteArray()}) {
        SCOPED_TRACE(content.toStdString());
        for (const QFileInfo& kept : QDir(folder.path()).entryInfoList(QDir::Files))
            QFile::remove(kept.filePath());
        QFile file(historyFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        writeLog(QStringLiteral("sorvi_a.log"), {titleWrite(1, QStringLiteral("New 1"), 100), kSucceeded});

        RunShareHistoryStore store(folder.path());
        RunShareReport run;
        run.applied = true;
        run.changedIDs = {pid(2)};
        const auto recorded = store.load(run).result();
        ASSERT_TRUE(recorded.report) << recorded.error.toStdString();
        EXPECT_EQ(recorded.report->changedTrackCount, 2) << "the logs and the run, in a new history";
        EXPECT_TRUE(recorded.setAsideAs.isEmpty()) << "left for the caller that shows it";

        const QMap<QString, QByteArray> aside = test::historyKeptAside(folder.path());
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(aside.first(), content);
        EXPECT_EQ(savedHistory().value(QStringLiteral("ids")).toArray().size(), 2);

        const auto shown = store.load({}, true).result();
        EXPECT_EQ(shown.setAsideAs, folder.filePath(aside.firstKey()));
        EXPECT_TRUE(store.load({}, true).result().setAsideAs.isEmpty()) << "told once";
    }
}

TEST_F(RunShareHistoryStoreTest, FailedSaveKeepsTheStateUnloaded)
{
    RunShareHistoryStore store(folder.path());
    setAtomicWriteFault([](const QString&) { return std::optional<QString>(QStringLiteral("disk full")); });
    const auto failed = store.load().result();
    setAtomicWriteFault({});
    EXPECT_FALSE(failed.report);
    EXPECT_EQ(failed.error, QStringLiteral("disk full"));
    EXPECT_FALSE(QFile::exists(historyFile()));
    EXPECT_TRUE(store.load().result().report);
}

} // namespace
} // namespace sorvi
