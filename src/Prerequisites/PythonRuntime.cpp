/*
 * Finds a Python 3 interpreter by running candidate executables and reading the version each one
 * prints. The fixed locations and whatever `which` reports form one ordered list, which is probed
 * until an interpreter is new enough; the managed runtime under the application support folder is
 * probed separately. The status combines both results, and the resolved path comes from its usable
 * runtime. Every child process goes through one helper with the same timeout, so these calls
 * block. Results are not cached: each status request launches the interpreters again.
 */
#include "Prerequisites/PythonRuntime.h"

#include "Common/AppSupport.h"
#include "Common/DecimalInteger.h"
#include "Prerequisites/OverrideSlot.h"
#include "platform/Locations.h"
#include "platform/ProcessLauncher.h"
#include "platform/ToolPaths.h"

#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSet>

namespace sorvi {
namespace {

// While unset, the built-in locations apply. The list is read afresh on each search, so a change
// takes effect from the next call.
OverrideSlot<QStringList> candidatesOverride;

// Only a lone "~" or a leading "~/" is expanded. For "~/.local/bin/python3", mid(1) keeps the
// slash, so a home of /home/user gives /home/user/.local/bin/python3. A form such as "~other/bin"
// comes back unchanged.
QString expandedHome(const QString& path)
{
    if (path == QLatin1String("~"))
        return platform::homeDirectory();
    if (path.startsWith(QLatin1String("~/")))
        return platform::homeDirectory() + path.mid(1);
    return path;
}

platform::ProcessResult runQuery(const QString& program, const QStringList& arguments, bool explicitEnvironment)
{
    platform::ProcessRequest request;
    request.program = program;
    request.arguments = arguments;
    // Without the flag the field keeps the default of ProcessRequest; with it, the child is handed
    // a copy of this process's current environment.
    if (explicitEnvironment)
        request.environment = QProcessEnvironment::systemEnvironment();
    request.timeoutMs = PythonProbeTimeoutMs;
    return platform::processLauncher().run(request);
}

} // namespace

QStringList defaultPythonCandidatePaths()
{
    return {
        QStringLiteral("/usr/local/bin/python3"),
        QStringLiteral("~/.pyenv/shims/python3"),
        QStringLiteral("~/.local/bin/python3"),
        QStringLiteral("~/.conda/bin/python3"),
        QStringLiteral("~/anaconda3/bin/python3"),
        QStringLiteral("~/miniconda3/bin/python3"),
        QStringLiteral("/opt/conda/bin/python3"),
        QStringLiteral("/usr/bin/python3"),
    };
}

void setPythonCandidatePathsOverride(std::optional<QStringList> paths) { candidatesOverride.set(std::move(paths)); }

QStringList pythonCandidatePaths()
{
    // An override holding an empty list still counts as set: the search is then left with just the
    // result of `which`.
    const QStringList fixed = candidatesOverride.get().value_or(defaultPythonCandidatePaths());
    QStringList paths;
    for (const QString& path : fixed)
        paths.append(expandedHome(path));
    // Appended last, so the fixed locations take precedence. It may repeat one of them;
    // resolvePythonRuntime skips the second occurrence.
    if (const auto onPath = whichPython3())
        paths.append(*onPath);
    return paths;
}

std::optional<QString> whichPython3()
{
    const platform::ProcessResult result
        = runQuery(platform::toolPath(QStringLiteral("which")), {QStringLiteral("python3")}, true);
    if (!result.succeeded())
        return std::nullopt;
    // `which` ends its answer with a newline, which would otherwise become part of the path.
    // Whether the file really runs is left to probePythonRuntime.
    const QString path = QString::fromUtf8(result.standardOutput).trimmed();
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

std::optional<PythonRuntimeVersion> parsePythonVersion(const QString& text)
{
    // Empty pieces are dropped before counting, so "3." has one piece and is rejected, while
    // "3.12" has two and is enough.
    const QStringList pieces = text.trimmed().split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return std::nullopt;
    const auto major = parseDecimalDigits(pieces[0]);
    const auto minor = parseDecimalDigits(pieces[1]);
    if (!major || !minor)
        return std::nullopt;
    PythonRuntimeVersion version;
    version.major = static_cast<int>(*major);
    version.minor = static_cast<int>(*minor);
    // The patch is optional: when it is absent or does not parse, it stays 0 and the version is
    // still accepted.
    if (pieces.size() > 2) {
        if (const auto patch = parseDecimalDigits(pieces[2]))
            version.patch = static_cast<int>(*patch);
    }
    return version;
}

// The parts compare as numbers, major first, then minor, then patch. Against a minimum of 3.9.0,
// 3.10.0 passes because 10 is greater than 9, and 3.8.18 fails whatever its patch.
bool isSupportedPythonVersion(const PythonRuntimeVersion& version) { return version >= MinimumPythonVersion; }

std::optional<PythonRuntimeResolution> probePythonRuntime(const QString& path, PythonRuntimeSource source)
{
    // Checked first so that absent candidates cost no process launch. QFileInfo follows symbolic
    // links, so a link to an interpreter passes.
    const QFileInfo info(path);
    if (!info.isFile() || !info.isExecutable())
        return std::nullopt;
    // An f-string, so interpreters older than 3.6 fail here rather than
    // answering something half-parsable.
    const platform::ProcessResult result = runQuery(path,
        {QStringLiteral("-c"),
            QStringLiteral(
                "import sys; print(f\"{sys.version_info[0]}.{sys.version_info[1]}.{sys.version_info[2]}\")")},
        true);
    if (!result.succeeded())
        return std::nullopt;
    // Standard output comes first in the joined text, so anything on standard error follows the
    // printed version and cannot displace its major and minor numbers.
    const auto version = parsePythonVersion(QString::fromUtf8(result.standardOutput + result.standardError));
    if (!version)
        return std::nullopt;
    return PythonRuntimeResolution{path, *version, source};
}

std::pair<std::optional<PythonRuntimeResolution>, std::optional<PythonRuntimeResolution>> resolvePythonRuntime()
{
    std::optional<PythonRuntimeResolution> compatible;
    std::optional<PythonRuntimeResolution> incompatible;
    // Holds path texts, recorded before the probe, so a repeated candidate that fails is not
    // launched twice. Two different paths to the same interpreter are both probed.
    QSet<QString> seen;
    for (const QString& path : pythonCandidatePaths()) {
        if (seen.contains(path))
            continue;
        seen.insert(path);
        const auto resolution = probePythonRuntime(path, PythonRuntimeSource::System);
        if (!resolution)
            continue;
        if (isSupportedPythonVersion(resolution->version)) {
            compatible = resolution;
            break;
        }
        // Keeps the first interpreter that is too old. With 3.8, 3.7 and 3.12 in that order, the
        // result is 3.12 as compatible and 3.8 as incompatible.
        if (!incompatible)
            incompatible = resolution;
    }
    return {compatible, incompatible};
}

QString machineArchitecture()
{
    const platform::ProcessResult result
        = runQuery(platform::toolPath(QStringLiteral("uname")), {QStringLiteral("-m")}, false);
    if (!result.started)
        return QStringLiteral("unknown");
    // The environment variable is consulted only when `uname` ran but failed; if it could not be
    // started, the answer above is already "unknown".
    if (!result.succeeded()) {
        const QString fallback = qEnvironmentVariable("PROCESSOR_ARCHITECTURE");
        return qEnvironmentVariableIsSet("PROCESSOR_ARCHITECTURE") ? fallback : QStringLiteral("unknown");
    }
    const QString answer = QString::fromUtf8(result.standardOutput).trimmed();
    return answer.isEmpty() ? QStringLiteral("unknown") : answer;
}

// The match is exact and case-sensitive. Any other name, "unknown" included, gives nothing, and
// then there is no managed runtime to look for.
std::optional<QString> managedRuntimeTriple(const QString& architecture)
{
    if (architecture == QLatin1String("arm64") || architecture == QLatin1String("aarch64"))
        return QStringLiteral("aarch64-unknown-linux-gnu");
    if (architecture == QLatin1String("x86_64"))
        return QStringLiteral("x86_64-unknown-linux-gnu");
    return std::nullopt;
}

std::optional<QString> managedRuntimeIdentifier()
{
    const auto triple = managedRuntimeTriple(machineArchitecture());
    if (!triple)
        return std::nullopt;
    // The result names the runtime's folder below managedPythonRoot. Changing either version
    // constant therefore changes the folder searched, and a runtime under the former name is no
    // longer found.
    return QStringLiteral("cpython-%1+%2-%3")
        .arg(QLatin1String(ManagedPythonVersionText), QLatin1String(ManagedPythonReleaseTag), *triple);
}

QString managedPythonRoot() { return appSupportDirectory() + QStringLiteral("/ManagedPython"); }

std::optional<PythonRuntimeResolution> managedPythonExecutable()
{
    const auto identifier = managedRuntimeIdentifier();
    if (!identifier)
        return std::nullopt;
    const QString path = managedPythonRoot() + QLatin1Char('/') + *identifier + QStringLiteral("/bin/python3");
    // The managed copy has to pass the same probe as a system interpreter, so a folder whose
    // interpreter is missing or does not run counts as no runtime.
    auto resolution = probePythonRuntime(path, PythonRuntimeSource::Managed);
    if (!resolution || !isSupportedPythonVersion(resolution->version))
        return std::nullopt;
    return resolution;
}

PythonRuntimeStatus pythonRuntimeStatus()
{
    const auto [compatible, incompatible] = resolvePythonRuntime();
    PythonRuntimeStatus status;
    status.compatibleSystem = compatible;
    status.incompatibleSystem = incompatible;
    // Probed even when a compatible system interpreter was found, so the status reports both.
    status.managed = managedPythonExecutable();
    return status;
}

std::optional<QString> resolvePythonExecutablePath()
{
    const auto usable = pythonRuntimeStatus().usable();
    if (!usable)
        return std::nullopt;
    return usable->path;
}

} // namespace sorvi
