#pragma once

#include "DamageRepair/Engine/ToolResolveCancellation.h"
#include "DamageRepair/Engine/ToolResolveRecords.h"
#include "platform/ChildProcess.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace sorvi {

class RunnerPrerequisites;

// One batch of tracks to look up through the runner's resolver mode.
struct ToolResolveRequest
{
    QList<ToolResolveTrackInput> tracks;
    QStringList languages;
    std::optional<QString> forceTargetRegion;
    bool strictIdMatch = true;
    bool skipLocalUploadedTracks = true;
    double timeout = 120; // seconds, for each resolver process
    QString langDetectMode;
    bool hanFallbackScriptConversion = true;
    QString hanFamilyMode;
    bool enhanced = false;
};

// The outcome of one resolver process that ran to its end.
struct ToolResolverRun
{
    int terminationStatus = 0; // the exit status, or the signal that ended it
    QString standardOutput; // trimmed
    QString standardError; // without the diagnostic lines, trimmed
    bool searchBlocked = false;
};

// What a lookup reaches outside itself. live() is the application's; tests
// replace single members.
struct ToolResolveEnvironment
{
    std::function<QString()> runnerScriptURL;
    std::function<RunnerPrerequisites&()> prerequisites;
    // The vendor service API base URL handed to the resolver in the
    // enhanced mode.
    std::function<QString()> serviceBaseURL;
    std::function<QString()> temporaryFolder;
    std::function<QString()> bytecodeCacheFolder;
    // Writes the input file in one step, readable by the owner only.
    std::function<bool(const QString& path, const QByteArray& data, QString* error)> writeInputFile;
    // How a resolver past its deadline is stopped; the group gets SIGKILL
    // after the last step.
    QList<platform::StopStep> deadlineStopSteps;
    // When set and cancelled, a running resolver's group is stopped the same
    // way and reaped, and the call throws ToolResolveCancelled.
    std::shared_ptr<ToolResolveCancellation> cancellation;

    static ToolResolveEnvironment live();
};

namespace ToolResolveClient {

inline constexpr auto MinimumPythonVersion = "3.9";
inline constexpr double MinimumDeadlineSeconds = 5;

// Looks up one batch: blocks the calling thread until the resolver answers,
// fails, runs out of time (throws ToolResolverTimeout) or is cancelled
// (throws ToolResolveCancelled). Throws
// DirtyTrackToolError for failures, DomainError for a refused credential, a
// refused input file or a failed start. Never call it on the GUI thread: the
// credential prompt needs that thread (std::logic_error there).
ToolResolveResponse resolveDamageLookupBatch(
    const ToolResolveRequest& request, const ToolResolveEnvironment& environment = ToolResolveEnvironment::live());

// The resolver's arguments after the interpreter.
QStringList argumentList(const ToolResolveRequest& request, const QString& runnerScriptPath, const QString& inputPath,
    const QString& progressPath);

// Runs one resolver process to its end or deadline.
ToolResolverRun launchToolResolver(const ToolResolveRequest& request, const QString& interpreterPath,
    const QString& runnerScriptPath, const QStringList& arguments, const QString& progressPath,
    const ToolResolveEnvironment& environment);

// The first result of each track, in file order; unreadable lines skipped,
// a missing file read as empty.
QList<ToolResolveResult> readResolverProgressFile(const QString& path);

QString logResolverDecodeFailure(const ToolResolveDecodingError& error, const QString& standardOutput);

} // namespace ToolResolveClient

} // namespace sorvi
