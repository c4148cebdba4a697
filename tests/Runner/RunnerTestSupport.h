#pragma once

#include "Prerequisites/RunnerPrerequisites.h"
#include "Runner/RunnerServices.h"
#include "support/TestSupport.h"

#include <QJsonObject>
#include <QMutex>
#include <QPair>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

namespace sorvi::test {

// The real interpreter behind python3 (a shim would need PATH, which the
// runner's environment does not have).
QString pythonExecutable();

// Event lines from the fake runner's own payload builder.
QStringList payloadLines(const QList<QPair<QString, QJsonObject>>& events);
QString payloadLine(const QString& kind, const QJsonObject& payload);

// A private copy of the fake runner with its scenario.
class FakeRunnerFolder
{
public:
    FakeRunnerFolder();
    QString path() const { return m_dir.path(); }
    QString runnerScript() const { return m_dir.filePath(QStringLiteral("sorvim.py")); }
    QString file(const QString& name) const { return m_dir.filePath(name); }
    void writeScenario(const QJsonObject& scenario) const;

private:
    QTemporaryDir m_dir;
};

// Answers with the test interpreter; records the thread of every call.
class FakePrerequisites final : public RunnerPrerequisites
{
public:
    PythonRuntimeStatus pythonRuntimeStatus() override;
    QString ensurePythonRuntime() override { return pythonExecutable(); }
    bool checkPyJWT() override { return true; }
    std::pair<bool, QString> installPyJWT() override { return {true, {}}; }
    AppleDeveloperLaunchCredential launchCredential(bool interactive) override;

    bool runtimeAvailable = true;
    // The interpreter reported instead of the test's own (one that cannot start).
    QString interpreterOverride;
    AppleDeveloperLaunchCredential credential = AppleDeveloperLaunchCredential::launch(std::nullopt, std::nullopt);
    QList<QThread*> callThreads() const;
    QList<bool> interactiveRequests() const;

private:
    mutable QMutex m_mutex;
    QList<QThread*> m_threads;
    QList<bool> m_interactive;
};

// Records what the runner asked of its neighbours, in order.
class EventRecorder
{
public:
    void add(const QString& event)
    {
        QMutexLocker lock(&m_mutex);
        m_events.append(event);
    }
    QStringList events() const
    {
        QMutexLocker lock(&m_mutex);
        return m_events;
    }

private:
    mutable QMutex m_mutex;
    QStringList m_events;
};

struct RecordingServices
{
    explicit RecordingServices(EventRecorder& recorder);
    RunnerServices services(FakePrerequisites& prerequisites, const QString& runnerScript);

    EventRecorder& recorder;
    struct Estimation;
    struct Sleep;
    struct Recovery;
    struct Notifications;
    struct Sharing;
    struct Experience;
    std::shared_ptr<RunEstimation> estimation;
    std::shared_ptr<RunSleepPrevention> sleep;
    std::shared_ptr<RunDependencyRecovery> recovery;
    std::shared_ptr<RunNotifications> notifications;
    std::shared_ptr<RunSharing> sharing;
    std::shared_ptr<RunExperienceReports> experience;
    QStringList experienceSubmissions() const;
    bool consent = false;
};

} // namespace sorvi::test
