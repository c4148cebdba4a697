#include "Settings/SchedulerControls.h"

#include "Automation/Scheduler.h"

namespace sorvi {

LiveSchedulerControls::LiveSchedulerControls(Scheduler& scheduler, QObject* parent)
    : SchedulerControls(parent)
    , m_scheduler(scheduler)
{
    connect(
        &m_scheduler, &Scheduler::libraryWatcherStatusChanged, this, &SchedulerControls::libraryWatcherStatusChanged);
}

LibraryWatcherStatus LiveSchedulerControls::libraryWatcherStatus() const { return m_scheduler.libraryWatcherStatus(); }

void LiveSchedulerControls::reschedule() { m_scheduler.reschedule(); }

void LiveSchedulerControls::restartLibraryWatcher() { m_scheduler.restartLibraryWatcher(); }

} // namespace sorvi
