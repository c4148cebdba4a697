#pragma once

#include <QObject>
#include <QPointer>

#include "Runner/Runner.h"

namespace sorvi {

// Automatic runs. Holds the runner weakly and follows its running state; it
// arms nothing until reschedule() is called. The schedule engine is not part
// of this build yet, so reschedule() leaves the scheduler idle.
class Scheduler : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool runnerIsRunning READ runnerIsRunning NOTIFY runnerIsRunningChanged)

public:
    explicit Scheduler(Runner* runner, QObject* parent = nullptr);

    Runner* runner() const { return m_runner.data(); }
    // The runner's running state as last delivered (repeated values dropped).
    bool runnerIsRunning() const { return m_runnerIsRunning; }

    // Re-reads the stored schedule and arms the automatic runs it asks for.
    void reschedule();

signals:
    void runnerIsRunningChanged(bool running);

private:
    void followRunner(bool running);

    QPointer<Runner> m_runner;
    bool m_runnerIsRunning = false;
};

} // namespace sorvi
