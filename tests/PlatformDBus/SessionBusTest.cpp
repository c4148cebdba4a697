/*
 * Checks how the session bus address is chosen from the environment and from a socket in the
 * user's runtime folder. The fixture saves both variables and puts them back, and the test points
 * the runtime folder at a temporary one. Each row of the table then goes through prepareAddress(),
 * whose result must match both as the return value and as the variable it leaves behind.
 */
#include "platform/dbus/SessionBus.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using sorvi::platform::SessionBus::prepareAddress;

// Restores the two variables the address is decided from.
class SessionBusAddress : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid());
        savedAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    }
    void TearDown() override
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", savedAddress);
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
    }
    // A listening socket named bus in the runtime folder.
    int listenOnBus()
    {
        // Binding creates the socket file. The caller owns the descriptor and must close it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(runtime.filePath(QStringLiteral("bus")));
        // Copies at most one byte less than the field holds, so the zeroed last byte still ends
        // the string.
        std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        return fd;
    }

    QTemporaryDir runtime;
    QByteArray savedAddress;
    QByteArray savedRuntime;
};

// Never "autolaunch:": that forks a copy of the application which can hang.
TEST_F(SessionBusAddress, TheSessionsAddressElseTheUsersBusSocketElseNone)
{
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    struct Case
    {
        const char* given;
        bool busSocket;
        QString expected;
    };
    const QString socketAddress = QStringLiteral("unix:path=") + runtime.filePath(QStringLiteral("bus"));
    // A usable address is kept as given. An empty one and "autolaunch:" are treated alike: the
    // socket if there is one, otherwise "disabled:".
    const Case cases[] = {
        {"unix:path=/run/user/1000/bus", false, QStringLiteral("unix:path=/run/user/1000/bus")},
        {"", false, QStringLiteral("disabled:")},
        {"autolaunch:", false, QStringLiteral("disabled:")},
        {"", true, socketAddress},
        {"autolaunch:", true, socketAddress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.given) + (c.busSocket ? " with a bus socket" : ""));
        // A socket file outlives its closed descriptor. Left in place, it would make the next bind
        // fail.
        QFile::remove(runtime.filePath(QStringLiteral("bus")));
        const int fd = c.busSocket ? listenOnBus() : -1;
        qputenv("DBUS_SESSION_BUS_ADDRESS", c.given);
        EXPECT_EQ(prepareAddress(), c.expected);
        EXPECT_EQ(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), c.expected);
        if (fd >= 0)
            ::close(fd);
    }
}

} // namespace
