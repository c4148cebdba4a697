#pragma once

#include "platform/AccessibilityPreferences.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMap>
#include <QVariantMap>

namespace sorvi::platform {

// The desktop's settings as the settings portal hands them out: namespace →
// key → value.
using PortalSettings = QMap<QString, QVariantMap>;

// Accessibility preferences read from the desktop settings portal
// (org.freedesktop.portal.Settings) and kept current through its change
// signal. Reduce motion is the desktop's animations switched off; increased
// contrast is the high-contrast setting; reduce transparency follows high
// contrast (solid surfaces read better there) or SORVI_REDUCE_TRANSPARENCY,
// as desktops have no switch of their own for it. Until the portal answers
// (or without one) the environment switches hold. Never blocks: the read is
// asynchronous.
class DesktopAccessibilityPreferences : public AccessibilityPreferences
{
    Q_OBJECT

public:
    static constexpr auto PortalService = "org.freedesktop.portal.Desktop";
    static constexpr auto PortalPath = "/org/freedesktop/portal/desktop";
    static constexpr auto PortalInterface = "org.freedesktop.portal.Settings";

    explicit DesktopAccessibilityPreferences(QDBusConnection bus = QDBusConnection::sessionBus(),
        const QString& service = QLatin1String(PortalService), QObject* parent = nullptr);

    bool reduceMotion() const override { return m_reduceMotion || m_environment.reduceMotion(); }
    bool reduceTransparency() const override { return m_highContrast || m_environment.reduceTransparency(); }
    bool increaseContrast() const override { return m_highContrast || m_environment.increaseContrast(); }

    // Applies one portal value; returns whether a preference changed.
    bool apply(const QString& nameSpace, const QString& key, const QVariant& value);

private slots:
    void settingChanged(const QDBusMessage& message);

private:
    QDBusConnection m_bus;
    QString m_service;
    StaticAccessibilityPreferences& m_environment;
    bool m_reduceMotion = false;
    bool m_highContrast = false;
    bool m_gnomeHighContrast = false;
    bool m_portalContrast = false;
};

} // namespace sorvi::platform

Q_DECLARE_METATYPE(sorvi::platform::PortalSettings)
