#include "MusicAutomation/JXARunner.h"

#include "Common/DomainError.h"
#include "Common/Localization.h"
#include "Common/ScriptLocator.h"
#include "MusicAutomation/AlbumRegroupService.h"
#include "MusicAutomation/DirtyTrackToolError.h"
#include "MusicAutomation/RegroupError.h"
#include "Prerequisites/RunnerPrerequisites.h"
#include "platform/ChildProcess.h"
#include "platform/ScriptTool.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <mutex>
#include <stdexcept>

namespace sorvi {
namespace {

// Serialises every Music app script of the process; never re-entered.
std::mutex& scriptLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}

QMutex overrideMutex;
std::optional<QString> supervisorOverride;

QString decodeOutput(const QByteArray& bytes) { return QString::fromUtf8(bytes).trimmed(); }

// The user reads this, not the launcher's own words.
DomainError scriptToolUnavailable(const QString& tool)
{
    return DomainError(QString::fromLatin1(ScriptLocator::ProcessErrorDomain), -1,
        localizedStringWithDefault(QStringLiteral("music_script_tool_unavailable_format"), std::nullopt,
            QStringLiteral("The music app's script tool is not available (%1)."))
            .arg(tool));
}

platform::ChildProcessSpec processSpec(bool supervised)
{
    platform::ChildProcessSpec spec;
    spec.mergeChannels = true;
    if (!supervised) {
        spec.program = platform::scriptToolPath();
        spec.arguments = platform::scriptToolArguments();
        return spec;
    }
    const RegroupError missing = RegroupError::message(
        QStringLiteral("Missing supervised runtime for regroup. Repair the Sorvi runtime before retrying."));
    const auto runtime = RunnerPrerequisites::shared().pythonRuntimeStatus().usable();
    if (!runtime || runtime->path.isEmpty())
        throw missing;
    const QString supervisor = JXARunner::supervisorScript();
    if (supervisor.isEmpty())
        throw missing;
    spec.program = runtime->path;
    spec.arguments = platform::supervisedScriptToolArguments(supervisor, QCoreApplication::applicationPid());
    return spec;
}

QString timeoutText(double timeLimitSeconds)
{
    return QStringLiteral("JXA execution timed out after %1s.").arg(static_cast<qint64>(timeLimitSeconds));
}

} // namespace

void JXARunner::setSupervisorScriptOverride(std::optional<QString> path)
{
    QMutexLocker lock(&overrideMutex);
    supervisorOverride = std::move(path);
}

QString JXARunner::supervisorScript()
{
    {
        QMutexLocker lock(&overrideMutex);
        if (supervisorOverride)
            return *supervisorOverride;
    }
    return ScriptLocator::supervisorScriptURL();
}

QString JXARunner::run(const QString& script, bool supervised, double timeLimitSeconds)
{
    return runCancellable(script, supervised, nullptr, timeLimitSeconds);
}

QString JXARunner::runCancellable(const QString& script, bool supervised, const Check& check, double timeLimitSeconds)
{
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        throw std::logic_error("Music app scripts never run on the GUI thread.");

    std::lock_guard<std::mutex> lock(scriptLock());
    if (check)
        check();
    // The regroup's own recovery runs supervised while its record exists.
    if (!supervised && AlbumRegroupService::hasPendingRecovery())
        throw RegroupError::message(localizedStringWithDefault(QStringLiteral("regroup_recovery_required"),
            std::nullopt, QStringLiteral("Regroup needs recovery before another Music operation.")));

    // Checked here too: supervised, the supervisor would start and fail
    // in its turn.
    const QString tool = platform::scriptToolPath();
    if (!QFileInfo(tool).isExecutable())
        throw scriptToolUnavailable(tool);
    const platform::ChildProcessSpec spec = processSpec(supervised);
    platform::ChildProcess child;
    bool exited = false;
    int status = 0;
    QObject::connect(&child, &platform::ChildProcess::finished, [&](int exitCode, bool crashed, int signal) {
        exited = true;
        status = crashed ? signal : exitCode;
    });
    if (!child.start(spec))
        throw supervised ? DomainError(QString::fromLatin1(ScriptLocator::ProcessErrorDomain), -1, child.errorString())
                         : scriptToolUnavailable(tool);

    QByteArray output;
    child.write(script.toUtf8());
    child.closeWriteChannel();

    const auto finishedOutput = [&]() -> QString {
        output += child.readAllStandardOutput();
        const QString text = decodeOutput(output);
        if (status != 0)
            throw DirtyTrackToolError::scriptFailure(
                text.isEmpty() ? QStringLiteral("osascript exited with status %1").arg(status) : text);
        return text;
    };

    QElapsedTimer uptime;
    uptime.start();
    const double limitMs = timeLimitSeconds * 1000.0;
    std::exception_ptr checkError;
    while (static_cast<double>(uptime.elapsed()) < limitMs) {
        const double remaining = limitMs - static_cast<double>(uptime.elapsed());
        child.waitForFinished(static_cast<int>(std::clamp(remaining, 0.0, 100.0)));
        output += child.readAllStandardOutput();
        if (check) {
            try {
                check();
            } catch (...) {
                checkError = std::current_exception();
            }
        }
        if (exited) {
            if (checkError)
                std::rethrow_exception(checkError);
            return finishedOutput();
        }
        if (checkError)
            break;
    }

    // Time is up (or the caller gave up): stop the tool and everything it
    // started. Signals go to the whole process group, so a helper of the
    // supervisor cannot keep writing to the library after we return.
    child.signalGroup(SIGINT);
    child.waitForFinished(supervised ? 800 : 200);
    if (child.isRunning()) {
        child.signalGroup(SIGTERM);
        child.waitForFinished(200);
    }
    if (child.isRunning()) {
        child.killGroup();
        child.waitForFinished(200);
    }
    if (checkError)
        std::rethrow_exception(checkError);
    if (child.isRunning())
        throw DirtyTrackToolError::timeout(timeoutText(timeLimitSeconds));
    output += child.readAllStandardOutput();
    const QString partial = decodeOutput(output);
    if (partial.isEmpty())
        throw DirtyTrackToolError::timeout(timeoutText(timeLimitSeconds));
    QString text = timeoutText(timeLimitSeconds);
    text.chop(1);
    throw DirtyTrackToolError::timeout(text + QStringLiteral(". Partial output: ") + partial);
}

} // namespace sorvi
