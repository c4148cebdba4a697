#include "Services/Updates/ArtistTableCheck.h"
#include "ServicesTestSupport.h"
#include "support/ProcessProbe.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sorvi;

namespace {

// A stand-in interpreter: records its arguments, working folder, the
// variables that matter and what its standard input holds, then does what
// the script body says.
class ArtistTableCheckTest : public ::testing::Test
{
protected:
    ArtistTableCheckTest()
    {
        QDir().mkpath(folder.filePath(QStringLiteral("resources")));
        QFile script(scriptPath());
        script.open(QIODevice::WriteOnly);
        script.write("# runner\n");
    }

    QString scriptPath() const { return folder.filePath(QStringLiteral("resources/sorvim.py")); }
    QString record() const { return folder.filePath(QStringLiteral("record.txt")); }

    ArtistTableCheckEnvironment environment(const QByteArray& body)
    {
        const QString python = folder.filePath(QStringLiteral("python3"));
        QFile file(python);
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\n{ printf '%s\\n' \"$@\"; pwd; echo \"enc=$PYTHONIOENCODING bc=$PYTHONDONTWRITEBYTECODE "
                   "auto=$SORVIM_DISABLE_ARTIST_TABLE_AUTO_UPDATE keep=$KEEP_ME\"; echo \"stdin=$(cat)\"; } > '"
            + record().toUtf8() + "'\n" + body + "\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ArtistTableCheckEnvironment env;
        env.runnerScript = [this] { return scriptPath(); };
        env.pythonExecutable = [python] { return python; };
        env.baseEnvironment.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("latin-1"));
        env.baseEnvironment.insert(QStringLiteral("KEEP_ME"), QStringLiteral("yes"));
        return env;
    }

    QStringList recorded() const
    {
        QFile file(record());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QTemporaryDir folder;
};

} // namespace

TEST_F(ArtistTableCheckTest, StartsTheRunnerInItsArtistTableModeWithItsEnvironment)
{
    for (const bool force : {true, false}) {
        test::SystemLogCapture log;
        ArtistTableCheckEnvironment env = environment("exit 0");
        // A standard input left open would hold the child until this limit.
        env.timeLimitMs = 5000;
        runArtistTableCheck(force, env);
        QStringList expected = {scriptPath(), QStringLiteral("--tool-update-artist-table")};
        if (force)
            expected << QStringLiteral("--force-artist-table-check");
        expected << QFileInfo(scriptPath()).absolutePath() << QStringLiteral("enc=utf-8 bc=1 auto=1 keep=yes")
                 << QStringLiteral("stdin=");
        EXPECT_EQ(recorded(), expected) << "force " << force;
        EXPECT_TRUE(log.lines().isEmpty()) << "success is not logged";
    }
}

TEST_F(ArtistTableCheckTest, LogsEveryWayTheChildCanFail)
{
    struct Case
    {
        const char* body;
        const char* line;
    };
    const Case cases[] = {
        {"exit 3", "Artist dictionary check failed with exit code 3"},
        {"kill -SEGV $$", "Artist dictionary check failed: ended by signal"},
    };
    for (const Case& c : cases) {
        test::SystemLogCapture log;
        runArtistTableCheck(true, environment(c.body));
        EXPECT_EQ(log.lines().size(), 1) << c.body;
        EXPECT_EQ(log.count(QString::fromLatin1(c.line)), 1) << log.lines().join(QLatin1Char('|')).toStdString();
    }

    test::SystemLogCapture log;
    ArtistTableCheckEnvironment env = environment("exit 0");
    env.pythonExecutable = [] { return QStringLiteral("/nonexistent/python3"); };
    runArtistTableCheck(false, env);
    EXPECT_EQ(log.count(QStringLiteral("Artist dictionary check failed: ")), 1);
}

TEST_F(ArtistTableCheckTest, AHungRunnerIsStoppedWithItsWholeGroup)
{
    test::SystemLogCapture log;
    ArtistTableCheckEnvironment env
        = environment("sleep 30 & echo $! > '" + folder.filePath(QStringLiteral("helper.pid")).toUtf8() + "'; wait");
    env.timeLimitMs = 500;
    QElapsedTimer elapsed;
    elapsed.start();
    runArtistTableCheck(false, env);
    EXPECT_LT(elapsed.elapsed(), 10000);
    EXPECT_EQ(log.count(QStringLiteral("no answer within")), 1);
    QFile pidFile(folder.filePath(QStringLiteral("helper.pid")));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(test::waitForProcessGone(pidFile.readAll().trimmed().toLongLong(), 5000));
}

TEST_F(ArtistTableCheckTest, StartsNothingWithoutScriptOrInterpreter)
{
    test::SystemLogCapture log;
    ArtistTableCheckEnvironment noPython = environment("exit 3");
    noPython.pythonExecutable = [] { return std::nullopt; };
    runArtistTableCheck(true, noPython);
    ArtistTableCheckEnvironment noScript = environment("exit 3");
    noScript.runnerScript = [] { return QString(); };
    runArtistTableCheck(true, noScript);
    EXPECT_TRUE(recorded().isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());
}
