#include "DamageRepair/Engine/ToolResolveClient.h"

#include "Common/AppLog.h"
#include "Common/DomainError.h"
#include "Common/Localization.h"
#include "Common/ScriptLocator.h"
#include "DamageRepair/Engine/ResolverSearchGate.h"
#include "DamageRepair/Engine/TextFolding.h"
#include "MusicAutomation/DirtyTrackToolError.h"
#include "Prerequisites/RunnerPrerequisites.h"
#include "Stores/PersistentStoreVersion.h"
#include "platform/Locations.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace sorvi {
namespace {

const QString LogPrefix = QStringLiteral("[RepairLookup] ");
const QString DiagnosticPrefix = QStringLiteral("DIAGNOSTIC|");
const QString StoreVersionMarker = QStringLiteral("PERSISTENT_STORE_VERSION_ERROR:");
constexpr auto FilePrefix = "sorvi_damage_tool_";
constexpr auto ErrorDomain = "Sorvi.ToolResolveClient";
constexpr auto CredentialErrorDomain = "Sorvi.AppleDeveloperToken";
// The vendor service API base URL: the setting the run engine reads too.
constexpr auto ServiceBaseURLSettingKey = "serviceBaseURL";
constexpr auto DefaultServiceBaseURL = "https://api.sorvi.invalid";
// Once the group has been sent SIGKILL, how long to wait for the reap.
constexpr int ReapWaitMs = 10000;
constexpr int StopEscalationMs = 300;

const QStringList& forcibleRegions()
{
    static const QStringList regions{QStringLiteral("jp"), QStringLiteral("kr"), QStringLiteral("zh-hans"),
        QStringLiteral("zh-hant"), QStringLiteral("zh-hant-tw"), QStringLiteral("th"), QStringLiteral("us"),
        QStringLiteral("gb"), QStringLiteral("de"), QStringLiteral("fr"), QStringLiteral("es")};
    return regions;
}

QString text(const char* key, const char* english, const QStringList& values = {})
{
    return formatPlaceholders(
        localizedStringWithDefault(QString::fromLatin1(key), std::nullopt, QString::fromUtf8(english)), values);
}

[[noreturn]] void scriptFailure(const QString& message) { throw DirtyTrackToolError::scriptFailure(message); }
[[noreturn]] void invalidOutput(const QString& message) { throw DirtyTrackToolError::invalidOutput(message); }

QString newUpperUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// Removes the lookup's temporary files however the lookup ends.
struct TemporaryFiles
{
    QString input;
    QString progress;
    ~TemporaryFiles()
    {
        QFile::remove(input);
        QFile::remove(progress);
    }
};

// Creates the (empty) progress file for the resolver to append to, readable
// by the owner only; refuses a name that exists, such as a planted link.
bool createPrivateFile(const QString& path, QString* error)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    ::close(fd);
    return true;
}

