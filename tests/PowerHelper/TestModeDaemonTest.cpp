// The daemon program itself in its test mode: its own socket in a temporary
// folder, a sleep block that only records its state, fast polling, no root.
#include "PowerHelper/PowerHelperProtocol.h"
#include "platform/ChildProcess.h"
#include "support/TestModePowerHelper.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace sorvi::powerhelper {
namespace {

class TestModeDaemon : public ::testing::Test
{
public:
    // Starts the daemon; false when it did not come up.
    bool launch(QStringList extra = {})
    {
        QDir().mkpath(home());
        daemon = test::launchTestModePowerHelper(socketPath(), home(), statePath(), 20, extra);
        return daemon != nullptr;
    }

    Reply send(const Request& request)
    {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        EXPECT_TRUE(socket.waitForConnected(3000));
        socket.write(encodeRequest(request));
        QByteArray received;
        test::waitUntil(
            [&] {
                received += socket.readAll();
                return received.contains('\n');
            },
            5000);
        const auto reply = decodeReply(received.left(received.indexOf('\n')));
        EXPECT_TRUE(reply.has_value()) << received.toStdString();
        return reply.value_or(Reply{false, QStringLiteral("no reply")});
    }

    // A process of this user for the daemon to watch.
    std::unique_ptr<platform::ChildProcess> target()
    {
        auto process = std::make_unique<platform::ChildProcess>();
        EXPECT_TRUE(process->start(
            platform::ChildProcessSpec{QStringLiteral("/bin/sleep"), {QStringLiteral("60")}, std::nullopt, {}, false}));
        return process;
    }

    QByteArray state() const
    {
        QFile file(statePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool markerExists() const { return QFile::exists(markerPath()); }

    QString home() const { return folder.path() + QStringLiteral("/home"); }
    QString socketPath() const { return folder.path() + QStringLiteral("/helper.sock"); }
    QString statePath() const { return folder.path() + QStringLiteral("/sleep-state"); }
    QString markerPath() const { return home() + QStringLiteral("/.local/share/Sorvi/closed-lid-sleep.session"); }

    static inline const QString Session = QStringLiteral("6f1d2c3b-4a59-4e6f-8a7b-9c0d1e2f3a4b");

    QTemporaryDir folder;
    std::unique_ptr<platform::ChildProcess> daemon;
};

TEST_F(TestModeDaemon, SessionEndsWhenItsProcessEnds)
{
    ASSERT_TRUE(launch());
    auto watched = target();
    const Reply reply = send(Request{QStringLiteral("start"), watched->pid(), Session, markerPath()});
    ASSERT_TRUE(reply.ok) << reply.message.toStdString();
    EXPECT_EQ(state(), QByteArray("held"));
    QFile marker(markerPath());
    ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
    EXPECT_EQ(marker.readAll(), Session.toUtf8());

    watched->killGroup();
    EXPECT_TRUE(test::waitUntil([&] { return state() == "released"; }, 5000));
    EXPECT_TRUE(test::waitUntil([&] { return !markerExists(); }, 5000));
}

TEST_F(TestModeDaemon, FailedSleepControlLeavesNoMarker)
{
    ASSERT_TRUE(launch({QStringLiteral("--fail-sleep-control")}));
    auto watched = target();
    const Reply reply = send(Request{QStringLiteral("start"), watched->pid(), Session, markerPath()});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.message, QStringLiteral("sleep control refused"));
    EXPECT_FALSE(markerExists());
    EXPECT_EQ(state(), QByteArray("released"));
}

TEST_F(TestModeDaemon, BlockEndsWithTheDaemon)
{
    ASSERT_TRUE(launch());
    auto watched = target();
    ASSERT_TRUE(send(Request{QStringLiteral("start"), watched->pid(), Session, markerPath()}).ok);
    EXPECT_EQ(state(), QByteArray("held"));
    daemon->signalGroup(SIGTERM);
    EXPECT_TRUE(daemon->waitForFinished(5000));
    EXPECT_EQ(state(), QByteArray("released"));
}

} // namespace
} // namespace sorvi::powerhelper
