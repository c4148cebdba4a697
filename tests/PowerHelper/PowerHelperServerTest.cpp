/*
 * Talks to the power helper's server over a real local socket and checks both the reply bytes and
 * the sessions the service then holds. The server asks ScriptedCredentials who is calling and
 * hands accepted requests to the service from DaemonFixture. This lets one process pose as Alice,
 * as Bob or as a caller nobody can identify. The identity must be set before the connection is
 * opened, and both ends run in this process, so waits have to keep the event loop turning.
 */
#include "DaemonTestSupport.h"

#include "PowerHelper/PowerHelperServer.h"
#include "support/TestSupport.h"

#include <QLocalSocket>

#include <algorithm>
#include <deque>
#include <memory>
#include <unistd.h>

namespace sorvi::powerhelper::test {
namespace {

// Hands out the queued identities one per connection, then a fixed one, or
// none; remembers what the kernel said.
class ScriptedCredentials final : public PeerCredentialSource
{
public:
    std::deque<PeerCredentials> queued;
    std::optional<PeerCredentials> next;
    bool useKernel = false;
    std::optional<PeerCredentials> kernelSaid;
    std::optional<PeerCredentials> credentials(int fd) override
    {
        // The kernel's answer comes first, then the queue, then the fixed identity. With the queue
        // empty and next unset, the caller counts as unidentified.
        if (useKernel) {
            kernelSaid = KernelPeerCredentials().credentials(fd);
            return kernelSaid;
        }
        if (!queued.empty()) {
            const PeerCredentials first = queued.front();
            queued.pop_front();
            return first;
        }
        return next;
    }
};

class PowerHelperServerTest : public DaemonFixture
{
public:
    PowerHelperServerTest()
    {
        credentials.next = peer(Alice);
        // EXPECT rather than ASSERT, because the fatal form returns from the function and cannot
        // be used in a constructor.
        EXPECT_TRUE(server.listen(socketPath)) << server.errorString().toStdString();
    }

    // Sends bytes and returns everything the server sent before closing.
    QByteArray exchange(const QByteArray& bytes)
    {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        EXPECT_TRUE(sorvi::test::waitUntil([&] { return socket.state() == QLocalSocket::ConnectedState; }, 2000));
        socket.write(bytes);
        QByteArray received;
        // The server's closing of the connection marks the end of the answer. If it does not close
        // in time, whatever has arrived so far is returned.
        sorvi::test::waitUntil(
            [&] {
                received += socket.readAll();
                return socket.state() == QLocalSocket::UnconnectedState;
            },
            3000);
        return received + socket.readAll();
    }

    QString socketPath = root.path() + QStringLiteral("/helper.sock");
    ScriptedCredentials credentials;
    // Declared after the credentials it uses, so it is destroyed before them. The first limit is
    // short to let a silent peer be dropped quickly.
    PowerHelperServer server{service, credentials, PowerHelperServer::Limits{200, 4}};
};

TEST_F(PowerHelperServerTest, AnswersOneRequestLineWithOneReplyLine)
{
    // The caller is Alice's process 501 but the request names 502, which is accepted because both
    // belong to her.
    const QByteArray reply
        = exchange(encodeRequest(Request{QStringLiteral("start"), AliceRunner, id(1), markerPath(Alice)}));
    EXPECT_EQ(reply, QByteArray("{\"message\":\"\",\"ok\":true}\n"));
    EXPECT_EQ(service.sessionIDs(Alice), QStringList{id(1)});
}

TEST_F(PowerHelperServerTest, IdentityClaimsInTheRequestAreIgnored)
{
    // Bob's connection claims Alice's user and group and points at her runner.
    credentials.next = peer(Bob);
    // The marker path is Bob's own, so the target process is what is wrong here. User 1001 from
    // the connection is compared with the runner's owner, 1000; had the claimed owner fields
    // counted, the request would have matched.
    QJsonObject request{{"operation", "start"}, {"process_id", AliceRunner}, {"session_id", id(1)},
        {"marker_path", markerPath(Bob)}, {"owner_user_id", int(Alice)}, {"owner_group_id", int(Alice)}};
    const std::optional<Reply> reply = decodeReply(exchange(encodeLine(request)));
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->message, QStringLiteral("target process belongs to another user"));
    EXPECT_EQ(service.activeSessionCount(), 0);
}

// One refused exchange. The name becomes part of the test's name, so it must be unique and hold
// only letters, digits or underscores. When identified is false, the credential source returns
// nothing.
struct BadInput
{
    const char* name;
    QByteArray bytes;
    bool identified;
    const char* message;
};

// A start request line with the process ID written as given.
QByteArray startWithProcessID(const char* processID)
{
    return QByteArray(R"({"operation":"start","process_id":)") + processID
        + R"(,"session_id":"00000000-0000-4000-8000-000000000001","marker_path":"/x"})" + '\n';
}

class PowerHelperServerRefusal : public PowerHelperServerTest, public ::testing::WithParamInterface<BadInput>
{
};

TEST_P(PowerHelperServerRefusal, RepliesWithTheReasonAndCloses)
{
    // Must precede the exchange, since the server asks for the identity of the connection that it
    // opens.
    if (!GetParam().identified)
        credentials.next.reset();
    const std::optional<Reply> reply = decodeReply(exchange(GetParam().bytes));
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->message, QString::fromUtf8(GetParam().message));
    EXPECT_EQ(service.activeSessionCount(), 0);
}

