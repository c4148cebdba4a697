#pragma once

#include "Runner/RunnerServices.h"

namespace sorvi {

class Runner;

// Repairs a missing runtime dependency once per requested run: a run that
// failed for want of the token packages gets them installed and starts
// again; a start without a usable Python installs the managed runtime and
// then starts. Installs and import checks run on worker threads; decisions
// and the restart on the main thread.
class RunRuntimeRecovery final : public RunDependencyRecovery
{
public:
    static constexpr int OutputLinesExamined = 240;

    explicit RunRuntimeRecovery(Runner& runner);

    void resetBudgets() override;
    bool scheduleManagedRuntimeRecovery(RunTrigger trigger, const PythonRuntimeStatus& status) override;
    bool recoverAndRestart(int exitCode, RunTrigger trigger) override;
    bool isRecovering() const override { return m_installingPackages || m_recoveringRuntime; }
    bool isRecoveringPythonRuntime() const override { return m_recoveringRuntime; }

    // A finished run that warned of a missing language detector installs
    // one in the background, once per launch, for later runs.
    void runCompleted() override;
    static constexpr auto MissingLanguageDetectorWarning
        = "WARN: No language detector available for Han-only metadata.";

    bool shouldAttemptDependencyRecovery(int exitCode) const;
    int dependencyRetryBudget() const { return m_dependencyRetryBudget; }
    int runtimeRecoveryBudget() const { return m_runtimeRecoveryBudget; }

private:
    RunnerPrerequisites& prerequisites() const;
    void packagesDidInstall(RunTrigger trigger, bool success, const QString& message);
    void runtimeDidFinish(const RunConfig& config, RunTrigger trigger, bool success, const QString& message,
        const QString& runtimeDescription);
    void runtimeInstallDidFail(const QString& error);
    // The start the install was for ends without a run.
    void endWithoutRun();

    Runner& m_runner;
    int m_dependencyRetryBudget = 0;
    int m_runtimeRecoveryBudget = 0;
    bool m_installingPackages = false;
    bool m_recoveringRuntime = false;
    bool m_didAttemptLangDetectInstall = false;
};

} // namespace sorvi
