#pragma once

#include <QObject>

namespace sorvi {

// Application updates. One instance per process. No update framework is part
// of this build yet: start() records that start-up asked for it and checks
// nothing.
class UpdateManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isStarted READ isStarted NOTIFY isStartedChanged)

public:
    static UpdateManager& shared();

    bool isStarted() const { return m_started; }
    void start();

signals:
    void isStartedChanged(bool started);

private:
    UpdateManager() = default;
    bool m_started = false;
};

} // namespace sorvi