bool writePrivateFileAtomically(const QString& path, const QByteArray& data, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(data) != data.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

QString masked(QString text, const std::optional<QString>& secret)
{
    if (secret && !secret->isEmpty())
        text.replace(*secret, QString::fromLatin1(AppLog::RedactionMark));
    return text;
}

QStringList splitAtLineEnds(const QString& text)
{
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return normalized.split(QLatin1Char('\n'));
}

QString withoutDiagnosticLines(const QString& text)
{
    QStringList kept;
    for (const QString& line : splitAtLineEnds(text)) {
        if (!line.startsWith(DiagnosticPrefix))
            kept.append(line);
    }
    return kept.join(QLatin1Char('\n')).trimmed();
}

void endEvent(const QString& operationID, const QString& outcome)
{
    AppLog::diagnostic(QStringLiteral("repair_lookup_end"), operationID, {{QStringLiteral("outcome"), outcome}});
}

int deadlineMilliseconds(double timeout)
{
    double seconds = std::isnan(timeout) ? ToolResolveClient::MinimumDeadlineSeconds
                                         : std::max(timeout, ToolResolveClient::MinimumDeadlineSeconds);
    // A QTimer holds an int of milliseconds (about 24 days).
    seconds = std::min(seconds, std::numeric_limits<int>::max() / 1000.0);
    return static_cast<int>(seconds * 1000);
}

bool isGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

QString interpreterPath(RunnerPrerequisites& prerequisites)
{
    if (const auto usable = prerequisites.pythonRuntimeStatus().usable())
        return usable->path;
    try {
        return prerequisites.ensurePythonRuntime();
    } catch (const DomainError& error) {
        scriptFailure(text("tool_resolve_no_python_runtime",
            "No compatible Python %1+ runtime was available and Sorvi could not install its managed runtime: %2",
            {QString::fromLatin1(ToolResolveClient::MinimumPythonVersion), error.description()}));
    } catch (const std::exception& error) {
        scriptFailure(text("tool_resolve_no_python_runtime",
            "No compatible Python %1+ runtime was available and Sorvi could not install its managed runtime: %2",
            {QString::fromLatin1(ToolResolveClient::MinimumPythonVersion), QString::fromUtf8(error.what())}));
    }
}

// Reads one resolver process's output on the supervising thread: standard
// output whole, standard error line by line into the app log and the gate.
class ResolverOutput
{
public:
    ResolverOutput(ResolverSearchGate& gate, std::optional<QString> secret)
        : m_gate(gate)
        , m_secret(std::move(secret))
    { }

    void appendStandardOutput(const QByteArray& data) { m_stdout += data; }

    void appendStandardError(const QByteArray& data)
    {
        m_stderr += data;
        m_pending += data;
        qsizetype end = 0;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(m_pending.constData(), end);
            AppLog::write(masked(line, m_secret));
            applyResolverDiagnostic(line, m_gate);
            m_pending.remove(0, end + 1);
        }
    }

    // A last line without a line feed is logged but never read as a
    // diagnostic.
    void finish()
    {
        if (!m_pending.isEmpty())
            AppLog::write(masked(QString::fromUtf8(m_pending), m_secret));
        m_pending.clear();
    }

    const QByteArray& standardOutput() const { return m_stdout; }
    const QByteArray& standardError() const { return m_stderr; }

private:
    ResolverSearchGate& m_gate;
    std::optional<QString> m_secret;
    QByteArray m_stdout;
    QByteArray m_stderr;
    QByteArray m_pending;
};

// Holds a cancellation callback for one resolver process.
class CancellationSubscription
{
public:
    CancellationSubscription(std::shared_ptr<ToolResolveCancellation> cancellation, std::function<void()> onCancel)
        : m_cancellation(std::move(cancellation))
    {
        if (m_cancellation)
            m_id = m_cancellation->subscribe(std::move(onCancel));
    }
    ~CancellationSubscription()
    {
        if (m_cancellation)
            m_cancellation->unsubscribe(m_id);
    }
    CancellationSubscription(const CancellationSubscription&) = delete;
    CancellationSubscription& operator=(const CancellationSubscription&) = delete;

private:
    std::shared_ptr<ToolResolveCancellation> m_cancellation;
    quint64 m_id = 0;
};

} // namespace

ToolResolveEnvironment ToolResolveEnvironment::live()
{
    ToolResolveEnvironment environment;
    environment.runnerScriptURL = [] { return ScriptLocator::runnerScriptURL(); };
    environment.prerequisites = []() -> RunnerPrerequisites& { return RunnerPrerequisites::shared(); };
    environment.serviceBaseURL = [] {
        return platform::UserDefaults::standard()
            .stringValue(QString::fromLatin1(ServiceBaseURLSettingKey))
            .value_or(QString::fromLatin1(DefaultServiceBaseURL));
    };
    environment.temporaryFolder = [] { return platform::temporaryDirectory(); };
    environment.bytecodeCacheFolder = [] { return platform::applicationCacheDirectory() + QStringLiteral("/pycache"); };
    environment.writeInputFile = writePrivateFileAtomically;
    // Terminate, then interrupt; a resolver that ignores both is killed.
    environment.deadlineStopSteps = {{SIGTERM, 200}, {SIGINT, StopEscalationMs}};
    return environment;
}

