#pragma once

#include <QDBusConnection>
#include <QObject>

namespace sorvi::platform {

// Turns the desktop's notices that the machine woke up (logind's
// PrepareForSleep(false)) or that the time zone changed (timedated) into
// SystemTimeEvents, so wall-clock timers measure their deadlines again.
class SystemTimeNotices : public QObject
{
    Q_OBJECT

public:
    // Listens on the given bus (the system bus in the application).
    explicit SystemTimeNotices(QDBusConnection bus, QObject* parent = nullptr);

    bool isListening() const { return m_listening; }

private slots:
    void prepareForSleep(bool sleeping);
    void timeSettingsChanged(const QString& interfaceName, const QVariantMap& changed, const QStringList& invalidated);

private:
    bool m_listening = false;
};

} // namespace sorvi::platform
