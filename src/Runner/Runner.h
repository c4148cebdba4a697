#pragma once

#include <QObject>

namespace sorvi {

// The run engine's long-lived state. One instance is made by the application's
// start-up and handed to every window. Until the engine itself exists it never
// starts a run, so it stays idle.
class Runner : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)

public:
    explicit Runner(QObject* parent = nullptr);

    // True from the start of a run until it has finished.
    bool isRunning() const { return m_isRunning; }

signals:
    void isRunningChanged(bool isRunning);

protected:
    void setRunning(bool running);

private:
    bool m_isRunning = false;
};

} // namespace sorvi
