#pragma once

#include "Prerequisites/RunnerPrerequisites.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace sorvi {

// Python 3.9 or later is needed by every runner child, whatever its source.
inline constexpr PythonRuntimeVersion MinimumPythonVersion{3, 9, 0};

// The managed runtime release installed when the system has no usable Python.
inline constexpr auto ManagedPythonVersionText = "3.10.20";
inline constexpr auto ManagedPythonReleaseTag = "20260408";

// Each interpreter probe, and each `which` or `uname` query, gets this long
// before it is killed with its process group.
inline constexpr int PythonProbeTimeoutMs = 10000;

// The fixed interpreter locations of a Linux desktop, in search order; "~"
// stands for the home folder.
QStringList defaultPythonCandidatePaths();
// Tests replace the fixed list; nullopt restores it.
void setPythonCandidatePathsOverride(std::optional<QStringList> paths);

// The fixed list with "~" expanded, then python3 on the search path when
// `which` finds one.
QStringList pythonCandidatePaths();
std::optional<QString> whichPython3();

// Runs the interpreter for its version; nothing when the file is missing,
// not executable, fails, times out or prints no version.
std::optional<PythonRuntimeResolution> probePythonRuntime(const QString& path, PythonRuntimeSource source);
// "3.12" -> 3.12.0, "3.13.0rc1" -> 3.13.0; nothing without two numbers.
std::optional<PythonRuntimeVersion> parsePythonVersion(const QString& text);
bool isSupportedPythonVersion(const PythonRuntimeVersion& version);

// The first compatible system interpreter and the first older one before it.
std::pair<std::optional<PythonRuntimeResolution>, std::optional<PythonRuntimeResolution>> resolvePythonRuntime();

// `uname -m`, else PROCESSOR_ARCHITECTURE, else "unknown".
QString machineArchitecture();
// The target triple of the processor, or nothing when it is not supported.
std::optional<QString> managedRuntimeTriple(const QString& architecture);
std::optional<QString> managedRuntimeIdentifier();
// <Application Support>/ManagedPython; not created here.
QString managedPythonRoot();
std::optional<PythonRuntimeResolution> managedPythonExecutable();

// Blocking: probes every candidate up to the first compatible one, then the
// managed runtime. Call from worker threads.
PythonRuntimeStatus pythonRuntimeStatus();
std::optional<QString> resolvePythonExecutablePath();

} // namespace sorvi
