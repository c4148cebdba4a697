#include "Runner/RunnerTestSupport.h"

#include "MusicAutomation/MusicOperationLock.h"
#include "platform/ProcessLauncher.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

namespace sorvi::test {

QString pythonExecutable()
{
    static const QString path = [] {
        // The system interpreter starts fastest; a version manager's shim
        // is asked for the interpreter behind it only when there is none.
        if (QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable())
            return QStringLiteral("/usr/bin/python3");
        platform::QProcessLauncher launcher;
        platform::ProcessRequest request;
        request.program = QStringLiteral("python3");
        request.arguments = {QStringLiteral("-c"), QStringLiteral("import sys; print(sys.executable)")};
        request.timeoutMs = 20000;
        const auto result = launcher.run(request);
        const QString found = QString::fromUtf8(result.standardOutput).trimmed();
        return result.succeeded() && !found.isEmpty() ? found : QStringLiteral("/usr/bin/python3");
    }();
    return path;
}

QStringList payloadLines(const QList<QPair<QString, QJsonObject>>& events)
{
    QJsonArray pairs;
    for (const auto& [kind, payload] : events)
        pairs.append(QJsonArray{kind, payload});
    platform::QProcessLauncher launcher;
    platform::ProcessRequest request;
    request.program = pythonExecutable();
    request.arguments = {supportPath(QStringLiteral("fakerunner/payloads.py"))};
    request.standardInput = QJsonDocument(pairs).toJson(QJsonDocument::Compact);
    request.timeoutMs = 20000;
    const auto result = launcher.run(request);
    QStringList lines = QString::fromUtf8(result.standardOutput).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QString payloadLine(const QString& kind, const QJsonObject& payload)
{
    return payloadLines({{kind, payload}}).value(0);
}

FakeRunnerFolder::FakeRunnerFolder()
{
    for (const char* path : {"fakerunner/sorvim.py", "supervisor/runner_lifecycle.py", "fakerunner/payloads.py"})
        QFile::copy(supportPath(QLatin1String(path)), m_dir.filePath(QFileInfo(QLatin1String(path)).fileName()));
}

void FakeRunnerFolder::writeScenario(const QJsonObject& scenario) const
{
    QFile file(m_dir.filePath(QStringLiteral("scenario.json")));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QJsonDocument(scenario).toJson());
}

PythonRuntimeStatus FakePrerequisites::pythonRuntimeStatus()
{
    {
        QMutexLocker lock(&m_mutex);
        m_threads.append(QThread::currentThread());
    }
    PythonRuntimeStatus status;
    if (runtimeAvailable)
        status.compatibleSystem
            = PythonRuntimeResolution{interpreterOverride.isEmpty() ? pythonExecutable() : interpreterOverride,
                {3, 11, 0}, PythonRuntimeSource::System};
    return status;
}

AppleDeveloperLaunchCredential FakePrerequisites::launchCredential(bool interactive)
{
    QMutexLocker lock(&m_mutex);
    m_threads.append(QThread::currentThread());
    m_interactive.append(interactive);
    return credential;
}

QList<QThread*> FakePrerequisites::callThreads() const
{
    QMutexLocker lock(&m_mutex);
    return m_threads;
}

QList<bool> FakePrerequisites::interactiveRequests() const
{
    QMutexLocker lock(&m_mutex);
    return m_interactive;
}

struct RecordingServices::Estimation final : RunEstimation
{
    EventRecorder& r;
    explicit Estimation(EventRecorder& recorder)
        : r(recorder)
    { }
    void beginRun(const RunConfig&, const QString&) override { r.add(QStringLiteral("estimation.beginRun")); }
    void noteStartupEstimate(double s) override { r.add(QStringLiteral("estimation.startup %1").arg(s)); }
    void noteWrite() override { r.add(QStringLiteral("estimation.write")); }
    void saveHistory() override { r.add(QStringLiteral("estimation.saveHistory")); }
    void stopRemainingTimeTimer() override { r.add(QStringLiteral("estimation.stopRemainingTimeTimer")); }
    void settleDisplay(int count) override { r.add(QStringLiteral("estimation.settle %1").arg(count)); }
};

struct RecordingServices::Sleep final : RunSleepPrevention
{
    EventRecorder& r;
    explicit Sleep(EventRecorder& recorder)
        : r(recorder)
    { }
    void beginActivity() override { r.add(QStringLiteral("sleep.begin")); }
    void endActivity() override { r.add(QStringLiteral("sleep.end")); }
    void endClosedLid() override { r.add(QStringLiteral("sleep.endClosedLid")); }
};

struct RecordingServices::Recovery final : RunDependencyRecovery
{
    EventRecorder& r;
    explicit Recovery(EventRecorder& recorder)
        : r(recorder)
    { }
    bool recoverAndRestart(int code, RunTrigger) override
    {
        r.add(QStringLiteral("recovery.recoverAndRestart %1").arg(code));
        return false;
    }
    bool scheduleManagedRuntimeRecovery(RunTrigger, const PythonRuntimeStatus&) override
    {
        r.add(QStringLiteral("recovery.scheduleManagedRuntime"));
        return false;
    }
    void runCompleted() override { r.add(QStringLiteral("recovery.runCompleted")); }
};

struct RecordingServices::Notifications final : RunNotifications
{
    EventRecorder& r;
    explicit Notifications(EventRecorder& recorder)
        : r(recorder)
    { }
    void notifyRunFinished(int code) override { r.add(QStringLiteral("notify.runFinished %1").arg(code)); }
    void noteNetworkIssue(const QString& message, bool) override { r.add(QStringLiteral("notify.network ") + message); }
};

struct RecordingServices::Sharing final : RunSharing
{
    EventRecorder& r;
    explicit Sharing(EventRecorder& recorder)
        : r(recorder)
    { }
    std::optional<QUuid> makeReport(bool applied, const QDateTime&, const RunShareEvidence& evidence) override
    {
        r.add(QStringLiteral("share.makeReport applied=%1 changes=%2").arg(applied).arg(evidence.changes.size()));
        return QUuid::createUuid();
    }
    void endRun(const QUuid&) override { r.add(QStringLiteral("share.endRun")); }
};

struct RecordingServices::Experience final : RunExperienceReports
{
    RecordingServices& owner;
    explicit Experience(RecordingServices& o)
        : owner(o)
    { }
    bool consentHolds() override { return owner.consent; }
    std::optional<QUuid> beginRun(bool enhanced) override
    {
        return enhanced && owner.consent ? std::optional(QUuid::createUuid()) : std::nullopt;
    }
    void submit(const QString& json, const std::optional<QUuid>& token) override
    {
        owner.recorder.add(
            QStringLiteral("experience.submit ") + json + (token ? QStringLiteral(" token") : QString()));
    }
    void finishRun(const std::optional<QUuid>&, double delay) override
    {
        owner.recorder.add(QStringLiteral("experience.finishRun %1").arg(delay));
    }
};

RecordingServices::RecordingServices(EventRecorder& r)
    : recorder(r)
    , estimation(std::make_shared<Estimation>(r))
    , sleep(std::make_shared<Sleep>(r))
    , recovery(std::make_shared<Recovery>(r))
    , notifications(std::make_shared<Notifications>(r))
    , sharing(std::make_shared<Sharing>(r))
    , experience(std::make_shared<Experience>(*this))
{ }

RunnerServices RecordingServices::services(FakePrerequisites& prerequisites, const QString& runnerScript)
{
    RunnerServices s;
    s.estimation = estimation.get();
    s.sleepPrevention = sleep.get();
    s.dependencyRecovery = recovery.get();
    s.notifications = notifications.get();
    s.sharing = sharing.get();
    s.experienceReports = experience.get();
    s.prerequisites = &prerequisites;
    s.runnerScriptPath = [runnerScript] { return runnerScript; };
    EventRecorder* rec = &recorder;
    s.tryAcquireMusicOperationLock = [rec](const QString& owner) {
        const bool taken = tryAcquireMusicOperationLock(owner);
        rec->add(QStringLiteral("lock.acquire %1").arg(taken));
        return taken;
    };
    s.releaseMusicOperationLock = [rec](const QString& owner) {
        rec->add(QStringLiteral("lock.release"));
        releaseMusicOperationLock(owner);
    };
    s.console = [rec](const QString& line) { rec->add(QStringLiteral("console ") + line); };
    return s;
}

QStringList RecordingServices::experienceSubmissions() const
{
    return recorder.events().filter(QStringLiteral("experience.submit"));
}

} // namespace sorvi::test
