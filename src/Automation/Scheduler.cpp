#include "Automation/Scheduler.h"

#include "Runner/Runner.h"

namespace sorvi {

Scheduler::Scheduler(Runner* runner, QObject* parent)
    : QObject(parent)
    , m_runner(runner)
{
    if (runner) {
        m_runnerIsRunning = runner->isRunning();
        // Queued: the change reaches the scheduler on its own (main) thread.
        connect(runner, &Runner::isRunningChanged, this, &Scheduler::followRunner, Qt::QueuedConnection);
    }
}

void Scheduler::followRunner(bool running)
{
    if (running == m_runnerIsRunning)
        return;
    m_runnerIsRunning = running;
    emit runnerIsRunningChanged(running);
}

void Scheduler::reschedule()
{
    // No timer or library watcher exists yet to invalidate or arm.
}

} // namespace sorvi