namespace ToolResolveClient {

QStringList argumentList(const ToolResolveRequest& request, const QString& runnerScriptPath, const QString& inputPath,
    const QString& progressPath)
{
    QStringList arguments{QStringLiteral("-m"), QFileInfo(runnerScriptPath).completeBaseName(),
        QStringLiteral("--tool-resolve-json"), QStringLiteral("--tool-input"), inputPath,
        QStringLiteral("--tool-progress-file"), progressPath, QStringLiteral("--languages"),
        request.languages.join(QLatin1Char(',')), QStringLiteral("--lang-detect"), request.langDetectMode,
        QStringLiteral("--search-limit"), QStringLiteral("2"), QStringLiteral("--search-expand-limit"),
        QStringLiteral("1"), QStringLiteral("--ignore-cache"), QStringLiteral("--use-backend-v2-search")};
    if (request.forceTargetRegion) {
        const QString region = request.forceTargetRegion->trimmed().toLower();
        if (forcibleRegions().contains(region))
            arguments << QStringLiteral("--force-target-region") << region;
    }
    arguments << (request.strictIdMatch ? QStringLiteral("--strict-id-match") : QStringLiteral("--no-strict-id-match"));
    if (!request.skipLocalUploadedTracks)
        arguments << QStringLiteral("--no-skip-local-uploaded-tracks");
    if (!request.hanFallbackScriptConversion)
        arguments << QStringLiteral("--no-han-fallback-script-conversion");
    arguments << QStringLiteral("--han-family-mode") << request.hanFamilyMode;
    if (request.enhanced)
        arguments << QStringLiteral("--enhanced");
    return arguments;
}

ToolResolverRun launchToolResolver(const ToolResolveRequest& request, const QString& interpreterPath,
    const QString& runnerScriptPath, const QStringList& arguments, const QString& progressPath,
    const ToolResolveEnvironment& environment)
{
    const QString operationID
        = QStringLiteral("repair_lookup:") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    AppLog::diagnostic(QStringLiteral("repair_lookup_start"), operationID,
        {{QStringLiteral("track_count"), request.tracks.size()},
            {QStringLiteral("languages"), QJsonArray::fromStringList(request.languages)}});

    // Built from nothing: none of the application's own environment leaks in.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    env.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
    env.insert(QStringLiteral("PYTHONPYCACHEPREFIX"), environment.bytecodeCacheFolder());
    env.insert(QStringLiteral("SORVIM_PRODUCER_VERSION"), currentProducerVersion());
    env.insert(QStringLiteral("SORVIM_PRODUCER_BUILD"), QString::number(currentBuildNumber()));
    env.insert(QStringLiteral("SORVIM_UI_LANGUAGE"), contentLanguageCode(appLanguageFromCode(storedLanguageCode())));
    env.insert(QStringLiteral("SORVIM_RUN_ID"), operationID);

    std::optional<QString> token;
    if (request.enhanced) {
        env.insert(QStringLiteral("SORVIM_ISRC_BACKEND_URL"), environment.serviceBaseURL());
        const AppleDeveloperLaunchCredential credential = environment.prerequisites().launchCredential(true);
        if (credential.kind == AppleDeveloperLaunchCredential::Kind::Stop) {
            endEvent(operationID, QStringLiteral("launch_failed"));
            throw DomainError(QString::fromLatin1(CredentialErrorDomain), 1, credential.message);
        }
        if (credential.token) {
            token = credential.token;
            AppLog::addSecret(*credential.token);
            env.insert(QStringLiteral("SORVIM_APPLE_DEVELOPER_TOKEN"), *credential.token);
        }
        if (credential.note)
            AppLog::write(LogPrefix + masked(*credential.note, token));
    }

    // The loop comes first: it gives a plain worker thread the event
    // dispatcher that the child's pipes and the timers need.
    QEventLoop loop;
    platform::ChildProcess child;
    ResolverSearchGate gate;
    ResolverOutput output(gate, token);
    bool ended = false;
    bool timedOut = false;
    bool cancelled = false;
    int status = 0;
    QObject::connect(&child, &platform::ChildProcess::readyReadStandardOutput, &loop,
        [&] { output.appendStandardOutput(child.readAllStandardOutput()); });
    QObject::connect(&child, &platform::ChildProcess::readyReadStandardError, &loop,
        [&] { output.appendStandardError(child.readAllStandardError()); });
    QObject::connect(&child, &platform::ChildProcess::finished, &loop, [&](int exitCode, bool crashed, int signal) {
        ended = true;
        status = crashed ? signal : exitCode;
        loop.quit();
    });

    const platform::ChildProcessSpec spec{
        interpreterPath, arguments, env, QFileInfo(runnerScriptPath).absolutePath(), false};
    if (environment.cancellation && environment.cancellation->isCancelled()) {
        endEvent(operationID, QStringLiteral("cancelled"));
        throw ToolResolveCancelled();
    }
    if (!child.start(spec)) {
        endEvent(operationID, QStringLiteral("launch_failed"));
        throw DomainError(QString::fromLatin1(ScriptLocator::ProcessErrorDomain), 1, child.errorString());
    }

    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QTimer reapLimit;
    reapLimit.setSingleShot(true);
    QObject::connect(&reapLimit, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The whole group goes and is reaped, as past the deadline.
    const auto stopAndReap = [&] {
        child.stopGroup(environment.deadlineStopSteps);
        int escalation = 0;
        for (const platform::StopStep& step : environment.deadlineStopSteps)
            escalation += std::max(0, step.delayMs);
        reapLimit.start(escalation + ReapWaitMs);
    };
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        if (ended || cancelled)
            return;
        timedOut = true;
        stopAndReap();
    });
    // Declared after everything it touches, so it goes first and takes a
    // wake-up still queued for it along.
    QObject cancelReceiver;
    CancellationSubscription subscription(
        environment.cancellation, [&cancelReceiver, &ended, &cancelled, &stopAndReap] {
            QMetaObject::invokeMethod(
                &cancelReceiver,
                [&] {
                    if (ended || cancelled)
                        return;
                    cancelled = true;
                    stopAndReap();
                },
                Qt::QueuedConnection);
        });
    deadline.start(deadlineMilliseconds(request.timeout));
    if (!ended)
        loop.exec();

