#pragma once

#include <QObject>

namespace sorvi::platform {

// Whether the machine has a usable network path. Lives on the thread that
// created it; pathChanged is emitted there, once after start() with the
// current state and at every change after that.
class NetworkPathMonitor : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    virtual void start() = 0;
    virtual void stop() = 0;

signals:
    void pathChanged(bool satisfied);
};

// QNetworkInformation's reachability (NetworkManager on Linux). Any
// reachability but "disconnected" is a satisfied path; without a backend the
// path counts as satisfied, so the network never blocks anything unseen.
class SystemNetworkPathMonitor final : public NetworkPathMonitor
{
    Q_OBJECT

public:
    using NetworkPathMonitor::NetworkPathMonitor;
    void start() override;
    void stop() override;

private:
    QMetaObject::Connection m_connection;
};

} // namespace sorvi::platform
