#pragma once

#include "Settings/SchedulerControls.h"

namespace sorvi::test {

// Counts re-arming and reconnects; the watcher status is set by the test.
class FakeSchedulerControls final : public SchedulerControls
{
    Q_OBJECT

public:
    LibraryWatcherStatus libraryWatcherStatus() const override { return status; }
    void reschedule() override { ++reschedules; }
    void restartLibraryWatcher() override { ++restarts; }

    void publish(LibraryWatcherStatus next)
    {
        status = next;
        emit libraryWatcherStatusChanged();
    }

    LibraryWatcherStatus status = LibraryWatcherStatus::inactive;
    int reschedules = 0;
    int restarts = 0;
};

} // namespace sorvi::test
