/*
 * Tests the client that asks a power helper over a local socket to start and stop closed-lid
 * sessions. The fixture points the client at a socket path in a temporary folder, where a fake
 * server answers, refuses, stalls or hangs up as told. Failures arrive as HelperError exceptions,
 * and startError turns them into values that can be compared. The later tests cover the check for
 * an installed helper, the marker file that holds the session ID, and the wording of the errors.
 */
#include "Automation/SorviPowerHelperClient.h"
#include "FakePowerHelperServer.h"

#include "PowerHelper/PowerHelperProtocol.h"
#include "platform/Locations.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace sorvi {
namespace {

using HelperError = SorviPowerHelperClient::HelperError;
using Behaviour = test::FakePowerHelperServer::Behaviour;

const QString SessionID = QStringLiteral("2b1e4c1a-8f3d-4a55-9c7e-0123456789ab");

// The path override is static and outlives a test, so the destructor clears it; otherwise later
// tests would look for a socket in a folder that is gone.
class SorviPowerHelperClientTest : public ::testing::Test
{
public:
    SorviPowerHelperClientTest() { SorviPowerHelperClient::setSocketPathOverride(socketPath); }
    ~SorviPowerHelperClientTest() override { SorviPowerHelperClient::setSocketPathOverride(std::nullopt); }

    // The error of a start, or nullopt when it succeeded.
    std::optional<HelperError> startError(int timeoutMs)
    {
        try {
            // Goes straight to the socket, without the check for an installed helper that
            // startClosedLidSleepSession makes. An exception of another type is not caught here
            // and fails the test.
            SorviPowerHelperClient::startSessionOverSocket(4321, SessionID, QStringLiteral("/m"), timeoutMs);
        } catch (const HelperError& error) {
            return error;
        }
        return std::nullopt;
    }

    // Must stay above socketPath, whose initialiser uses it; members are initialised in the order
    // of their declaration.
    QTemporaryDir folder;
    QString socketPath = folder.path() + QStringLiteral("/helper.sock");
};

TEST_F(SorviPowerHelperClientTest, SendsOneRequestLinePerCall)
{
    test::FakePowerHelperServer server(socketPath);
    EXPECT_FALSE(startError(2000).has_value());
    SorviPowerHelperClient::stopSessionOverSocket(SessionID, QStringLiteral("/m"), 2000);

    const QList<QByteArray> requests = server.requests();
    // An assertion that stops the test, because at(0) and at(1) below need both entries.
    ASSERT_EQ(requests.size(), 2);
    const auto start = powerhelper::decodeRequest(requests.at(0));
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start->operation, QStringLiteral("start"));
    EXPECT_EQ(start->processID, 4321);
    EXPECT_EQ(start->sessionID, SessionID);
    EXPECT_EQ(start->markerPath, QStringLiteral("/m"));
    const auto stop = powerhelper::decodeRequest(requests.at(1));
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(stop->operation, QStringLiteral("stop"));
}

// An error of nullopt means that the call must succeed; the message is then not compared.
struct ServerCase
{
    const char* name;
    Behaviour behaviour;
    int delayMs;
    int limitMs;
    std::optional<HelperError::Kind> error;
    const char* message;
};

// Inherits the fixture so that the socket path is also set for the parameterised cases.
class ClientAgainstServer : public SorviPowerHelperClientTest, public ::testing::WithParamInterface<ServerCase>
{
};

TEST_P(ClientAgainstServer, ReportsWhatTheServerDid)
{
    const ServerCase& c = GetParam();
    test::FakePowerHelperServer server(socketPath);
    server.setBehaviour(c.behaviour, QStringLiteral("invalid session id"), c.delayMs);

    QElapsedTimer clock;
    clock.start();
    const std::optional<HelperError> error = startError(c.limitMs);
    // One second of slack for a slow machine: with a limit of 300 ms the call has to be back in
    // under 1,300 ms.
    EXPECT_LT(clock.elapsed(), c.limitMs + 1000) << "the call keeps to its limit";
    // Stops on a mismatch, so that the expected error can be dereferenced below once an error was
    // caught.
    ASSERT_EQ(error.has_value(), c.error.has_value()) << (error ? error->what() : "no error");
    if (error) {
        EXPECT_EQ(error->kind(), *c.error);
        EXPECT_EQ(error->message(), QString::fromUtf8(c.message));
    }
}

// The two late replies lie on either side of the limit: 150 ms out of 2,000 succeeds, 1,000 ms
// against 300 is a timeout. A refusal passes on the server's own text, while a closed connection
// and an unreadable answer get texts from the client. The last argument names the cases;
// GoogleTest wants such names unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(SorviPowerHelperClient, ClientAgainstServer,
    ::testing::Values(ServerCase{"AnswersOk", Behaviour::answerOk, 0, 2000, std::nullopt, ""},
        ServerCase{"Refuses", Behaviour::refuse, 0, 2000, HelperError::Kind::unavailable, "invalid session id"},
        ServerCase{"StaysSilent", Behaviour::staySilent, 0, 300, HelperError::Kind::timeout, ""},
        ServerCase{
            "ClosesEarly", Behaviour::closeEarly, 0, 2000, HelperError::Kind::unavailable, "connection interrupted"},
        ServerCase{"AnswersGarbage", Behaviour::answerGarbage, 0, 2000, HelperError::Kind::unavailable,
            "missing helper response"},
        ServerCase{"RepliesLateWithinTheLimit", Behaviour::replyLate, 150, 2000, std::nullopt, ""},
        ServerCase{"RepliesAfterTheLimit", Behaviour::replyLate, 1000, 300, HelperError::Kind::timeout, ""}),
    [](const ::testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.name); });

