/*
 * Reports whether the network is reachable, once after starting and then at each change.
 */
#include "platform/dbus/NetworkPathMonitor.h"

#include <QNetworkInformation>
#include <QTimer>

namespace sorvi::platform {

namespace {
bool satisfied(QNetworkInformation::Reachability reachability)
{
    return reachability != QNetworkInformation::Reachability::Disconnected;
}
} // namespace

void SystemNetworkPathMonitor::start()
{
    // A second start would otherwise leave two connections and report each change twice.
    stop();
    if (!QNetworkInformation::instance())
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    QNetworkInformation* information = QNetworkInformation::instance();
    if (information) {
        m_connection = connect(information, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) { emit pathChanged(satisfied(reachability)); });
    }
    const bool now = !information || satisfied(information->reachability());
    // The state is read now but delivered from the event loop, so a receiver connected right after
    // start returns still gets it.
    QTimer::singleShot(0, this, [this, now] { emit pathChanged(now); });
}

void SystemNetworkPathMonitor::stop() { disconnect(m_connection); }

} // namespace sorvi::platform