    output.appendStandardOutput(child.readAllStandardOutput());
    output.appendStandardError(child.readAllStandardError());
    output.finish();

    if (cancelled) {
        endEvent(operationID, QStringLiteral("cancelled"));
        throw ToolResolveCancelled();
    }
    if (timedOut) {
        const bool blocked = gate.isBlocked();
        const QList<ToolResolveResult> completed = readResolverProgressFile(progressPath);
        endEvent(operationID, QStringLiteral("timeout"));
        throw ToolResolverTimeout(request.timeout, completed, blocked);
    }

    ToolResolverRun run;
    run.terminationStatus = status;
    run.standardOutput = QString::fromUtf8(output.standardOutput()).trimmed();
    run.standardError = masked(withoutDiagnosticLines(QString::fromUtf8(output.standardError())), token);
    run.searchBlocked = gate.isBlocked();
    endEvent(operationID, QStringLiteral("exited_") + QString::number(status));
    return run;
}

QList<ToolResolveResult> readResolverProgressFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString content = QString::fromUtf8(file.readAll());
    QList<ToolResolveResult> results;
    QSet<QString> seen;
    for (const QString& line : content.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject())
            continue;
        auto result = ToolResolveResult::fromJson(document.object());
        if (!result || seen.contains(result->persistentID))
            continue;
        seen.insert(result->persistentID);
        results.append(std::move(*result));
    }
    return results;
}

QString logResolverDecodeFailure(const ToolResolveDecodingError& error, const QString& standardOutput)
{
    return LogPrefix + QStringLiteral("JSON decode failed: kind=") + ToolResolveDecodingError::kindName(error.kind)
        + QStringLiteral(", path=") + error.pathText() + QStringLiteral(", bytes=")
        + QString::number(standardOutput.toUtf8().size()) + QStringLiteral(", detail=")
        + error.debugDescription.left(512) + QStringLiteral("; stdout_prefix=") + standardOutput.left(2048);
}

