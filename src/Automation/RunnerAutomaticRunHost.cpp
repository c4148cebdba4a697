#include "Automation/RunnerAutomaticRunHost.h"

#include "Automation/ScheduleConfigurationLoader.h"
#include "Common/RunTrigger.h"
#include "Runner/Runner.h"
#include "platform/MusicAppMonitor.h"
#include "platform/UserDefaults.h"

namespace sorvi {

RunConfig makeScheduledRunConfig(const platform::UserDefaults& defaults)
{
    RunConfigRequest request;
    request.scheduled = true;
    if (storedScheduleMode(defaults) == ScheduleMode::incrementalDiscovery)
        request.allLibrary = true;
    return makeRunConfig(defaults, request);
}

RunnerAutomaticRunHost::RunnerAutomaticRunHost(Runner* runner, QObject* parent)
    : AutomaticRunHost(parent)
    , m_runner(runner)
{
    if (runner) {
        connect(runner, &Runner::isRunningChanged, this, &AutomaticRunHost::isRunningChanged);
        connect(runner, &Runner::startAbandoned, this, &AutomaticRunHost::runRefused);
    }
}

bool RunnerAutomaticRunHost::isRunning() const { return m_runner && m_runner->isRunning(); }

bool RunnerAutomaticRunHost::lastRunWasCancelled() const { return m_runner && m_runner->lastRunWasCancelled(); }

bool RunnerAutomaticRunHost::isMusicAppRunning() const { return platform::musicAppMonitor().isMusicAppRunning(); }

void RunnerAutomaticRunHost::runScheduled()
{
    if (m_runner)
        m_runner->run(makeScheduledRunConfig(platform::UserDefaults::standard()), RunTrigger::scheduled);
}

} // namespace sorvi
