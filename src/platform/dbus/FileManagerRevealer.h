#pragma once

#include "platform/FileRevealer.h"

#include <QDBusConnection>
#include <QObject>

namespace sorvi::platform {

// org.freedesktop.FileManager1.ShowItems on the session bus, asked
// asynchronously.
class FileManagerRevealer final : public QObject, public FileRevealer
{
    Q_OBJECT

public:
    static constexpr auto Service = "org.freedesktop.FileManager1";
    static constexpr auto Path = "/org/freedesktop/FileManager1";
    static constexpr auto Interface = "org.freedesktop.FileManager1";

    // service: the bus name asked (tests use one of their own).
    explicit FileManagerRevealer(
        QDBusConnection bus, QString service = QLatin1String(Service), QObject* parent = nullptr);
    void reveal(const QString& path, std::function<void(bool shown)> done) override;

private:
    QDBusConnection m_bus;
    QString m_service;
};

} // namespace sorvi::platform
