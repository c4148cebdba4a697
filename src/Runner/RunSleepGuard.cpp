/*
 * Takes one idle-sleep hold for a run and passes the run's start, size and end on to a closed-lid
 * service when there is one. The begin calls do nothing unless the runner is already running, so
 * they belong after it was set running.
 */
#include "Runner/RunSleepGuard.h"

#include "Runner/Runner.h"

namespace sorvi {

RunSleepGuard::RunSleepGuard(Runner& runner, RunClosedLidSleep* closedLid, platform::IdleSleepInhibitor* inhibitor)
    : m_runner(runner)
    , m_closedLid(closedLid)
    , m_inhibitor(inhibitor)
{ }

RunSleepGuard::~RunSleepGuard() { endActivity(); }

platform::IdleSleepInhibitor& RunSleepGuard::inhibitor() const
{
    return m_inhibitor ? *m_inhibitor : platform::idleSleepInhibitor();
}

void RunSleepGuard::beginActivity()
{
    if (!m_hold && m_runner.isRunning())
        m_hold = inhibitor().begin(QString::fromLatin1(ActivityReason));
}

void RunSleepGuard::endActivity()
{
    // The hold is emptied before it is ended, so a second call, such as the destructor's, has
    // nothing left to end.
    if (const auto hold = std::exchange(m_hold, std::nullopt))
        inhibitor().end(*hold);
}

void RunSleepGuard::beginClosedLidMonitoring()
{
    if (!m_closedLid || !m_runner.isRunning())
        return;
    Runner* runner = &m_runner;
    m_closedLid->runStarted(m_runner.processID(), [runner](const QString& line) { runner->appendOutputLine(line); });
}

void RunSleepGuard::progressPublished(int total)
{
    if (m_closedLid && m_runner.isRunning())
        m_closedLid->progressPublished(total);
}

void RunSleepGuard::endClosedLid()
{
    if (m_closedLid)
        m_closedLid->runEnded();
}

} // namespace sorvi
