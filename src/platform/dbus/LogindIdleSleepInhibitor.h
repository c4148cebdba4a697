#pragma once

#include "platform/IdleSleepInhibitor.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QSet>

namespace sorvi::platform {

// Idle-sleep holds through systemd-logind's Inhibit("idle", ..., "block") on
// the system bus: the answer is a file descriptor that blocks idle sleep
// until it is closed. The call is asynchronous; a hold ended before the
// answer arrives closes the descriptor as soon as it does. Where there is no
// logind the holds have no effect. Lives on the GUI thread.
class LogindIdleSleepInhibitor final : public QObject, public IdleSleepInhibitor
{
    Q_OBJECT

public:
    explicit LogindIdleSleepInhibitor(QDBusConnection bus = QDBusConnection::systemBus(), QObject* parent = nullptr);
    ~LogindIdleSleepInhibitor() override;

    Hold begin(const QString& reason) override;
    void end(Hold hold) override;

    // Holds whose descriptor is open now.
    int activeHolds() const { return int(m_descriptors.size()); }

private:
    QDBusConnection m_bus;
    Hold m_last = 0;
    QSet<Hold> m_pending;
    QHash<Hold, int> m_descriptors;
};

} // namespace sorvi::platform
