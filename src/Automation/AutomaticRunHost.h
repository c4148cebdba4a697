#pragma once

#include <QObject>

namespace sorvi {

// What the scheduler needs of the run engine: its running state, whether the
// user stopped the last run, whether the Music app runs, and a way to start
// a scheduled run built from the stored settings.
class AutomaticRunHost : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    virtual bool isRunning() const = 0;
    virtual bool lastRunWasCancelled() const = 0;
    virtual bool isMusicAppRunning() const = 0;
    // Builds the scheduled configuration afresh and asks the runner to run
    // it with the scheduled trigger.
    virtual void runScheduled() = 0;

signals:
    void isRunningChanged(bool running);
    // A run asked for ended before it ran (no Python, a failed launch): the
    // running state never changed.
    void runRefused();
};

} // namespace sorvi