TEST_F(SorviPowerHelperClientTest, NoServerMeansUnavailable)
{
    // Nothing listens at the path. The error kind is the same as for a connection closed early,
    // but the message differs, so the two can be told apart.
    const std::optional<HelperError> error = startError(2000);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), HelperError::Kind::unavailable);
    EXPECT_EQ(error->message(), QStringLiteral("connection invalidated"));
}

TEST_F(SorviPowerHelperClientTest, RegistrationReadsTheSocket)
{
    // Not installed.
    EXPECT_THROW(SorviPowerHelperClient::checkPowerHelperAccess(), HelperError);
    // With no socket in place this entry point reports installFailed, where the direct socket call
    // above reports unavailable.
    try {
        SorviPowerHelperClient::startClosedLidSleepSession(1, SessionID);
        ADD_FAILURE() << "start without a helper succeeded";
    } catch (const HelperError& error) {
        EXPECT_EQ(error.kind(), HelperError::Kind::installFailed);
    }
    // Something that is not a socket.
    {
        // The inner block closes the file before the check; a path that merely exists must not
        // pass for a helper.
        QFile file(socketPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_THROW(SorviPowerHelperClient::checkPowerHelperAccess(), HelperError);
    // The server cannot bind its socket to a path that is already taken.
    QFile::remove(socketPath);

    test::FakePowerHelperServer server(socketPath);
    EXPECT_FALSE(SorviPowerHelperClient::checkPowerHelperAccess());
    EXPECT_NO_THROW(SorviPowerHelperClient::startClosedLidSleepSession(1, SessionID));
    const auto sent = powerhelper::decodeRequest(server.requests().value(0));
    ASSERT_TRUE(sent.has_value());
    // The caller gave just a process and a session, so the client has to add the marker path
    // itself.
    EXPECT_EQ(sent->markerPath, SorviPowerHelperClient::markerURL());
}

TEST(SorviPowerHelperClientMarker, ReadsTheTrimmedSessionID)
{
    const QString path = SorviPowerHelperClient::markerURL();
    EXPECT_TRUE(path.endsWith(QStringLiteral("/Sorvi/closed-lid-sleep.session")));
    QDir().mkpath(QFileInfo(path).path());
    // Truncates, so nothing of the previous content remains, and closes the file on return, so the
    // read that follows sees all of it. A failed assertion in here leaves the lambda, not the
    // test.
    const auto write = [&](const QByteArray& content) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    };
    QFile::remove(path);
    EXPECT_EQ(SorviPowerHelperClient::readMarkerSessionID(), std::nullopt);
    // White space alone counts as no session, the same as having no file.
    write(" \n\t");
    EXPECT_EQ(SorviPowerHelperClient::readMarkerSessionID(), std::nullopt);
    write(SessionID.toUtf8() + "\n");
    EXPECT_EQ(SorviPowerHelperClient::readMarkerSessionID(), SessionID);
    // The marker lies in the shared data folder, so it is removed to keep it out of other tests.
    QFile::remove(path);
}

TEST(SorviPowerHelperClientMarker, PathHasNoEmptyPartWhenTheFoldersEndWithASlash)
{
    // The helper refuses a marker path with "//" in it.
    QTemporaryDir folder;
    const platform::Locations saved = platform::currentLocations();
    // The first pair puts a slash at the end of home and a double one inside the data folder, the
    // second ends the data folder with a slash. Both must lead to the same path with single
    // slashes.
    for (const auto& [home, dataHome] : {std::pair{folder.path() + "/", folder.path() + "//.local/share"},
             {folder.path(), folder.path() + "/.local/share/"}}) {
        platform::setLocationsOverride(platform::Locations{home, dataHome, saved.configHome, saved.temp});
        EXPECT_EQ(SorviPowerHelperClient::markerURL(),
            folder.path() + QStringLiteral("/.local/share/Sorvi/closed-lid-sleep.session"))
            << dataHome.toStdString();
    }
    // The override is global, so it is taken back for the tests that follow.
    platform::setLocationsOverride(std::nullopt);
}

TEST(SorviPowerHelperClientErrors, DescriptionsCarryTheMessage)
{
    EXPECT_EQ(HelperError::unavailable(QStringLiteral("invalid session id")).localizedDescription(),
        QStringLiteral("Power helper is unavailable: invalid session id"));
    EXPECT_EQ(HelperError::installFailed(QStringLiteral("x")).localizedDescription(),
        QStringLiteral("Power helper installation failed: x"));
    EXPECT_EQ(HelperError::timeout().localizedDescription(), QStringLiteral("Power helper did not respond in time."));
    // what() has to carry the same text in UTF-8, so code that catches a plain std::exception can
    // still report it.
    EXPECT_EQ(QString::fromUtf8(HelperError::timeout().what()), HelperError::timeout().localizedDescription());
}

} // namespace
} // namespace sorvi
