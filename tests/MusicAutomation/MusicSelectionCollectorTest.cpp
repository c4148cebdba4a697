#include "MusicAutomation/MusicSelectionCollector.h"

#include "Common/Localization.h"
#include "MusicSimFixture.h"
#include "support/ProcessProbe.h"

#include <QJsonArray>

#include <csignal>

using namespace sorvi;
using sorvi::test::waitUntil;

namespace {

const QString A = QStringLiteral("00000000000000A1");
const QString B = QStringLiteral("00000000000000B2");
const QString C = QStringLiteral("00000000000000C3");

QString commandLine(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll().replace('\0', ' ')) : QString();
}

bool groupIsGone(qint64 pgid) { return ::kill(pid_t(-pgid), 0) != 0; }

class CollectorTest : public sorvi::test::MusicSimTest
{
public:
    void SetUp() override
    {
        MusicSimTest::SetUp();
        QJsonArray tracks{sorvi::test::simTrack(1, A, QStringLiteral("Blue"), QStringLiteral("AL00000000000001")),
            sorvi::test::simTrack(2, B, QStringLiteral("Blue"), QStringLiteral("AL00000000000001")),
            sorvi::test::simTrack(3, C, QStringLiteral("Green"), QStringLiteral("AL00000000000002"))};
        m_tracks = tracks;
        setLibrary({});
    }

    void setLibrary(const QStringList& selection, const QJsonObject& application = {})
    {
        writeLibrary(m_tracks,
            {{QStringLiteral("selection"), QJsonArray::fromStringList(selection)},
                {QStringLiteral("application"), application}});
    }

    QJsonArray m_tracks;
};

} // namespace

TEST_F(CollectorTest, ReportsSelectionChangesWithLabelsAndStopsItsWholeGroup)
{
    const QString pidFile = m_folder.filePath(QStringLiteral("grandchild.pid"));
    qputenv("FAKE_SUPERVISOR_GRANDCHILD_PIDFILE", pidFile.toUtf8());
    setLibrary({A, B});
    MusicSelectionCollector collector;
    collector.start();
    collector.start(); // a second start while starting does nothing
    ASSERT_TRUE(waitUntil([&] { return collector.isCollecting(); }, 10000));
    qunsetenv("FAKE_SUPERVISOR_GRANDCHILD_PIDFILE");
    const qint64 poller = collector.pollerProcessID();
    // The child may still be between its fork and its exec.
    EXPECT_TRUE(waitUntil([&] { return commandLine(poller).contains(QStringLiteral("runner_lifecycle.py")); }, 10000));

    // The labelled report renames the group to its album.
    ASSERT_TRUE(waitUntil(
        [&] {
            return collector.basket().groups().size() == 1
                && collector.basket().groups().first().title == QStringLiteral("Blue");
        },
        20000));
    EXPECT_EQ(collector.basket().groups().first().persistentIDs, (QStringList{A, B}));
    EXPECT_EQ(collector.basket().groups().first().subtitle, QStringLiteral("Artist \u00B7 2 tracks"));
    EXPECT_EQ(collector.basket().currentSelection()->names, (QStringList{QStringLiteral("Song 1"), "Song 2"}));

    // The user extends the selection in Music while the poller runs.
    setLibrary({A, B, C});
    ASSERT_TRUE(waitUntil([&] { return collector.totalTrackCount() == 3; }, 20000));
    EXPECT_EQ(collector.basket().groups().size(), 1);
    setLibrary({});
    ASSERT_TRUE(waitUntil([&] { return collector.basket().currentSelection()->persistentIDs.isEmpty(); }, 20000));

    QFile file(pidFile);
    ASSERT_TRUE(waitUntil([&] { return file.exists(); }, 10000));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const qint64 grandchild = file.readAll().toLongLong();
    ASSERT_GT(grandchild, 0);

    collector.stop();
    EXPECT_FALSE(collector.isCollecting());
    collector.stop(); // idle: nothing
    // The grandchild ignores SIGTERM; the group is killed after the grace.
    EXPECT_TRUE(waitUntil([&] { return groupIsGone(poller); }, 10000));
    EXPECT_TRUE(sorvi::test::waitForProcessGone(grandchild, 2000));
    sorvi::test::processEvents(100);
    // Its late exit changes nothing.
    EXPECT_EQ(collector.failure(), std::nullopt);
    EXPECT_FALSE(collector.isCollecting());
    EXPECT_EQ(collector.totalTrackCount(), 3);

    const QString log = appLogText();
    EXPECT_TRUE(log.contains(QStringLiteral("[Collect] Started")));
    EXPECT_TRUE(log.contains(QStringLiteral("[Collect] Selection of 2 track(s): added; basket 1 item(s), 2 track(s)")));
    EXPECT_TRUE(
        log.contains(QStringLiteral("[Collect] Selection of 3 track(s): refined; basket 1 item(s), 3 track(s)")));
    EXPECT_TRUE(log.contains(QStringLiteral("[Collect] Stopped with 1 item(s), 3 track(s)")));
    EXPECT_EQ(log.count(QStringLiteral("[Collect] Stopped")), 1);
    EXPECT_FALSE(log.contains(QStringLiteral("ended with status")));
}