// The boundary rows lie one past a limit: 9223372036854775808 is 2 to the power 63, and 2147483648
// is 2 to the power 31. The overlong line has no newline, so it must be refused without waiting
// for its end. The unknown caller sends a well-formed request, which leaves the missing identity
// as the only reason to refuse.
INSTANTIATE_TEST_SUITE_P(PowerHelperServer, PowerHelperServerRefusal,
    ::testing::Values(BadInput{"NotJson", "hello\n", true, "invalid request"},
        BadInput{"UnknownOperation",
            R"({"operation":"reboot","session_id":"00000000-0000-4000-8000-000000000001","marker_path":"/x"})"
            "\n",
            true, "invalid request"},
        BadInput{"ProcessIDNotANumber", startWithProcessID("\"501\""), true, "invalid request"},
        // Numbers a 64-bit integer cannot hold, or that are no process ID.
        BadInput{"ProcessIDBeyond64Bits", startWithProcessID("9223372036854775808"), true, "invalid request"},
        BadInput{"ProcessIDHuge", startWithProcessID("1e300"), true, "invalid request"},
        BadInput{"ProcessIDHugeNegative", startWithProcessID("-1e300"), true, "invalid request"},
        BadInput{"ProcessIDBeyond32Bits", startWithProcessID("2147483648"), true, "invalid request"},
        BadInput{"ProcessIDFraction", startWithProcessID("501.5"), true, "invalid request"},
        BadInput{"LineTooLong", QByteArray(MaxLineBytes + 10, 'x'), true, "request too long"},
        BadInput{"UnknownCaller",
            R"({"operation":"stop","session_id":"00000000-0000-4000-8000-000000000001","marker_path":"/x"})"
            "\n",
            false, "caller could not be identified"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

TEST_F(PowerHelperServerTest, SilentPeerIsCutOff)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    ASSERT_TRUE(sorvi::test::waitUntil([&] { return socket.state() == QLocalSocket::ConnectedState; }, 2000));
    // An unfinished line without a newline. The server closes the connection and sends nothing,
    // unlike the refusals above, which give a reason.
    socket.write("{\"operation\":");
    EXPECT_TRUE(sorvi::test::waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 3000));
    EXPECT_EQ(socket.readAll(), QByteArray());
}

TEST_F(PowerHelperServerTest, OneUsersSilentConnectionsDoNotKeepOthersOut)
{
    // A limit long enough that Bob's connections stay for the whole test.
    PowerHelperServer patient(service, credentials, PowerHelperServer::Limits{60000, 8, 3});
    // Needs a path of its own, because the fixture's server is already listening on the other one.
    const QString patientPath = root.path() + QStringLiteral("/patient.sock");
    ASSERT_TRUE(patient.listen(patientPath));
    // Queues one identity and waits until the server has taken it, so that identities and
    // connections stay paired. Opening the next connection sooner could leave two identities in
    // the queue at once.
    const auto connectAs = [&](uid_t uid) {
        credentials.queued.push_back(peer(uid));
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(patientPath);
        EXPECT_TRUE(sorvi::test::waitUntil([&] { return credentials.queued.empty(); }, 2000));
        return socket;
    };
    // Bob tries to take every connection the daemon has: beyond his own
    // three he is cut off at once.
    std::vector<std::unique_ptr<QLocalSocket>> bobs;
    // Eight attempts match the limit on all connections. If they all stayed open, Alice would find
    // no place left.
    for (int index = 0; index < 8; ++index)
        bobs.push_back(connectAs(Bob));
    const auto open = [&] {
        return std::count_if(bobs.begin(), bobs.end(),
            [](const auto& socket) { return socket->state() == QLocalSocket::ConnectedState; });
    };
    // A connection the server turns away can look connected until the close arrives, so the count
    // is awaited instead of read once.
    EXPECT_TRUE(sorvi::test::waitUntil([&] { return open() == 3; }, 2000)) << open() << " of Bob's connections open";

    const std::unique_ptr<QLocalSocket> alice = connectAs(Alice);
    alice->write(encodeRequest(Request{QStringLiteral("start"), AliceRunner, id(1), markerPath(Alice)}));
    QByteArray reply;
    // Reads up to the newline that ends the one reply line, not until the connection closes as
    // exchange() does.
    sorvi::test::waitUntil(
        [&] {
            reply += alice->readAll();
            return reply.endsWith('\n');
        },
        3000);
    EXPECT_EQ(reply, QByteArray("{\"message\":\"\",\"ok\":true}\n"));
    EXPECT_EQ(service.sessionIDs(Alice), QStringList{id(1)});
}

TEST_F(PowerHelperServerTest, KernelNamesTheConnectingProcess)
{
    credentials.useKernel = true;
    // The reply does not matter here; the exchange only makes the server ask the kernel about a
    // real connection.
    exchange(encodeRequest(Request{QStringLiteral("stop"), 0, id(1), markerPath(Alice)}));
    ASSERT_TRUE(credentials.kernelSaid.has_value());
    // The client socket belongs to this process, so the kernel must report this process's own ID
    // and its effective user and group.
    EXPECT_EQ(credentials.kernelSaid->pid, ::getpid());
    EXPECT_EQ(credentials.kernelSaid->uid, ::geteuid());
    EXPECT_EQ(credentials.kernelSaid->gid, ::getegid());
}

} // namespace
} // namespace sorvi::powerhelper::test
