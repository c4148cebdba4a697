#pragma once

#include <QObject>
#include <QString>

namespace sorvi {

// Application updates. One instance per process. No update framework is part
// of this build yet: the manager is never configured, and start() records
// that it was asked for and checks nothing.
class UpdateManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isStarted READ isStarted NOTIFY isStartedChanged)

public:
    static UpdateManager& shared();

    bool isStarted() const { return m_started; }
    // Called at start-up and each time the settings form appears: the first
    // call starts the manager, later ones do nothing.
    void start();

    // Whether an update feed and its signing key are configured.
    bool isConfigured() const { return false; }

signals:
    void isStartedChanged(bool started);

private:
    UpdateManager() = default;
    bool m_started = false;
};

// The application's short version and build, with their fallbacks.
QString appShortVersion();
QString appBuildVersion();

} // namespace sorvi