TEST_F(CollectorTest, RefusedAutomationAndOtherEnds)
{
    {
        SCOPED_TRACE("not authorised");
        setLibrary({A}, {{QStringLiteral("authorized"), false}});
        MusicSelectionCollector collector;
        collector.start();
        ASSERT_TRUE(waitUntil([&] { return collector.isCollecting(); }, 10000));
        ASSERT_TRUE(waitUntil([&] { return !collector.isCollecting(); }, 20000));
        EXPECT_EQ(collector.failure(), MusicSelectionCollector::Failure::notAuthorized());
        EXPECT_TRUE(appLogText().contains(QStringLiteral("[Collect] Selection poller ended with status 2")));
    }
    {
        SCOPED_TRACE("the tool fails; run direct without an interpreter");
        m_prerequisites.interpreter.reset();
        const QString failing = m_folder.filePath(QStringLiteral("failing-tool"));
        QFile tool(failing);
        ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
        tool.write("#!/bin/sh\ncat > /dev/null\nexit 7\n");
        tool.close();
        tool.setPermissions(tool.permissions() | QFileDevice::ExeOwner);
        platform::setScriptToolPath(failing);
        MusicSelectionCollector collector;
        collector.start();
        ASSERT_TRUE(waitUntil([&] { return collector.failure().has_value(); }, 10000));
        EXPECT_EQ(collector.failure(), MusicSelectionCollector::Failure::unavailable("osascript exited with status 7"));
        EXPECT_FALSE(collector.isCollecting());
    }
    {
        SCOPED_TRACE("the tool cannot be started");
        platform::setScriptToolPath(m_folder.filePath(QStringLiteral("missing-tool")));
        MusicSelectionCollector collector;
        collector.start();
        ASSERT_TRUE(waitUntil([&] { return collector.failure().has_value(); }, 10000));
        EXPECT_EQ(collector.failure()->kind, MusicSelectionCollector::Failure::Kind::unavailable);
        EXPECT_FALSE(collector.failure()->text.isEmpty());
        EXPECT_FALSE(collector.isCollecting());
        EXPECT_TRUE(appLogText().contains(QStringLiteral("[Collect] Could not start selection poller: ")));
    }
}

// A poller that waits for Music (not running) sends nothing, so the output
// handling can be fed by hand.
TEST_F(CollectorTest, HandlesOutputLines)
{
    m_prerequisites.interpreter.reset();
    setLibrary({}, {{QStringLiteral("running"), false}});
    const qsizetype loggedBefore = appLogText().count(QStringLiteral("[Collect] Selection of "));
    MusicSelectionCollector collector;
    collector.setNoticeDurationMs(400);
    collector.start();
    ASSERT_TRUE(waitUntil([&] { return collector.isCollecting(); }, 10000));
    EXPECT_TRUE(waitUntil(
        [&] { return commandLine(collector.pollerProcessID()).contains(QStringLiteral("musicsim/osascript")); },
        10000));

    collector.consumeOutput("{\"pids\":[\"" + A.toLatin1() + "\",");
    EXPECT_TRUE(collector.basket().groups().isEmpty());
    collector.consumeOutput("\"" + B.toLatin1() + "\"]}\nnot json\n[1]\n{\"error\":\"busy\"}\n{\"pids\":[1]}\n");
    EXPECT_EQ(collector.totalTrackCount(), 2);
    // Labels false: a plain report (same IDs: already collected, a notice).
    collector.consumeOutput("{\"labels\":false,\"pids\":[\"" + A.toLatin1() + "\",\"" + B.toLatin1() + "\"]}\n");
    EXPECT_EQ(collector.notice(), localizedString(QStringLiteral("collect_already_collected")));
    // The second notice lives its own full time.
    sorvi::test::processEvents(250);
    collector.showNotice(QStringLiteral("second"));
    sorvi::test::processEvents(250);
    EXPECT_EQ(collector.notice(), QStringLiteral("second"));
    EXPECT_TRUE(waitUntil([&] { return !collector.notice().has_value(); }, 2000));

    collector.consumeOutput("{\"pids\":[]}\n");
    EXPECT_TRUE(collector.basket().currentSelection()->persistentIDs.isEmpty());
    collector.consumeOutput("{\"error\":\"not_authorized\"}\n");
    EXPECT_EQ(collector.failure(), MusicSelectionCollector::Failure::notAuthorized());

    const qint64 poller = collector.pollerProcessID();
    collector.stop();
    // Bytes after the stop are ignored.
    collector.consumeOutput("{\"pids\":[\"" + C.toLatin1() + "\"]}\n");
    EXPECT_EQ(collector.totalTrackCount(), 2);
    EXPECT_TRUE(waitUntil([&] { return groupIsGone(poller); }, 10000));
    EXPECT_EQ(collector.failure(), MusicSelectionCollector::Failure::notAuthorized());
    EXPECT_EQ(appLogText().count(QStringLiteral("[Collect] Selection of ")) - loggedBefore, 2);
}

// The count of a playlist read is outside input: one no playlist can hold
// is a broken answer, never a number converted at random.
TEST(CollectorPlaylistRead, ACountNoPlaylistCanHoldIsABrokenAnswer)
{
    const std::pair<const char*, bool> cases[] = {
        {"3", true},
        {"3000000000", false},
        {"1e300", false},
        {"2.5", false},
        {"\"3\"", false},
    };
    for (const auto& [total, added] : cases) {
        MusicSelectionCollector collector;
        collector.setScriptRunner([total = QString::fromLatin1(total)](const QString&, double) {
            return QStringLiteral(R"({"id":"P1","name":"Mix","pids":["00000000000000F1"],"total":%1})").arg(total);
        });
        collector.readPlaylist(MusicSelectionCollector::Playlist{QStringLiteral("P1"), QStringLiteral("Mix")});
        ASSERT_TRUE(waitUntil([&] { return !collector.addingPlaylistID(); }, 10000)) << total;
        EXPECT_EQ(collector.basket().groups().size(), added ? 1 : 0) << total;
        EXPECT_EQ(
            collector.playlistMessage() == localizedString(QStringLiteral("collect_playlist_read_failed")), !added)
            << total;
    }
}
