#pragma once

#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariantMap>

namespace sorvi::test {

// Collects the launcher-entry signals seen on the session bus.
class LauncherListener : public QObject
{
    Q_OBJECT
public slots:
    void update(const QString& uri, const QVariantMap& properties) { updates.append({uri, properties}); }

public:
    QList<QPair<QString, QVariantMap>> updates;
};

// The bus daemon takes a new match rule in its own time: sends probe
// signals until the listener hears one, then forgets them.
inline bool waitUntilHeard(LauncherListener& listener, const QString& path, const QString& interface)
{
    const bool heard = waitUntil(
        [&] {
            QDBusMessage probe = QDBusMessage::createSignal(path, interface, QStringLiteral("Update"));
            probe.setArguments({QStringLiteral("probe"), QVariantMap()});
            QDBusConnection::sessionBus().send(probe);
            processEvents(20);
            return !listener.updates.isEmpty();
        },
        5000);
    processEvents(50);
    listener.updates.clear();
    return heard;
}

} // namespace sorvi::test
