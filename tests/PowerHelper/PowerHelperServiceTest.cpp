#include "DaemonTestSupport.h"

#include "support/TestSupport.h"

#include <QFileInfo>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvi::powerhelper::test {
namespace {

using PowerHelperServiceTest = DaemonFixture;

TEST_F(PowerHelperServiceTest, StartBlocksSleepAndWritesTheMarkerStopUndoesBoth)
{
    ASSERT_TRUE(start(Alice, id(1)).ok);
    EXPECT_TRUE(sleep.held);
    EXPECT_EQ(marker(Alice), id(1).toUtf8());
    struct stat status
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(markerPath(Alice)).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    EXPECT_TRUE(service.isMonitoring());

    const Reply stopped = stop(Alice, id(1));
    EXPECT_TRUE(stopped.ok) << stopped.message.toStdString();
    EXPECT_FALSE(sleep.held);
    EXPECT_FALSE(marker(Alice).has_value());
    EXPECT_FALSE(service.isMonitoring());
    EXPECT_EQ(service.activeSessionCount(), 0);
}

struct Refusal
{
    const char* name;
    std::function<void(DaemonFixture&, PeerCredentials&, Request&)> arrange;
    const char* message;
};

class RefusedStart : public DaemonFixture, public ::testing::WithParamInterface<Refusal>
{
};

// Every refused start leaves no session, no sleep block and no marker.
TEST_P(RefusedStart, LeavesNothingBehind)
{
    PeerCredentials caller = peer(Alice);
    Request request{QStringLiteral("start"), AliceRunner, id(7), markerPath(Alice)};
    GetParam().arrange(*this, caller, request);

    const Reply reply = service.handle(caller, request);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.message, QString::fromUtf8(GetParam().message));
    EXPECT_EQ(service.activeSessionCount(), 0);
    EXPECT_FALSE(sleep.held);
    EXPECT_EQ(sleep.acquisitions, 0);
    EXPECT_FALSE(marker(Alice).has_value());
    EXPECT_FALSE(marker(Bob).has_value());
}

