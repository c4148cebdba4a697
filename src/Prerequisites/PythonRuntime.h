#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace sorvi {

// Python 3.9 or later is needed by every runner child.
inline constexpr int MinimumPythonMajor = 3;
inline constexpr int MinimumPythonMinor = 9;

// The interpreters looked at, in order: fixed system locations, then
// python3 on the search path.
QStringList systemPythonCandidates();

// The first candidate that runs and reports a version of at least 3.9, or
// nothing. It only looks; it installs nothing.
std::optional<QString> resolvePythonExecutablePath();
std::optional<QString> resolvePythonExecutablePath(const QStringList& candidates);

// "3.11" and the like, as the version probe prints it.
bool isUsablePythonVersion(const QString& probeOutput);

} // namespace sorvi
