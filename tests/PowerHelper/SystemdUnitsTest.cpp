// The shipped socket and service units as systemd reads them: a misspelt or
// unknown directive is only warned about at run time, and a hardening line
// lost that way would go unnoticed.
#include "platform/ProcessLauncher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

} // namespace
