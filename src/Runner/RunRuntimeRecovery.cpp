#include "Runner/RunRuntimeRecovery.h"

#include "Common/DomainError.h"
#include "Common/Localization.h"
#include "Runner/Runner.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace sorvi {

namespace {

const PythonRuntimeVersion MinimumPython{3, 9, 0};

// Runs work on a worker and its answer on the main thread, only while the
// runner (its main-thread context) still exists.
template <typename Work, typename Answer> void inBackground(QObject* context, Work work, Answer answer)
{
    QPointer<QObject> guard = context;
    QThreadPool::globalInstance()->start([guard, work = std::move(work), answer = std::move(answer)]() mutable {
        auto result = work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, answer = std::move(answer), result = std::move(result)]() mutable {
                if (guard)
                    answer(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

} // namespace

RunRuntimeRecovery::RunRuntimeRecovery(Runner& runner)
    : m_runner(runner)
{ }

RunnerPrerequisites& RunRuntimeRecovery::prerequisites() const
{
    return m_runner.m_services.prerequisites ? *m_runner.m_services.prerequisites : RunnerPrerequisites::shared();
}

void RunRuntimeRecovery::resetBudgets()
{
    m_dependencyRetryBudget = 1;
    m_runtimeRecoveryBudget = 1;
}

bool RunRuntimeRecovery::shouldAttemptDependencyRecovery(int exitCode) const
{
    if (exitCode == 0 || m_runner.lastRunWasCancelled() || m_dependencyRetryBudget <= 0)
        return false;
    const QStringList lines = m_runner.outputLines();
    const QString tail = lines.mid(std::max<qsizetype>(lines.size() - OutputLinesExamined, 0)).join(QLatin1Char('\n'));
    if (isMissingJWTModuleOutput(tail))
        return true;
    const auto lastError = m_runner.lastError();
    return lastError && isMissingJWTModuleOutput(*lastError);
}

void RunRuntimeRecovery::runCompleted()
{
    if (m_didAttemptLangDetectInstall)
        return;
    const QStringList lines = m_runner.outputLines();
    const QString tail = lines.mid(std::max<qsizetype>(lines.size() - OutputLinesExamined, 0)).join(QLatin1Char('\n'));
    if (!tail.contains(QLatin1String(MissingLanguageDetectorWarning)))
        return;
    m_didAttemptLangDetectInstall = true;
    RunnerPrerequisites* setup = &prerequisites();
    inBackground(
        m_runner.m_mainContext,
        [setup] { return setup->checkLanguageDetector() || setup->installLanguageDetector().first; },
        [this](bool installed) {
            // The finished run is not started again; later runs use it.
            m_runner.appendOutputLine(
                localizedString(installed ? QStringLiteral("log_info_langdetect_auto_installed")
                                          : QStringLiteral("log_info_langdetect_auto_install_unavailable")));
        });
}

bool RunRuntimeRecovery::recoverAndRestart(int exitCode, RunTrigger trigger)
{
    if (!shouldAttemptDependencyRecovery(exitCode) || !m_runner.lastRunConfig())
        return false;
    --m_dependencyRetryBudget;
    m_runner.appendOutputLine(localizedString(QStringLiteral("log_info_missing_runtime_dependency_install")));
    m_installingPackages = true;
    // The import check and the install start Python and may download:
    // never on the GUI thread.
    RunnerPrerequisites* setup = &prerequisites();
    inBackground(
        m_runner.m_mainContext,
        [setup]() -> std::pair<bool, QString> {
            if (setup->checkPyJWT())
                return {true, {}};
            return setup->installPyJWT();
        },
        [this, trigger](std::pair<bool, QString> result) { packagesDidInstall(trigger, result.first, result.second); });
    return true;
}

void RunRuntimeRecovery::packagesDidInstall(RunTrigger trigger, bool success, const QString& message)
{
    m_installingPackages = false;
    if (!success) {
        m_runner.appendOutputLine(
            localizedString(QStringLiteral("log_error_runtime_dependency_install_failed_format")).arg(message));
        m_runner.notifications().noteNetworkIssue(message, true);
        m_runner.resumeFinalization();
        return;
    }
    m_runner.appendOutputLine(localizedString(QStringLiteral("log_info_runtime_dependency_install_succeeded")));
    const auto config = m_runner.lastRunConfig();
    if (m_runner.lastRunWasCancelled() || !config) {
        // Stopped while the packages were installed: the failed run ends.
        m_runner.resumeFinalization();
        return;
    }
    m_runner.m_deferredFinalization = {};
    m_runner.sleepPrevention().endActivity();
    m_runner.sleepPrevention().endClosedLid();
    // A drop chain stays running across the restart: observers see one run.
    const bool chain = m_runner.dropChainActive();
    if (!chain) {
        m_runner.setRunning(false);
        m_runner.setStatus({RunnerStatus::Kind::idle, 0});
    }
    m_runner.startRun(*config, trigger, false, chain);
}

bool RunRuntimeRecovery::scheduleManagedRuntimeRecovery(RunTrigger trigger, const PythonRuntimeStatus& status)
{
    const auto config = m_runner.lastRunConfig();
    if (m_runtimeRecoveryBudget <= 0 || m_recoveringRuntime || !config)
        return false;
    --m_runtimeRecoveryBudget;
    m_recoveringRuntime = true;
    if (status.incompatibleSystem)
        m_runner.appendOutputLine(QStringLiteral("INFO: Detected Python ") + status.incompatibleSystem->version.text()
            + QStringLiteral(" at ") + status.incompatibleSystem->path + QStringLiteral(", below Sorvi minimum Python ")
            + QStringLiteral("%1.%2").arg(MinimumPython.major).arg(MinimumPython.minor)
            + QStringLiteral(". Installing Sorvi managed runtime..."));
    else
        m_runner.appendOutputLine(QStringLiteral("INFO: No compatible Python %1.%2+ runtime found. Installing Sorvi "
                                                 "managed runtime...")
                                      .arg(MinimumPython.major)
                                      .arg(MinimumPython.minor));
    struct Outcome
    {
        std::optional<QString> installError;
        bool dependenciesReady = false;
        QString message;
        QString description;
    };
    RunnerPrerequisites* setup = &prerequisites();
    const RunConfig runConfig = *config;
    inBackground(
        m_runner.m_mainContext,
        [setup]() {
            Outcome outcome;
            try {
                const QString path = setup->ensurePythonRuntime();
                const PythonRuntimeStatus after = setup->pythonRuntimeStatus();
                const auto runtime = after.usable();
                outcome.description = runtime ? runtime->description() : path;
            } catch (const DomainError& error) {
                outcome.installError = error.description();
                return outcome;
            } catch (const std::exception& error) {
                outcome.installError = QString::fromLocal8Bit(error.what());
                return outcome;
            }
            if (setup->checkPyJWT()) {
                outcome.dependenciesReady = true;
                outcome.message = QStringLiteral("PyJWT already installed");
            } else {
                std::tie(outcome.dependenciesReady, outcome.message) = setup->installPyJWT();
            }
            return outcome;
        },
        [this, runConfig, trigger](Outcome outcome) {
            if (outcome.installError)
                runtimeInstallDidFail(*outcome.installError);
            else
                runtimeDidFinish(runConfig, trigger, outcome.dependenciesReady, outcome.message, outcome.description);
        });
    return true;
}

void RunRuntimeRecovery::runtimeDidFinish(const RunConfig& config, RunTrigger trigger, bool success,
    const QString& message, const QString& runtimeDescription)
{
    m_recoveringRuntime = false;
    if (m_runner.lastRunWasCancelled()) {
        endWithoutRun();
        return;
    }
    if (!success) {
        m_runner.appendOutputLine(
            QStringLiteral("ERROR: Sorvi managed Python runtime installed, but dependency setup failed: ") + message);
        endWithoutRun();
        return;
    }
    m_runner.appendOutputLine(QStringLiteral("INFO: Sorvi managed Python runtime ready: ") + runtimeDescription);
    m_runner.startRun(config, trigger, false, m_runner.dropChainActive());
}

void RunRuntimeRecovery::runtimeInstallDidFail(const QString& error)
{
    m_recoveringRuntime = false;
    m_runner.appendOutputLine(QStringLiteral("ERROR: Failed to install Sorvi managed Python runtime: ") + error);
    endWithoutRun();
}

void RunRuntimeRecovery::endWithoutRun()
{
    if (!m_runner.dropChainActive()) {
        emit m_runner.startAbandoned();
        return;
    }
    // A drop chain shows as running meanwhile: it ends, as stopped when the
    // user's stop waited for the install (no child to signal), else failed.
    if (m_runner.lastRunWasCancelled()) {
        m_runner.cancelDropQueue(true);
        m_runner.stopBetweenDroppedRuns();
    } else {
        m_runner.abandonDropChain();
    }
}

} // namespace sorvi
