#include "Services/Updates/ArtistTableCheck.h"

#include "Common/ScriptLocator.h"
#include "Prerequisites/PythonRuntime.h"
#include "Services/Updates/SystemLog.h"
#include "platform/ChildProcess.h"

#include <QFileInfo>

namespace sorvi {

ArtistTableCheckEnvironment liveArtistTableCheckEnvironment()
{
    ArtistTableCheckEnvironment environment;
    environment.runnerScript = [] { return ScriptLocator::runnerScriptURL(); };
    environment.pythonExecutable = [] { return resolvePythonExecutablePath(); };
    return environment;
}

void runArtistTableCheck(bool force, const ArtistTableCheckEnvironment& environment)
{
    const QString script = environment.runnerScript ? environment.runnerScript() : QString();
    if (script.isEmpty())
        return;
    const auto python = environment.pythonExecutable ? environment.pythonExecutable() : std::nullopt;
    if (!python || python->isEmpty())
        return;

    platform::ChildProcessSpec spec;
    spec.program = *python;
    spec.arguments = {script, QStringLiteral("--tool-update-artist-table")};
    if (force)
        spec.arguments << QStringLiteral("--force-artist-table-check");
    spec.workingDirectory = QFileInfo(script).absolutePath();
    QProcessEnvironment variables = environment.baseEnvironment;
    variables.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    variables.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
    variables.insert(QStringLiteral("SORVIM_DISABLE_ARTIST_TABLE_AUTO_UPDATE"), QStringLiteral("1"));
    spec.environment = variables;
    // Nothing answers the child's questions, and nothing reads its output.
    spec.nullStandardInput = true;
    spec.discardOutput = true;

    platform::ChildProcess child;
    int exitCode = 0;
    bool crashed = false;
    int signal = 0;
    QObject::connect(&child, &platform::ChildProcess::finished, [&](int code, bool wasCrash, int bySignal) {
        exitCode = code;
        crashed = wasCrash;
        signal = bySignal;
    });
    if (!child.start(spec)) {
        writeUpdatesSystemLog(QStringLiteral("Artist dictionary check failed: %1").arg(child.errorString()));
        return;
    }
    if (!child.waitForFinished(environment.timeLimitMs)) {
        child.killGroup();
        child.waitForFinished(5000);
        writeUpdatesSystemLog(QStringLiteral("Artist dictionary check failed: no answer within %1 s")
                                  .arg(environment.timeLimitMs / 1000));
        return;
    }
    if (crashed)
        writeUpdatesSystemLog(QStringLiteral("Artist dictionary check failed: ended by signal %1").arg(signal));
    else if (exitCode != 0)
        writeUpdatesSystemLog(QStringLiteral("Artist dictionary check failed with exit code %1").arg(exitCode));
}

} // namespace sorvi