ToolResolveResponse resolveDamageLookupBatch(
    const ToolResolveRequest& request, const ToolResolveEnvironment& environment)
{
    if (isGuiThread())
        throw std::logic_error("A repair lookup blocks its thread; run it on a worker thread.");
    if (environment.cancellation)
        environment.cancellation->check();

    const QString runnerScript = environment.runnerScriptURL();
    if (runnerScript.isEmpty())
        scriptFailure(text("tool_resolve_missing_runner_script", "Missing bundled sorvim.py script."));

    RunnerPrerequisites& prerequisites = environment.prerequisites();
    const QString interpreter = interpreterPath(prerequisites);

    if (request.enhanced && !prerequisites.checkPyJWT()) {
        const auto [installed, message] = prerequisites.installPyJWT();
        if (!installed)
            scriptFailure(text("tool_resolve_dependencies_failed",
                "Python runtime is ready, but Sorvi could not install required dependencies: %1", {message}));
    }

    const QDir folder(environment.temporaryFolder());
    TemporaryFiles files;
    files.input = folder.filePath(QLatin1String(FilePrefix) + newUpperUuid() + QStringLiteral(".json"));
    QString writeError;
    if (!environment.writeInputFile(files.input, encodeToolResolveInput(request.tracks), &writeError))
        throw DomainError(QString::fromLatin1(ErrorDomain), 1, writeError);
    files.progress = folder.filePath(QLatin1String(FilePrefix) + newUpperUuid() + QStringLiteral(".jsonl"));
    if (!createPrivateFile(files.progress, &writeError))
        throw DomainError(QString::fromLatin1(ErrorDomain), 2, writeError);

    const QStringList arguments = argumentList(request, runnerScript, files.input, files.progress);
    ToolResolverRun run
        = launchToolResolver(request, interpreter, runnerScript, arguments, files.progress, environment);

    if (run.terminationStatus != 0) {
        QStringList parts;
        for (const QString& part : {run.standardError, run.standardOutput}) {
            if (!part.isEmpty())
                parts.append(part);
        }
        if (isMissingJWTModuleOutput(parts.join(QLatin1Char('\n')))) {
            if (!prerequisites.checkPyJWT()) {
                const auto [installed, message] = prerequisites.installPyJWT();
                if (!installed)
                    scriptFailure(text("tool_resolve_auto_install_failed", "Auto-install PyJWT failed: %1", {message}));
            }
            run = launchToolResolver(request, interpreter, runnerScript, arguments, files.progress, environment);
        }
    }

    if (run.terminationStatus != 0) {
        QString message = run.standardError;
        if (message.isEmpty())
            message = run.standardOutput;
        if (message.isEmpty())
            message = text("tool_resolve_exit_status", "sorvim.py exited with status %1",
                {QString::number(run.terminationStatus)});
        const qsizetype marker = message.indexOf(StoreVersionMarker);
        if (marker >= 0) {
            const QString report = message.mid(marker + StoreVersionMarker.size()).trimmed();
            if (!report.isEmpty())
                PersistentStoreVersionMonitor::report(report);
        }
        scriptFailure(message);
    }

    if (run.standardOutput.isEmpty())
        invalidOutput(text("tool_resolve_empty_output", "Tool resolver returned empty output."));
    const QByteArray json = run.standardOutput.toUtf8();
    if (QString::fromUtf8(json) != run.standardOutput)
        invalidOutput(text("tool_resolve_non_utf8_output", "Tool resolver returned non-UTF8 output."));

    ToolResolveDecodingError decodeError;
    if (auto response = ToolResolveResponse::decode(json, &decodeError)) {
        response->searchBlocked = run.searchBlocked;
        return *response;
    }
    AppLog::write(logResolverDecodeFailure(decodeError, run.standardOutput));
    QStringList requestedIDs;
    for (const ToolResolveTrackInput& track : request.tracks)
        requestedIDs.append(track.persistentID);
    const auto recovered
        = ToolResolveResponse::recovered(readResolverProgressFile(files.progress), requestedIDs, run.searchBlocked);
    if (!recovered)
        invalidOutput(text("tool_resolve_parse_failed", "Failed to parse tool resolver JSON: %1",
            {decodeError.localizedDescription()}));
    AppLog::write(LogPrefix + QStringLiteral("Recovered all ") + QString::number(recovered->results.size())
        + QStringLiteral(" results from the completed-track file after invalid final JSON."));
    return *recovered;
}

} // namespace ToolResolveClient
} // namespace sorvi
