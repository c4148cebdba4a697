#include "Common/ScriptLocator.h"
#include "Common/DomainError.h"
#include "Common/FileIO.h"
#include "platform/ScriptTool.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sorvi;
using namespace sorvi::test;

namespace {

const QString idA = QStringLiteral("00000000000000AA");
const QString idB = QStringLiteral("00000000000000bb");

// A resources folder holding the stand-in supervisor and a fixture in place
// of the library-tracks script, which the stand-in script tool plays;
// installed for the scope.
class ScriptLocatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(resources.isValid());
        previousResources = qgetenv("SORVI_RESOURCES_DIR");
        qputenv("SORVI_RESOURCES_DIR", resources.path().toUtf8());
        ASSERT_TRUE(QFile::copy(supportPath(QStringLiteral("supervisor/runner_lifecycle.py")),
            resources.filePath(QStringLiteral("runner_lifecycle.py"))));
        platform::setScriptToolPath(supportPath(QStringLiteral("library/script_tool.py")));
        QDir(resources.path()).mkpath(QStringLiteral("scripts"));
        python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        ASSERT_FALSE(python.isEmpty()) << "the stand-ins need python3";
        const QString interpreter = python;
        ScriptLocator::setPythonResolver([interpreter] { return std::optional<QString>(interpreter); });
    }
    void TearDown() override
    {
        platform::setScriptToolPath(std::nullopt);
        ScriptLocator::setPythonResolver({});
        qputenv("SORVI_RESOURCES_DIR", previousResources);
    }

    void fixture(const QString& text, const QString& folder = QStringLiteral("scripts"))
    {
        const QString dir = folder.isEmpty() ? resources.path() : resources.filePath(folder);
        ASSERT_TRUE(writeFileAtomically(dir + QStringLiteral("/get_library_tracks.js"), text.toUtf8()));
    }

    static DomainError failure(bool strict, int timeoutMs = ScriptLocator::DefaultTimeoutMs)
    {
        try {
            ScriptLocator::countLibraryTracks(strict, timeoutMs);
        } catch (const DomainError& error) {
            return error;
        }
        ADD_FAILURE() << "expected the read to fail";
        return DomainError({}, 0, {});
    }

    QTemporaryDir resources;
    QByteArray previousResources;
    QString python;
};

