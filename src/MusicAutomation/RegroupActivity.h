#pragma once

#include <QObject>

namespace sorvi {

// True while an album regroup runs; observed by the home window. Changes
// reach observers on the main thread.
class RegroupActivity : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)

public:
    static RegroupActivity& shared();

    bool isRunning() const { return m_running; }
    // Any thread; applied on the main thread.
    void setRunning(bool running);

signals:
    void isRunningChanged(bool running);

private:
    RegroupActivity() = default;
    void apply(bool running);
    bool m_running = false;
};

} // namespace sorvi
