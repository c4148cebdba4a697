/*
 * Reads motion and contrast settings from a desktop settings service over D-Bus and follows their
 * changes. The constructor subscribes to changes first and then asks for the current values
 * without blocking, so no change between the two is lost. Both paths end in apply, which updates
 * the fields and tells whether an effective value moved; only then is changed emitted.
 */
#include "platform/dbus/DesktopAccessibilityPreferences.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace sorvi::platform {
namespace {

const QString gnomeInterface = QStringLiteral("org.gnome.desktop.interface");
const QString gnomeA11y = QStringLiteral("org.gnome.desktop.a11y.interface");
const QString appearance = QStringLiteral("org.freedesktop.appearance");

// Portal values may arrive wrapped in one more variant.
QVariant unwrap(QVariant value)
{
    // The loop takes off every layer, so a value wrapped twice ends as the plain bool or number.
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

StaticAccessibilityPreferences& environmentSwitches()
{
    // Created on first use and then shared by all instances; it is not deleted here, so references
    // to it stay valid during shutdown.
    static StaticAccessibilityPreferences* switches = StaticAccessibilityPreferences::fromEnvironment();
    return *switches;
}

} // namespace

DesktopAccessibilityPreferences::DesktopAccessibilityPreferences(
    QDBusConnection bus, const QString& service, QObject* parent)
    : AccessibilityPreferences(parent)
    , m_bus(std::move(bus))
    , m_service(service)
    , m_environment(environmentSwitches())
{
    // The type must be registered before the reply is read, or Qt D-Bus cannot turn it into
    // PortalSettings.
    qDBusRegisterMetaType<PortalSettings>();
    // Without a bus there is nothing to subscribe to or ask, and the fields keep their initial
    // values.
    if (!m_bus.isConnected())
        return;
    m_bus.connect(m_service, QLatin1String(PortalPath), QLatin1String(PortalInterface),
        QStringLiteral("SettingChanged"), this, SLOT(settingChanged(QDBusMessage)));
    QDBusMessage call = QDBusMessage::createMethodCall(
        m_service, QLatin1String(PortalPath), QLatin1String(PortalInterface), QStringLiteral("ReadAll"));
    call << QStringList{gnomeInterface, gnomeA11y, appearance};
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<PortalSettings> reply = *finished;
        if (reply.isError())
            return; // no portal: the environment switches hold
        // The whole batch is applied before one signal goes out, so listeners do not see a
        // half-read state.
        bool changedAny = false;
        const PortalSettings settings = reply.value();
        for (auto ns = settings.begin(); ns != settings.end(); ++ns)
            for (auto entry = ns->begin(); entry != ns->end(); ++entry)
                changedAny |= apply(ns.key(), entry.key(), entry.value());
        if (changedAny)
            emit changed();
    });
}

bool DesktopAccessibilityPreferences::apply(const QString& nameSpace, const QString& key, const QVariant& raw)
{
    const QVariant value = unwrap(raw);
    const bool motionBefore = m_reduceMotion, contrastBefore = m_highContrast;
    // The setting is the opposite of the field: enable-animations false means reduced motion.
    // Unknown keys and values that cannot be converted leave the fields as they are.
    if (nameSpace == gnomeInterface && key == QLatin1String("enable-animations") && value.canConvert<bool>())
        m_reduceMotion = !value.toBool();
    else if (nameSpace == gnomeA11y && key == QLatin1String("high-contrast") && value.canConvert<bool>())
        m_gnomeHighContrast = value.toBool();
    else if (nameSpace == appearance && key == QLatin1String("contrast") && value.canConvert<uint>())
        m_portalContrast = value.toUInt() == 1;
    // The two contrast sources are kept apart so that one cannot switch off the other: with
    // GNOME's at true, a portal change from 1 to 0 leaves the result true and reports no change.
    m_highContrast = m_gnomeHighContrast || m_portalContrast;
    return motionBefore != m_reduceMotion || contrastBefore != m_highContrast;
}

void DesktopAccessibilityPreferences::settingChanged(const QDBusMessage& message)
{
    const QVariantList args = message.arguments();
    // The signal carries namespace, key and value; a message of another length is ignored before
    // its arguments are indexed.
    if (args.size() != 3)
        return;
    if (apply(args.at(0).toString(), args.at(1).toString(), args.at(2)))
        emit changed();
}

} // namespace sorvi::platform
