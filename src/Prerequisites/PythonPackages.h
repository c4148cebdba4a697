#pragma once

#include "Prerequisites/PrerequisiteEndpoints.h"
#include "Prerequisites/RunnerPrerequisites.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace sorvi {

struct SourceProbeResult
{
    bool reachable = false;
    std::optional<int> statusCode;
    std::optional<QString> errorDescription;
};

// Time limits of package work: the index probes, one pip run, one import check.
struct PythonPackageTimeouts
{
    int probeRequestMs = 3000;
    int probeWaitMs = 4000;
    int pipMs = 10 * 60 * 1000;
    int importCheckMs = 60 * 1000;
};
PythonPackageTimeouts pythonPackageTimeouts();
void setPythonPackageTimeoutsOverride(std::optional<PythonPackageTimeouts> timeouts);

inline const QStringList tokenPackages{QStringLiteral("PyJWT"), QStringLiteral("cryptography")};
inline const QStringList languageDetectorPackages{QStringLiteral("langdetect")};

// (exit status, output with both streams); -1 and the error when the
// interpreter cannot start. The child inherits the application's environment.
std::pair<int, QString> runPythonCommand(const QString& interpreter, const QStringList& arguments, int timeoutMs = -1);

QStringList pipInstallArguments(
    const PythonPackageSource& source, bool managedRuntime, const QStringList& packages, bool breakSystemPackages);
bool isExternallyManagedOutput(const QString& text);

SourceProbeResult probePythonPackageSource(const PythonPackageSource& source);
// The default index first while it answers; otherwise the reachable mirrors
// first. Logs the probes and the order.
QList<PythonPackageSource> orderPythonPackageSources(const QList<PythonPackageSource>& sources);

// Import checks with the usable runtime; never install anything.
bool checkPyJWT();
bool checkLanguageDetector();

// Installs packages with the given runtime, source after source; label is
// the name used in messages ("PyJWT", "langdetect"). (success, message).
std::pair<bool, QString> installPythonPackages(const PythonRuntimeResolution& runtime, const QStringList& packages,
    const QString& label, const QList<PythonPackageSource>& orderedSources);

} // namespace sorvi
