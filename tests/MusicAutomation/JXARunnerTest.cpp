#include "MusicAutomation/JXARunner.h"

#include "Common/DomainError.h"
#include "Common/Localization.h"
#include "MusicAutomation/DirtyTrackToolError.h"
#include "MusicAutomation/RegroupError.h"

#include "MusicSimFixture.h"
#include "support/ProcessProbe.h"

#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <stdexcept>

using namespace sorvi;
using namespace sorvi::test;

namespace {

class JXARunnerTest : public MusicSimTest
{
};

struct Outcome
{
    std::optional<QString> output;
    std::optional<DirtyTrackToolError::Kind> toolError;
    QString message;
};

Outcome runScript(const QString& script, bool supervised, double limit)
{
    return onWorker([&] {
        Outcome outcome;
        try {
            outcome.output = JXARunner::run(script, supervised, limit);
        } catch (const DirtyTrackToolError& error) {
            outcome.toolError = error.kind();
            outcome.message = error.message();
        } catch (const std::exception& error) {
            outcome.message = errorDescription(error);
        }
        return outcome;
    });
}

TEST_F(JXARunnerTest, ReturnsTrimmedOutputOrTheToolsFailure)
{
    struct Case
    {
        const char* script;
        bool supervised;
        std::optional<QString> output;
        QString failure;
    };
    const QList<Case> cases{
        {"'[]'", false, QStringLiteral("[]"), {}},
        {"'  \\n ブルー \\n'", false, QStringLiteral("ブルー"), {}},
        {"'[]'", true, QStringLiteral("[]"), {}},
        {"throw new Error('Track changed')", false, std::nullopt,
            QStringLiteral("execution error: Error: Track changed (-2700)")},
        {"Application('Music').libraryPlaylists[0].persistentID()", false, std::nullopt,
            QStringLiteral("execution error: Error: Not authorized to send Apple events to Music. (-1743)")},
    };
    writeLibrary({}, {{QStringLiteral("application"), QJsonObject{{QStringLiteral("authorized"), false}}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const Outcome outcome = runScript(QString::fromUtf8(c.script), c.supervised, 30);
        EXPECT_EQ(outcome.output, c.output);
        if (!c.output) {
            EXPECT_EQ(outcome.toolError, DirtyTrackToolError::Kind::ScriptFailure);
            EXPECT_EQ(outcome.message, c.failure);
        }
    }
}

TEST_F(JXARunnerTest, SilentFailureCarriesTheExitStatus)
{
    platform::setScriptToolPath(QStringLiteral("/bin/false"));
    const Outcome outcome = runScript(QStringLiteral("'x'"), false, 10);
    EXPECT_EQ(outcome.toolError, DirtyTrackToolError::Kind::ScriptFailure);
    EXPECT_EQ(outcome.message, QStringLiteral("osascript exited with status 1"));
}

TEST_F(JXARunnerTest, ToolThatCannotStartSaysTheScriptToolIsNotAvailable)
{
    const QString tool = m_folder.filePath(QStringLiteral("no-such-tool"));
    platform::setScriptToolPath(tool);
    const QString expected = localizedString(QStringLiteral("music_script_tool_unavailable_format")).arg(tool);
    for (const bool supervised : {false, true}) {
        SCOPED_TRACE(supervised);
        const Outcome outcome = runScript(QStringLiteral("'x'"), supervised, 10);
        EXPECT_EQ(outcome.message, expected) << "not the launcher's own words";
        EXPECT_FALSE(outcome.output);
    }
}

TEST_F(JXARunnerTest, PendingRegroupRefusesDirectScriptsOnly)
{
    ASSERT_TRUE(QFile(AlbumRegroupService::pendingRecordURL()).open(QIODevice::WriteOnly)); // empty counts
    // A direct run must fail before any process starts: the tool cannot start.
    platform::setScriptToolPath(m_folder.filePath(QStringLiteral("no-such-tool")));
    EXPECT_EQ(runScript(QStringLiteral("'[]'"), false, 10).message,
        QStringLiteral("A regroup needs recovery before your music library can be changed again."));
    platform::setScriptToolPath(supportPath(QStringLiteral("musicsim/osascript")));
    EXPECT_EQ(runScript(QStringLiteral("'[]'"), true, 10).output, QStringLiteral("[]"));
}

TEST_F(JXARunnerTest, SupervisedRunNeedsAnInterpreterAndTheSupervisor)
{
    const QString missing
        = QStringLiteral("Missing supervised runtime for regroup. Repair the Sorvi runtime before retrying.");
    m_prerequisites.interpreter.reset();
    EXPECT_EQ(runScript(QStringLiteral("'[]'"), true, 10).message, missing);
    m_prerequisites.interpreter = FakeRunnerPrerequisites::systemPython();
    JXARunner::setSupervisorScriptOverride(QString());
    EXPECT_EQ(runScript(QStringLiteral("'[]'"), true, 10).message, missing);
}

TEST_F(JXARunnerTest, TimeOutTextsTruncateTheLimitAndCarryPartialOutput)
{
    struct Case
    {
        const char* script;
        double limit;
        QString message;
    };
    const QList<Case> cases{
        {"delay(30); 'late'", 1.9, QStringLiteral("JXA execution timed out after 1s.")},
        {"delay(30)", 0, QStringLiteral("JXA execution timed out after 0s.")},
        // Time enough for the tool to start and print, even on a busy machine.
        {"$.NSFileHandle.fileHandleWithStandardOutput.writeData($('partial').dataUsingEncoding(4)); delay(30)", 5.0,
            QStringLiteral("JXA execution timed out after 5s. Partial output: partial")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const QString script = QStringLiteral("ObjC.import('Foundation'); ") + QString::fromUtf8(c.script);
        QElapsedTimer elapsed;
        elapsed.start();
        const Outcome outcome = runScript(script, false, c.limit);
        EXPECT_EQ(outcome.toolError, DirtyTrackToolError::Kind::Timeout);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_LT(elapsed.elapsed(), static_cast<qint64>(c.limit * 1000) + 3000);
    }
}

// A supervised script that hangs, under a supervisor that ignores the polite
// signals and left a helper behind that keeps writing: the run ends within
// its limit plus the escalation, and nothing of the group survives.
TEST_F(JXARunnerTest, HungSupervisedScriptLeavesNoProcessBehind)
{
    const QString pidFile = m_folder.filePath(QStringLiteral("grandchild.pid"));
    const QString scribble = m_folder.filePath(QStringLiteral("grandchild.out"));
    qputenv("FAKE_SUPERVISOR_GRANDCHILD_PIDFILE", pidFile.toUtf8());
    qputenv("FAKE_SUPERVISOR_GRANDCHILD_OUTPUT", scribble.toUtf8());
    qputenv("FAKE_SUPERVISOR_IGNORE_SIGNALS", "1");
    writeLibrary({}, {{QStringLiteral("faults"), QJsonObject{{QStringLiteral("ignoreSignals"), true}}}});
    QElapsedTimer elapsed;
    elapsed.start();
    const Outcome outcome = runScript(QStringLiteral("Application('Music').running(); delay(60)"), true, 2);
    const qint64 took = elapsed.elapsed();
    qunsetenv("FAKE_SUPERVISOR_GRANDCHILD_PIDFILE");
    qunsetenv("FAKE_SUPERVISOR_GRANDCHILD_OUTPUT");
    qunsetenv("FAKE_SUPERVISOR_IGNORE_SIGNALS");

    EXPECT_EQ(outcome.toolError, DirtyTrackToolError::Kind::Timeout);
    EXPECT_GE(took, 2000);
    EXPECT_LT(took, 2000 + 1200 + 2000);
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const qint64 grandchild = file.readAll().toLongLong();
    ASSERT_GT(grandchild, 0);
    // SIGKILL went to the whole group; the kernel needs a moment to finish it.
    EXPECT_TRUE(waitForProcessGone(grandchild, 2000));
    const qint64 size = QFileInfo(scribble).size();
    QThread::msleep(200);
    EXPECT_EQ(QFileInfo(scribble).size(), size) << "a helper still writes after the run returned";
}

TEST_F(JXARunnerTest, CancellableCheckStopsBeforeOrDuringTheRun)
{
    struct Stop : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };
    // Before the start: no process (the tool could not even start).
    platform::setScriptToolPath(m_folder.filePath(QStringLiteral("no-such-tool")));
    const QString early = onWorker([] {
        try {
            JXARunner::runCancellable(
                QStringLiteral("'x'"), false, [] { throw Stop("cancelled early"); }, 10);
        } catch (const Stop& stop) {
            return QString::fromUtf8(stop.what());
        } catch (const std::exception& other) {
            return QStringLiteral("wrong: ") + errorDescription(other);
        }
        return QString();
    });
    EXPECT_EQ(early, QStringLiteral("cancelled early"));

    platform::setScriptToolPath(supportPath(QStringLiteral("musicsim/osascript")));
    std::atomic<int> calls{0};
    QElapsedTimer elapsed;
    elapsed.start();
    const QString during = onWorker([&] {
        try {
            JXARunner::runCancellable(
                QStringLiteral("delay(30)"), false,
                [&] {
                    if (++calls > 5)
                        throw Stop("cancelled during");
                },
                20);
        } catch (const Stop& stop) {
            return QString::fromUtf8(stop.what());
        } catch (const std::exception& other) {
            return QStringLiteral("wrong: ") + errorDescription(other);
        }
        return QString();
    });
    EXPECT_EQ(during, QStringLiteral("cancelled during"));
    EXPECT_LT(elapsed.elapsed(), 5000);
}

TEST_F(JXARunnerTest, ScriptsRunOneAtATime)
{
    QElapsedTimer clock;
    clock.start();
    auto timed = [&] {
        const qint64 started = clock.elapsed();
        JXARunner::run(QStringLiteral("delay(0.4); 'done'"), false, 10);
        return std::pair{started, clock.elapsed()};
    };
    auto first = std::async(std::launch::async, timed);
    auto second = std::async(std::launch::async, timed);
    const auto a = first.get();
    const auto b = second.get();
    // Whichever ran second finished at least one script's length after the
    // other one finished.
    EXPECT_GE(std::max(a.second, b.second) - std::min(a.second, b.second), 380);
}

TEST_F(JXARunnerTest, RefusesTheGuiThread)
{
    EXPECT_THROW(JXARunner::run(QStringLiteral("'[]'"), false, 10), std::logic_error);
}

} // namespace
