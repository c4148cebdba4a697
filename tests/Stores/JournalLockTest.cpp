#include "JournalTestSupport.h"
#include "Stores/WriteRollbackJournalStore.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sorvi;
using namespace std::chrono_literals;
using test::fileBytes;
using test::writeEntry;

namespace {

// The runner stand-in, started in its own process.
class RunnerWriter
{
public:
    RunnerWriter(const QString& folder, const QStringList& arguments)
    {
        const QString python = QStandardPaths::findExecutable("python3");
        if (python.isEmpty())
            return;
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(python, QStringList{test::supportPath("journal/journal_writer.py"), folder} + arguments);
    }
    ~RunnerWriter()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool available() const { return m_process.state() != QProcess::NotRunning || m_process.exitCode() == 0; }
    bool waitForLine(const QByteArray& expected)
    {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(10000))
                return false;
        }
        return m_process.readLine().trimmed() == expected;
    }
    bool finishedCleanly(int timeoutMs = 60000)
    {
        return m_process.waitForFinished(timeoutMs) && m_process.exitStatus() == QProcess::NormalExit
            && m_process.exitCode() == 0;
    }
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
};

bool havePython() { return !QStandardPaths::findExecutable("python3").isEmpty(); }

} // namespace

TEST(JournalLock, AppendsFromTheRunnerAndTheApplicationInterleaveWithoutLoss)
{
    ASSERT_TRUE(havePython()) << "the runner stand-in needs python3";
    QTemporaryDir dir;
    WriteRollbackJournalStore store(dir.path());
    constexpr int Each = 150;

    RunnerWriter runner(dir.path(), {"append", QString::number(Each), "RUNNER"});
    ASSERT_TRUE(runner.waitForLine("started"));
    for (int i = 0; i < Each; ++i)
        ASSERT_TRUE(store.append({writeEntry(QStringLiteral("APP%1").arg(i, 5, 10, QLatin1Char('0')), 1000 + i)},
            QStringLiteral("app-op"), QStringLiteral("damage_repair_apply")));
    ASSERT_TRUE(runner.finishedCleanly());

    // The main file is whole and holds every track of both writers.
    auto payload = WriteRollbackJournalPayload::fromJson(fileBytes(store.journalURL()));
    ASSERT_TRUE(payload.has_value());
    QSet<QString> mainTracks;
    for (const auto& item : payload->items)
        mainTracks.insert(item.persistentID);
    EXPECT_EQ(mainTracks.size(), 2 * Each);
    EXPECT_EQ(payload->items.size(), 2 * Each);

    // Every overflow line is a whole entry, each write exactly once.
    QMap<QString, int> lines;
    for (const QByteArray& text : fileBytes(store.overflowURL()).split('\n')) {
        if (text.isEmpty())
            continue;
        const QJsonObject object = test::parseObject(text);
        ASSERT_FALSE(object.isEmpty()) << text.constData();
        ++lines[object.value("pid").toString()];
    }
    EXPECT_EQ(lines.size(), 2 * Each);
    for (auto it = lines.begin(); it != lines.end(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
    EXPECT_EQ(store.latestEntriesByTrack().size(), 2 * Each);
}

TEST(JournalLock, WaitsForAHolderThatLetsGo)
{
    ASSERT_TRUE(havePython()) << "the runner stand-in needs python3";
    QTemporaryDir dir;
    WriteRollbackJournalStore::Options options;
    options.lockWaitLimit = 10s;
    WriteRollbackJournalStore store(dir.path(), options);

    RunnerWriter holder(dir.path(), {"hold", "0.6"});
    ASSERT_TRUE(holder.waitForLine("locked"));
    QElapsedTimer waited;
    waited.start();
    EXPECT_TRUE(store.append({writeEntry("A", 1)}));
    EXPECT_GE(waited.elapsed(), 300);
    EXPECT_TRUE(holder.finishedCleanly());
    EXPECT_EQ(store.latestEntriesByTrack().size(), 1);
}

TEST(JournalLock, GivesUpOnAHolderThatNeverLetsGoAndChangesNothing)
{
    ASSERT_TRUE(havePython()) << "the runner stand-in needs python3";
    QTemporaryDir dir;
    WriteRollbackJournalStore::Options options;
    options.lockWaitLimit = 400ms;
    WriteRollbackJournalStore store(dir.path(), options);
    ASSERT_TRUE(store.append({writeEntry("BEFORE", 1)}));
    const QByteArray mainBefore = fileBytes(store.journalURL());
    const QByteArray overflowBefore = fileBytes(store.overflowURL());

    RunnerWriter holder(dir.path(), {"hold", "600"});
    ASSERT_TRUE(holder.waitForLine("locked"));
    test::LogWatch log;
    QElapsedTimer waited;
    waited.start();
    EXPECT_FALSE(store.append({writeEntry("BLOCKED", 2)}));
    EXPECT_GE(waited.elapsed(), 380);
    EXPECT_LT(waited.elapsed(), 5000);
    EXPECT_EQ(log.count("[History] Timed out after 400 ms waiting for the rollback journal lock"), 1);
    EXPECT_EQ(fileBytes(store.journalURL()), mainBefore);
    EXPECT_EQ(fileBytes(store.overflowURL()), overflowBefore);
    // Reads take no lock and go on working meanwhile.
    EXPECT_EQ(store.latestEntriesByTrack().size(), 1);

    holder.kill();
    EXPECT_TRUE(store.append({writeEntry("AFTER", 3)}));
    EXPECT_EQ(store.latestEntriesByTrack().size(), 2);
}

// The store keeps what it wrote as its decoded state; an append the runner
// made in between must still be seen by the next one.
TEST(JournalLock, AnotherProcesssAppendBetweenTwoOfOursIsKept)
{
    if (!havePython())
        GTEST_SKIP() << "python3 is not installed";
    QTemporaryDir dir;
    WriteRollbackJournalStore store(dir.path());
    ASSERT_TRUE(store.append({writeEntry("A", 1000)}, QStringLiteral("op-1")));

    RunnerWriter runner(dir.path(), {"append", "1", "R"});
    ASSERT_TRUE(runner.waitForLine("started"));
    ASSERT_TRUE(runner.finishedCleanly());

    ASSERT_TRUE(store.append({writeEntry("B", 3000)}, QStringLiteral("op-2")));
    auto items = [&store] {
        auto payload = WriteRollbackJournalPayload::fromJson(fileBytes(store.journalURL()));
        EXPECT_TRUE(payload.has_value());
        return payload ? payload->items : QList<WriteRollbackJournalEntry>();
    };
    auto main = items();
    ASSERT_EQ(main.size(), 3);
    EXPECT_EQ(main[0].persistentID, "B");
    EXPECT_EQ(main[1].persistentID, "R00000");
    EXPECT_EQ(main[1].operationID, QString("runner-op"));
    EXPECT_EQ(main[2].persistentID, "A");

    // A write continuing the runner's is linked to it, not started afresh.
    auto continued = writeEntry("R00000", 4000);
    continued.before = RollbackMetadataSnapshot{};
    continued.before.title = QStringLiteral("R00000 new");
    continued.before.artist = QStringLiteral("Runner");
    continued.before.album = QStringLiteral("Album");
    continued.before.capturedFields = QSet<QString>{QStringLiteral("title")};
    ASSERT_TRUE(store.append({continued}, QStringLiteral("op-3")));
    main = items();
    ASSERT_EQ(main.size(), 3);
    EXPECT_EQ(main[0].inputLineage, QString("continuous"));
    EXPECT_EQ(main[0].rootBefore->title, "R00000 old");
    const auto latest = store.latestEntriesByTrack();
    EXPECT_EQ(QSet<QString>(latest.keyBegin(), latest.keyEnd()), QSet<QString>({"A", "B", "R00000"}));
}