INSTANTIATE_TEST_SUITE_P(PowerHelperService, RefusedStart,
    ::testing::Values(Refusal{"SystemUid", [](DaemonFixture&, PeerCredentials& p, Request&) { p.uid = 0; },
                          "system accounts are not served"},
        Refusal{"ServiceAccountUid", [](DaemonFixture&, PeerCredentials& p, Request&) { p.uid = 999; },
            "system accounts are not served"},
        Refusal{"PeerWithoutAccount", [](DaemonFixture&, PeerCredentials& p, Request&) { p.uid = 1500; },
            "caller is not allowed to use the power helper"},
        Refusal{"PeerOutsideTheGroup",
            [](DaemonFixture& f, PeerCredentials&, Request&) { f.accounts.notAllowed.insert(DaemonFixture::Alice); },
            "caller is not allowed to use the power helper"},
        Refusal{"UpperCaseSessionID",
            [](DaemonFixture&, PeerCredentials&, Request& r) { r.sessionID = r.sessionID.toUpper().replace('0', 'A'); },
            "invalid session id"},
        Refusal{"BracedSessionID",
            [](DaemonFixture&, PeerCredentials&, Request& r) { r.sessionID = '{' + r.sessionID + '}'; },
            "invalid session id"},
        Refusal{"MarkerInAnotherUsersHome",
            [](DaemonFixture& f, PeerCredentials&, Request& r) { r.markerPath = f.markerPath(DaemonFixture::Bob); },
            "invalid marker path"},
        Refusal{"MarkerPathClimbingOut",
            [](DaemonFixture& f, PeerCredentials&, Request& r) {
                r.markerPath = f.home(DaemonFixture::Alice) + "/../1001/.local/share/Sorvi/closed-lid-sleep.session";
            },
            "invalid marker path"},
        Refusal{"MarkerWithAnotherName",
            [](DaemonFixture& f, PeerCredentials&, Request& r) {
                r.markerPath = f.home(DaemonFixture::Alice) + "/.bashrc";
            },
            "invalid marker path"},
        Refusal{"TargetOfAnotherUser",
            [](DaemonFixture&, PeerCredentials&, Request& r) { r.processID = DaemonFixture::BobApp; },
            "target process belongs to another user"},
        Refusal{"TargetNotRunning", [](DaemonFixture&, PeerCredentials&, Request& r) { r.processID = 4242; },
            "target process is not running"},
        Refusal{"SleepControlFails", [](DaemonFixture& f, PeerCredentials&, Request&) { f.sleep.refuse = true; },
            "inhibitor refused"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(PowerHelperServiceTest, FailedSleepControlRestoresTheMarkerOfTheUsersOtherSession)
{
    ASSERT_TRUE(start(Alice, id(1)).ok);
    // Another user's session does not exist, so the block is not held: make
    // the next acquisition fail by releasing behind the service's back.
    sleep.held = false;
    sleep.refuse = true;
    EXPECT_FALSE(start(Alice, id(2), AliceRunner).ok);
    EXPECT_EQ(marker(Alice), id(1).toUtf8());
    EXPECT_EQ(service.sessionIDs(Alice), QStringList{id(1)});
}

TEST_F(PowerHelperServiceTest, MarkerPathThroughASymbolicLinkIsRefusedAndTheLinkTargetUntouched)
{
    const QString elsewhere = root.path() + QStringLiteral("/elsewhere");
    QDir().mkpath(elsewhere + QStringLiteral("/Sorvi"));
    QDir().mkpath(home(Alice) + QStringLiteral("/.local"));
    ASSERT_TRUE(QFile::link(elsewhere, home(Alice) + QStringLiteral("/.local/share")));

    const Reply reply = start(Alice, id(1));
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.message.startsWith(QStringLiteral("could not write the marker file: ")))
        << reply.message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(elsewhere + QStringLiteral("/Sorvi/closed-lid-sleep.session")));
    EXPECT_EQ(
        QDir(elsewhere + QStringLiteral("/Sorvi")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList{});
    EXPECT_FALSE(sleep.held);
    EXPECT_EQ(service.activeSessionCount(), 0);
}

TEST_F(PowerHelperServiceTest, MarkerFileThatIsALinkIsReplacedNotFollowed)
{
    const QString victim = root.path() + QStringLiteral("/victim");
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    QDir().mkpath(home(Alice) + QStringLiteral("/.local/share/Sorvi"));
    ASSERT_TRUE(QFile::link(victim, markerPath(Alice)));

    ASSERT_TRUE(start(Alice, id(1)).ok);
    EXPECT_FALSE(QFileInfo(markerPath(Alice)).isSymLink());
    EXPECT_EQ(marker(Alice), id(1).toUtf8());
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("keep"));
}

TEST_F(PowerHelperServiceTest, UnwritableMarkerFolderRefusesWithoutBlockingSleep)
{
    QDir().mkpath(home(Alice) + QStringLiteral("/.local/share"));
    QFile blocker(home(Alice) + QStringLiteral("/.local/share/Sorvi"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    EXPECT_FALSE(start(Alice, id(1)).ok);
    EXPECT_FALSE(sleep.held);
    EXPECT_EQ(sleep.acquisitions, 0);
}

TEST_F(PowerHelperServiceTest, PeerCannotStopAnotherPeersSession)
{
    ASSERT_TRUE(start(Alice, id(1)).ok);

    // Bob names Alice's session: his own marker, nothing of his to end.
    EXPECT_TRUE(stop(Bob, id(1)).ok);
    // Bob points at Alice's marker: refused outright.
    const Reply reply = service.handle(peer(Bob), Request{QStringLiteral("stop"), 0, id(1), markerPath(Alice)});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.message, QStringLiteral("invalid marker path"));

    EXPECT_EQ(service.sessionIDs(Alice), QStringList{id(1)});
    EXPECT_TRUE(sleep.held);
    EXPECT_EQ(marker(Alice), id(1).toUtf8());
}

TEST_F(PowerHelperServiceTest, SessionsAreCappedPerUser)
{
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(start(Alice, id(n)).ok) << n;

    const Reply reply = start(Alice, id(4));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.message, QStringLiteral("too many sessions"));
    EXPECT_EQ(marker(Alice), id(3).toUtf8());

    // Starting a listed session again is no new session; other users have
    // their own allowance.
    EXPECT_TRUE(start(Alice, id(1)).ok);
    EXPECT_EQ(service.sessionIDs(Alice), (QStringList{id(2), id(3), id(1)}));
    EXPECT_TRUE(start(Bob, id(9)).ok);
}

TEST_F(PowerHelperServiceTest, EndingOneOfSeveralSessionsKeepsTheBlockAndNamesTheNewestInTheMarker)
{
    ASSERT_TRUE(start(Alice, id(1), AliceApp).ok);
    ASSERT_TRUE(start(Alice, id(2), AliceRunner).ok);
    ASSERT_TRUE(start(Bob, id(3)).ok);

    ASSERT_TRUE(stop(Alice, id(2)).ok);
    EXPECT_EQ(marker(Alice), id(1).toUtf8());
    EXPECT_TRUE(sleep.held);

    // Alice's last session ends; Bob's keeps the block.
    ASSERT_TRUE(stop(Alice, id(1)).ok);
    EXPECT_FALSE(marker(Alice).has_value());
    EXPECT_TRUE(sleep.held);
    ASSERT_TRUE(stop(Bob, id(3)).ok);
    EXPECT_FALSE(sleep.held);
}

TEST_F(PowerHelperServiceTest, StopLeavesAMarkerThatNamesAnotherSession)
{
    QDir().mkpath(QFileInfo(markerPath(Alice)).path());
    QFile file(markerPath(Alice));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(id(5).toUtf8() + '\n');
    file.close();

    EXPECT_TRUE(stop(Alice, id(6)).ok);
    EXPECT_TRUE(marker(Alice).has_value());
    // A marker naming the stopped ID (with a line end) is cleared.
    EXPECT_TRUE(stop(Alice, id(5)).ok);
    EXPECT_FALSE(marker(Alice).has_value());
}

TEST_F(PowerHelperServiceTest, MonitorEndsSessionsWhoseProcessEndedOrWasReplaced)
{
    ASSERT_TRUE(start(Alice, id(1), AliceApp).ok);
    ASSERT_TRUE(start(Alice, id(2), AliceRunner).ok);

    // The runner's ID now belongs to another process.
    processes.running[AliceRunner].startTime = 99;
    service.checkSessions();
    EXPECT_EQ(service.sessionIDs(Alice), QStringList{id(1)});
    EXPECT_EQ(marker(Alice), id(1).toUtf8());
    EXPECT_TRUE(sleep.held);

    processes.running.remove(AliceApp);
    service.checkSessions();
    EXPECT_EQ(service.activeSessionCount(), 0);
    EXPECT_FALSE(marker(Alice).has_value());
    EXPECT_FALSE(sleep.held);
}

TEST_F(PowerHelperServiceTest, MonitorLoopRunsOnItsOwn)
{
    ASSERT_TRUE(start(Alice, id(1), AliceRunner).ok);
    processes.running.remove(AliceRunner);
    EXPECT_TRUE(sorvi::test::waitUntil([&] { return service.activeSessionCount() == 0; }, 2000));
    EXPECT_FALSE(sleep.held);
    EXPECT_FALSE(marker(Alice).has_value());
    EXPECT_FALSE(service.isMonitoring());
}

// The same refusal with the kernel's own view of the process: this test
// process belongs to the user running the tests, never to the caller.
TEST_F(PowerHelperServiceTest, RefusesAProcessOfAnotherUserAsProcShowsIt)
{
    ProcProcessInspector proc;
    PowerHelperService withProc({accounts, proc, sleep, files});
    const uid_t caller = std::max<uid_t>(::getuid() + 1, 1000);
    accounts.accounts.insert(caller, Account{QStringLiteral("caller"), home(Alice), caller, {caller}});
    const Reply reply = withProc.handle(
        PeerCredentials{1, caller, caller}, Request{QStringLiteral("start"), ::getpid(), id(1), markerPath(Alice)});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.message, QStringLiteral("target process belongs to another user"));
    EXPECT_FALSE(marker(Alice).has_value());
    EXPECT_FALSE(sleep.held);
}

} // namespace
} // namespace sorvi::powerhelper::test