TEST_F(ScriptLocatorTest, LenientReadOfTheChildsOutput)
{
    struct Case
    {
        const char* name;
        QString output;
        qint64 count;
        QStringList ids;
    };
    const Case cases[] = {
        {"Empty", QString(), 0, {}},
        {"CountZeroThenIDs", QStringLiteral("COUNT|0\n%1\n%2").arg(idA, idB), 0, {idA, idB}},
        {"CountLetters", QStringLiteral("COUNT|abc\n%1").arg(idA), 0, {idA}},
        {"CountBlankThenDigits", QStringLiteral("COUNT| 5\n%1").arg(idA), 0, {idA}},
        {"CountKeptUnchecked", QStringLiteral("COUNT|7\n%1").arg(idA), 7, {idA}},
        {"NoCountLine", QStringLiteral("%1\n\n %1 \n%2\n").arg(idA, idB), 2, {idA, idB}},
        // Standard output lines are IDs whatever their form; standard error is no part of them.
        {"IDsAreNotCheckedForForm", QStringLiteral("COUNT|2\n%1\nnot-hex\n%2").arg(idA, idB), 2,
            {idA, QStringLiteral("not-hex"), idB}},
        {"NoCountLineCountsEveryDistinctLine", QStringLiteral("x1\n\nx2\nx1\n%1").arg(idA), 3,
            {QStringLiteral("x1"), QStringLiteral("x2"), idA}},
        {"StandardErrorIsNoID", QStringLiteral("#stderr Warning: deprecated\n%1\n%2").arg(idA, idB), 2, {idA, idB}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture(c.output);
        const LibraryTrackCount result = ScriptLocator::countLibraryTracks(false);
        EXPECT_EQ(result.count, c.count);
        EXPECT_EQ(result.persistentIDs, c.ids);
    }
}

TEST_F(ScriptLocatorTest, StrictReadUsesTheCompleteSnapshotRule)
{
    fixture(QStringLiteral("COUNT|2\n%1\n%2\n#stderr a warning on the shared pipe").arg(idA, idB));
    const LibraryTrackCount result = ScriptLocator::countLibraryTracks(true);
    EXPECT_EQ(result.count, 2);
    EXPECT_EQ(result.persistentIDs, (QStringList{idA, idB.toUpper()}));

    fixture(QStringLiteral("COUNT|3\n%1").arg(idA));
    const DomainError error = failure(true);
    EXPECT_EQ(error.domain(), u"Sorvi.LibrarySnapshot");
    EXPECT_EQ(error.code(), 2);
}

TEST_F(ScriptLocatorTest, FailedChildReportsItsStatusAndOutput)
{
    fixture(QStringLiteral("#exit 3"));
    DomainError error = failure(false);
    EXPECT_EQ(error.domain(), u"SorviMusicGUI.ScriptLocator");
    EXPECT_EQ(error.code(), 3);
    EXPECT_EQ(error.description(), u"osascript exited with status 3.");

    fixture(QStringLiteral("#stderr Music got an error\n#exit 1"));
    error = failure(false);
    EXPECT_EQ(error.code(), 1);
    EXPECT_EQ(error.description(), u"Music got an error");
}

TEST_F(ScriptLocatorTest, ChildGetsTheSupervisedCommandAndEnvironment)
{
    qputenv("PYTHONDONTWRITEBYTECODE", "0");
    qputenv("SORVIM_RUN_TIMEOUT", "30");
    fixture(QStringLiteral("#env PYTHONDONTWRITEBYTECODE\n#env SORVIM_RUN_TIMEOUT\n#argv\n#exit 5"));
    const DomainError error = failure(false);
    qunsetenv("PYTHONDONTWRITEBYTECODE");
    qunsetenv("SORVIM_RUN_TIMEOUT");
    // Exit 5 (not the supervisor's 64) shows the calling convention held.
    EXPECT_EQ(error.code(), 5);
    const QStringList lines = error.description().split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.contains(QStringLiteral("ENV|PYTHONDONTWRITEBYTECODE=1"))) << qPrintable(error.description());
    EXPECT_TRUE(lines.contains(QStringLiteral("ENV|SORVIM_RUN_TIMEOUT="))) << qPrintable(error.description());
    // The script tool runs the script file in its language.
    EXPECT_TRUE(lines.contains(
        QStringLiteral("ARGV|-l JavaScript ") + resources.filePath(QStringLiteral("scripts/get_library_tracks.js"))))
        << qPrintable(error.description());
}

TEST_F(ScriptLocatorTest, HungChildIsStoppedAtTheTimeLimit)
{
    fixture(QStringLiteral("#sleep 30\nCOUNT|0"));
    QElapsedTimer timer;
    timer.start();
    const DomainError error = failure(false, 1000);
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_TRUE(error.description().contains(u"did not finish")) << qPrintable(error.description());
}

TEST_F(ScriptLocatorTest, FindsTheScriptAtTheTopOfTheResources)
{
    fixture(QStringLiteral("COUNT|1\n%1").arg(idA), QString());
    EXPECT_TRUE(ScriptLocator::libraryTracksScriptURL().endsWith(u"/get_library_tracks.js"));
    EXPECT_EQ(ScriptLocator::countLibraryTracks(false).count, 1);
}

TEST_F(ScriptLocatorTest, MissingPiecesAreCodeOne)
{
    EXPECT_EQ(failure(false).description(), u"Missing get_library_tracks.js resource.");

    fixture(QStringLiteral("COUNT|0"));
    ScriptLocator::setPythonResolver([] { return std::optional<QString>(); });
    DomainError error = failure(false);
    EXPECT_EQ(error.code(), 1);
    EXPECT_EQ(error.description(), u"Missing supervised Python runtime for Music.app reads.");

    const QString interpreter = python;
    ScriptLocator::setPythonResolver([interpreter] { return std::optional<QString>(interpreter); });
    QFile::remove(resources.filePath(QStringLiteral("runner_lifecycle.py")));
    EXPECT_EQ(failure(false).description(), u"Missing supervised Python runtime for Music.app reads.");
}

TEST(ScriptLocatorLines, SplitAtEveryLineBreak)
{
    EXPECT_EQ(ScriptLocator::splitLines(QStringLiteral("a\r\nb\rc\u2028d\u0085e\n\n\vf")),
        (QStringList{"a", "b", "c", "d", "e", "f"}));
}

} // namespace
