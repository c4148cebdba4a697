#pragma once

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

} // namespace sorvi::test
