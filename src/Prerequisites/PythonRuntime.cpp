#include "Prerequisites/PythonRuntime.h"

#include "Common/DecimalInteger.h"
#include "platform/ProcessLauncher.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace sorvi {
namespace {

constexpr int probeTimeoutMs = 10000;

} // namespace

QStringList systemPythonCandidates()
{
    QStringList candidates{QStringLiteral("/usr/local/bin/python3"), QStringLiteral("/usr/bin/python3")};
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (!onPath.isEmpty() && !candidates.contains(onPath))
        candidates.append(onPath);
    return candidates;
}

bool isUsablePythonVersion(const QString& probeOutput)
{
    const QStringList parts = probeOutput.trimmed().split(QLatin1Char('.'));
    if (parts.size() < 2)
        return false;
    const auto major = parseDecimalDigits(parts[0]);
    const auto minor = parseDecimalDigits(parts[1]);
    if (!major || !minor)
        return false;
    return *major > MinimumPythonMajor || (*major == MinimumPythonMajor && *minor >= MinimumPythonMinor);
}

std::optional<QString> resolvePythonExecutablePath(const QStringList& candidates)
{
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        if (!info.isFile() || !info.isExecutable())
            continue;
        platform::ProcessRequest request;
        request.program = candidate;
        request.arguments = {QStringLiteral("-c"), QStringLiteral("import sys; print('%d.%d' % sys.version_info[:2])")};
        request.timeoutMs = probeTimeoutMs;
        const platform::ProcessResult result = platform::processLauncher().run(request);
        if (result.succeeded() && isUsablePythonVersion(QString::fromUtf8(result.standardOutput)))
            return candidate;
    }
    return std::nullopt;
}

std::optional<QString> resolvePythonExecutablePath() { return resolvePythonExecutablePath(systemPythonCandidates()); }

} // namespace sorvi
