#pragma once

#include "Automation/AutomaticRunHost.h"
#include "Runner/RunConfig.h"
#include "Runner/Runner.h"

#include <QPointer>

namespace sorvi::platform {
class UserDefaults;
}

namespace sorvi {

// The scheduled configuration: the shared builder with the scheduler's own
// write switch, and a whole-library scope for incremental discovery (the
// stored scope otherwise).
RunConfig makeScheduledRunConfig(const platform::UserDefaults& defaults);

// The run engine as the scheduler sees it.
class RunnerAutomaticRunHost final : public AutomaticRunHost
{
    Q_OBJECT

public:
    explicit RunnerAutomaticRunHost(Runner* runner, QObject* parent = nullptr);
    Runner* runner() const { return m_runner.data(); }

    bool isRunning() const override;
    bool lastRunWasCancelled() const override;
    bool isMusicAppRunning() const override;
    void runScheduled() override;

private:
    QPointer<Runner> m_runner;
};

} // namespace sorvi
