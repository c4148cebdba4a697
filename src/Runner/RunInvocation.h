#pragma once

#include "Runner/RunConfig.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace sorvi {

// What a run's command line and environment are made of besides the
// configuration; gathered by the run start before anything is written.
struct RunInvocationContext
{
    QString interpreterPath;
    QString runnerScriptPath;
    qint64 applicationPid = 0;
    QString runId; // lower-case UUID text
    std::optional<QString> runSummaryPath; // only while run logging is on
    QString uiLanguage; // "zh-Hant", "zh-Hans" or "en"
    QString producerVersion;
    qint64 producerBuild = 0;
    QString serviceBaseURL;
    std::optional<QString> developerToken;
    bool experienceReports = false; // enhanced run whose report consent holds
    QString temporaryDirectory;
    // Writes one private input file; tests inject refusals here.
    std::function<bool(const QString& path, const QByteArray& data, QString* error)> writePrivateFile;
};

struct RunInvocation
{
    QString program;
    QStringList arguments;
    QProcessEnvironment environment;
    // Input files written for the run; removed when the run ends or the
    // start is abandoned. The snapshot path is not among them.
    QStringList temporaryFiles;
    QString snapshotPath;
};

// The invocation, or the output line that reports why the input files could
// not be written (nothing is left on disk then).
struct RunInvocationResult
{
    std::optional<RunInvocation> invocation;
    QString errorLine;
};

RunInvocationResult buildRunInvocation(const RunConfig& config, const RunInvocationContext& context);

// The runner's option list (everything after the runner script path) for the
// given input-file paths.
QStringList runOptionArguments(
    const RunConfig& config, const QString& exclusionsFile = {}, const QString& inputPIDsFile = {});

// The shortest text that reads back as the same number, with at least one
// digit after the point ("0.1", "2.0").
QString formatRunDelay(double seconds);

// Creates the file readable by its owner only and moves it into place in one
// step; the default writer of input files.
bool writePrivateFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr);

// Removes each file, ignoring errors.
void removeFiles(const QStringList& paths);

// Input lists longer than this go through a file instead of arguments.
inline constexpr int InputPIDArgumentLimit = 200;

} // namespace sorvi
