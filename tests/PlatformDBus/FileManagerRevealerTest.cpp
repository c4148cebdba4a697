// Revealing a file through the file manager's D-Bus interface, against a
// stand-in file manager on its own connection to the test's session bus.
#include "platform/dbus/FileManagerRevealer.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QObject>

#include <gtest/gtest.h>

namespace sorvi::test {
namespace {

// Asking for a connection under a name of its own makes connectToBus open a second link to the bus
// instead of sharing the one behind sessionBus(). The same name closes it at the end.
const QString kConnection = QStringLiteral("sorvi-test-file-manager");

// QtDBus exports the slots under the interface given in Q_CLASSINFO. Without it the interface
// would be derived from the class name, and a call addressed to FileManager1 would find no method.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QList<QStringList> shown;
    QStringList startupIDs;

public slots:
    void ShowItems(const QStringList& uris, const QString& startupID)
    {
        shown.append(uris);
        startupIDs.append(startupID);
    }
};

// The process ID keeps parallel runs apart: process 4321 claims a name ending in "p4321". The
// letter is needed because no part of a well-known bus name may start with a digit.
QString serviceName()
{
    return QStringLiteral("ink.talvo.sorvi.test.FileManager.p%1").arg(QCoreApplication::applicationPid());
}

TEST(FileManagerRevealer, AsksTheFileManagerToShowTheFile)
{
    QDBusConnection server = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnection);
    ASSERT_TRUE(server.isConnected()) << server.lastError().message().toStdString();
    FakeFileManager manager;
    ASSERT_TRUE(server.registerObject(
        QString::fromLatin1(platform::FileManagerRevealer::Path), &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(server.registerService(serviceName()));

    platform::FileManagerRevealer revealer(QDBusConnection::sessionBus(), serviceName());
    // Empty means no answer yet, which keeps a reported false apart from a callback that never
    // ran.
    std::optional<bool> shown;
    revealer.reveal(QStringLiteral("/tmp/Sorvi Share/Sorvi-1.png"), [&](bool ok) { shown = ok; });
    ASSERT_TRUE(waitUntil([&] { return shown.has_value(); }, 8000));
    EXPECT_TRUE(*shown);
    ASSERT_EQ(manager.shown.size(), 1);
    // The path arrives as a file URI with its space encoded, so "Sorvi Share" becomes
    // "Sorvi%20Share".
    EXPECT_EQ(manager.shown.first(), QStringList{QStringLiteral("file:///tmp/Sorvi%20Share/Sorvi-1.png")});

    // Nobody on the other end: the caller hears that nothing was shown.
    server.unregisterService(serviceName());
    server.unregisterObject(QString::fromLatin1(platform::FileManagerRevealer::Path));
    std::optional<bool> missing;
    revealer.reveal(QStringLiteral("/tmp/x.png"), [&](bool ok) { missing = ok; });
    ASSERT_TRUE(waitUntil([&] { return missing.has_value(); }, 8000));
    EXPECT_FALSE(*missing);
    QDBusConnection::disconnectFromBus(kConnection);
}

} // namespace
} // namespace sorvi::test

#include "FileManagerRevealerTest.moc"
