// The README's "Running it for real" example, run as a new user would from
// the source tree: the resources folder its commands make starts the fake
// runner the way the run engine does, and holds every resource Sorvi looks
// for there. Only its last command, which builds and opens the window, is
// left out.
#include "Common/HelpBook.h"
#include "Common/ScriptLocator.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <utility>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

const QString sourceTree = QDir::cleanPath(QStringLiteral(SORVI_TEST_SUPPORT_SOURCE_DIR "/../.."));

// The commands of the section's example block, continued lines joined.
QStringList exampleCommands()
{
    QFile readme(sourceTree + QStringLiteral("/README.md"));
    if (!readme.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(readme.readAll());
    const qsizetype section = text.indexOf(QStringLiteral("\n## Running it for real\n"));
    const qsizetype next = text.indexOf(QStringLiteral("\n## "), section + 1);
    const QStringList lines = text.mid(section, next - section).split(QLatin1Char('\n'));
    const qsizetype first = lines.indexOf(QStringLiteral("    mkdir -p ~/sorvi-resources"));
    QStringList commands;
    QString pending;
    for (qsizetype i = first; i >= 0 && i < lines.size() && lines.at(i).startsWith(QStringLiteral("    ")); ++i) {
        pending += lines.at(i).mid(4);
        if (pending.endsWith(QLatin1Char('\\')))
            pending = pending.chopped(1) + QLatin1Char(' ');
        else
            commands.append(std::exchange(pending, QString()));
    }
    return commands;
}

TEST(ReadmeRunningItForReal, TheExampleGivesAResourcesFolderARunStartsFrom)
{
    QStringList commands = exampleCommands();
    ASSERT_GE(commands.size(), 2) << "the example block was not found";
    ASSERT_TRUE(commands.last().endsWith(QStringLiteral("bash tools/run.sh"))) << commands.last().toStdString();
    commands.removeLast();

    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    QProcess shell;
    shell.setProcessEnvironment(environment);
    shell.setWorkingDirectory(sourceTree);
    shell.setProcessChannelMode(QProcess::MergedChannels);
    shell.start(QStringLiteral("bash"), {QStringLiteral("-e"), QStringLiteral("-c"), commands.join(QLatin1Char('\n'))});
    ASSERT_TRUE(shell.waitForFinished(60000));
    ASSERT_EQ(shell.exitCode(), 0) << shell.readAll().toStdString();
    const QString folder = home.filePath(QStringLiteral("sorvi-resources"));

    // The runner as the run engine starts it: under the supervisor, with an
    // environment built from nothing.
    QProcess runner;
    QProcessEnvironment bare;
    bare.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    runner.setProcessEnvironment(bare);
    runner.setProcessChannelMode(QProcess::MergedChannels);
    runner.start(QStandardPaths::findExecutable(QStringLiteral("python3")),
        {folder + QStringLiteral("/runner_lifecycle.py"), QString::number(QCoreApplication::applicationPid()),
            folder + QStringLiteral("/sorvim.py")});
    ASSERT_TRUE(runner.waitForFinished(60000));
    const QString output = QString::fromUtf8(runner.readAll());
    EXPECT_EQ(runner.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[1/1] The fake runner ran"))) << output.toStdString();

    // Everything else Sorvi reads from the folder is there.
    const QByteArray previous = qgetenv("SORVI_RESOURCES_DIR");
    qputenv("SORVI_RESOURCES_DIR", folder.toUtf8());
    EXPECT_FALSE(ScriptLocator::runnerScriptURL().isEmpty());
    EXPECT_FALSE(ScriptLocator::supervisorScriptURL().isEmpty());
    EXPECT_FALSE(ScriptLocator::libraryTracksScriptURL().isEmpty());
    EXPECT_FALSE(helpPagePath(QString::fromLatin1(HelpHomeAnchor)).isEmpty());
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/lproj/en.lproj/Localizable.json")).isFile());
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/share_chart_index.json")).isFile());
    qputenv("SORVI_RESOURCES_DIR", previous);
}

} // namespace
} // namespace sorvi
