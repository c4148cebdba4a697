// The shipped socket and service units as systemd reads them: a misspelt or
// unknown directive is only warned about at run time, and a hardening line
// lost that way would go unnoticed.
#include "platform/ProcessLauncher.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(SystemdUnits, VerifyWithoutWarnings)
{
    const QString binary = qEnvironmentVariable("SORVI_BINARY_DIR") + QStringLiteral("/src/PowerHelper");
    const QString source = QStringLiteral(SORVI_TEST_RESOURCES_DIR) + QStringLiteral("/../packaging/systemd");
    QTemporaryDir folder;
    const QString socket = folder.filePath(QStringLiteral("ink.talvo.sorvimusic.powerhelper.socket"));
    const QString service = folder.filePath(QStringLiteral("ink.talvo.sorvimusic.powerhelper.service"));
    ASSERT_TRUE(QFile::copy(source + QStringLiteral("/ink.talvo.sorvimusic.powerhelper.socket"), socket));
    // The configured unit names the installed program; check it against the
    // built one.
    QByteArray unit = readAll(binary + QStringLiteral("/ink.talvo.sorvimusic.powerhelper.service"));
    ASSERT_FALSE(unit.isEmpty());
    const qsizetype start = unit.indexOf("ExecStart=");
    ASSERT_GE(start, 0);
    unit.replace(start, unit.indexOf('\n', start) - start,
        "ExecStart=" + QFile::encodeName(binary + QStringLiteral("/SorviPowerHelper")));
    QFile out(service);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(unit);
    out.close();

    sorvi::platform::ProcessRequest request;
    request.program = QStringLiteral("systemd-analyze");
    request.arguments = QStringList{QStringLiteral("verify"), socket, service};
    request.timeoutMs = 60000;
    const sorvi::platform::ProcessResult result = sorvi::platform::processLauncher().run(request);
    ASSERT_TRUE(result.started) << result.errorString.toStdString();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardError + result.standardOutput, QByteArray());
}

// The folders the service's file-system protection leaves writable, read
// as systemd reads ProtectSystem, ProtectHome and the path lists.
bool writableUnderService(const QByteArray& unit, const QString& path)
{
    QMap<QByteArray, QStringList> settings;
    for (const QByteArray& line : unit.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0 && !line.startsWith('#'))
            settings[line.left(equals).trimmed()] += QString::fromUtf8(line.mid(equals + 1)).simplified().split(' ');
    }
    const auto under = [&](const QStringList& roots) {
        return std::any_of(roots.begin(), roots.end(), [&](QString root) {
            root.remove(QRegularExpression(QStringLiteral("^[-+]")));
            return !root.isEmpty() && (path == root || path.startsWith(root.endsWith('/') ? root : root + '/'));
        });
    };
    const QString system = settings.value("ProtectSystem").value(0);
    const QString home = settings.value("ProtectHome").value(0);
    QStringList readOnly = settings.value("ReadOnlyPaths") + settings.value("InaccessiblePaths");
    if (system == QLatin1String("strict"))
        readOnly.append(QStringLiteral("/"));
    else if (system == QLatin1String("full"))
        readOnly += {QStringLiteral("/usr"), QStringLiteral("/boot"), QStringLiteral("/efi"), QStringLiteral("/etc")};
    else if (system == QLatin1String("yes") || system == QLatin1String("true"))
        readOnly += {QStringLiteral("/usr"), QStringLiteral("/boot"), QStringLiteral("/efi")};
    if (!home.isEmpty() && home != QLatin1String("no") && home != QLatin1String("false"))
        readOnly += {QStringLiteral("/home"), QStringLiteral("/root"), QStringLiteral("/run/user")};
    return under(settings.value("ReadWritePaths")) || !under(readOnly);
}

TEST(SystemdUnits, ServiceCanWriteMarkersInEveryUsersHome)
{
    const QByteArray unit = readAll(QStringLiteral(SORVI_TEST_RESOURCES_DIR)
        + QStringLiteral("/../packaging/systemd/ink.talvo.sorvimusic.powerhelper.service.in"));
    ASSERT_FALSE(unit.isEmpty());
    for (const char* home : {"/home/alice", "/var/home/alice", "/srv/home/alice", "/export/users/alice", "/data/alice",
             "/u/alice", "/var/lib/users/alice"})
        EXPECT_TRUE(writableUnderService(unit, QString::fromUtf8(home) + "/.local/share/Sorvi")) << home;
    // The operating system itself stays protected.
    for (const char* system : {"/usr/bin", "/etc", "/boot"})
        EXPECT_FALSE(writableUnderService(unit, QString::fromUtf8(system))) << system;
}

} // namespace
