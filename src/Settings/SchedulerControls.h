#pragma once

#include "Automation/LibraryWatcherStatus.h"

#include <QObject>

namespace sorvi {

class Scheduler;

// What the schedule editors need of the scheduler: re-arming, the watcher's
// reconnect and its status. Tests put a fake in its place.
class SchedulerControls : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual LibraryWatcherStatus libraryWatcherStatus() const = 0;
    virtual void reschedule() = 0;
    virtual void restartLibraryWatcher() = 0;

signals:
    void libraryWatcherStatusChanged();
};

// The process's scheduler behind the controls.
class LiveSchedulerControls final : public SchedulerControls
{
    Q_OBJECT

public:
    explicit LiveSchedulerControls(Scheduler& scheduler, QObject* parent = nullptr);

    LibraryWatcherStatus libraryWatcherStatus() const override;
    void reschedule() override;
    void restartLibraryWatcher() override;

private:
    Scheduler& m_scheduler;
};

} // namespace sorvi
