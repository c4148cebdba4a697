/*
 * Reads the machine's power state from D-Bus services and, for some questions, from files under
 * sysfs. The property readings share one blocking call with a timeout, and their values are
 * checked for type before use, so an odd answer is treated like a missing one. No reading is
 * cached: each question goes to its sources again. A process-wide accessor hands out the system
 * implementation or an installed replacement.
 */
#include "platform/dbus/PowerStatus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QMutex>

namespace sorvi::platform {

namespace {

// A file that is missing or cannot be opened gives an empty array, which callers treat as no
// information. Trimming takes off the newline that ends a sysfs attribute, so the comparisons can
// use the bare word.
QByteArray readSysfs(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(256).trimmed();
}

QMutex sharedMutex;
PowerStatus* sharedOverride = nullptr;

} // namespace

SystemPowerStatus::SystemPowerStatus(QDBusConnection bus, int callTimeoutMs, QString sysfsRoot)
    : m_bus(std::move(bus))
    , m_callTimeoutMs(callTimeoutMs)
    , m_sysfsRoot(std::move(sysfsRoot))
{ }

// The Get call returns its value wrapped in a variant, which is unwrapped here. An absent service,
// an unknown property and a timeout all come back as nullopt, so the caller can turn to its next
// source.
std::optional<QVariant> SystemPowerStatus::property(
    const QString& service, const QString& path, const QString& interface, const QString& name) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << interface << name;
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, m_callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return std::nullopt;
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

bool SystemPowerStatus::isPortableMachine()
{
    // SMBIOS chassis types of portable machines: portable, laptop, notebook,
    // hand held, sub notebook, tablet, convertible, detachable.
    static const QList<int> portable{8, 9, 10, 11, 14, 30, 31, 32};
    // The files are tried before the bus, whose answer may take the full timeout. Without a
    // chassis file the conversion fails and ok stays false; then, as with a chassis type not in
    // the list, the battery and the lid decide.
    bool ok = false;
    const int chassis = readSysfs(m_sysfsRoot + QStringLiteral("/class/dmi/id/chassis_type")).toInt(&ok);
    if (ok && portable.contains(chassis))
        return true;
    if (hasSystemBattery())
        return true;
    const auto lid = property(QStringLiteral("org.freedesktop.UPower"), QStringLiteral("/org/freedesktop/UPower"),
        QStringLiteral("org.freedesktop.UPower"), QStringLiteral("LidIsPresent"));
    return lid && lid->typeId() == QMetaType::Bool && lid->toBool();
}

bool SystemPowerStatus::hasSystemBattery() const
{
    // A battery of the machine itself, not of a mouse or headset ("Device").
    const QDir folder(m_sysfsRoot + QStringLiteral("/class/power_supply"));
    for (const QString& name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        const QString base = folder.filePath(name);
        // A supply without a scope file reads as empty and so counts as the machine's own; an
        // explicit "Device" is what rules a battery out.
        if (readSysfs(base + QStringLiteral("/type")) == "Battery"
            && readSysfs(base + QStringLiteral("/scope")) != "Device")
            return true;
    }
    return false;
}

std::optional<bool> SystemPowerStatus::onPowerAdapter()
{
    const auto onBattery = property(QStringLiteral("org.freedesktop.UPower"), QStringLiteral("/org/freedesktop/UPower"),
        QStringLiteral("org.freedesktop.UPower"), QStringLiteral("OnBattery"));
    // The property asks the reverse question, so OnBattery false gives true. An answer of another
    // type falls through to the power supplies.
    if (onBattery && onBattery->typeId() == QMetaType::Bool)
        return !onBattery->toBool();
    return adapterFromPowerSupplies();
}

// One mains supply online is enough for true, so with two adapters reading 0 and 1 the answer is
// true. False needs at least one mains supply and none online; with no mains supply at all the
// answer stays unknown.
std::optional<bool> SystemPowerStatus::adapterFromPowerSupplies() const
{
    const QDir folder(m_sysfsRoot + QStringLiteral("/class/power_supply"));
    bool sawMains = false;
    for (const QString& name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        const QString base = folder.filePath(name);
        if (readSysfs(base + QStringLiteral("/type")) != "Mains")
            continue;
        sawMains = true;
        if (readSysfs(base + QStringLiteral("/online")) == "1")
            return true;
    }
    if (sawMains)
        return false;
    return std::nullopt;
}

std::optional<bool> SystemPowerStatus::lowPowerModeEnabled()
{
    // Newer power-profiles-daemon releases took the UPower name; older ones
    // answer only under their original one.
    const std::pair<const char*, const char*> services[] = {
        {"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles"},
        {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles"},
    };
    // The first service that answers with a string decides, whatever the profile: "balanced" under
    // the newer name returns false and the older name is not asked. If both calls time out, the
    // wait is twice the limit, 3 seconds by default.
    for (const auto& [service, path] : services) {
        const auto profile = property(
            QLatin1String(service), QLatin1String(path), QLatin1String(service), QStringLiteral("ActiveProfile"));
        if (profile && profile->typeId() == QMetaType::QString)
            return profile->toString() == QLatin1String("power-saver");
    }
    return std::nullopt;
}

std::optional<bool> SystemPowerStatus::lidSleepBlocked()
{
    const QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("ListInhibitors"));
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, m_callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return std::nullopt;
    const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
    if (list.currentType() != QDBusArgument::ArrayType)
        return std::nullopt;
    bool blocked = false;
    list.beginArray();
    // The fields must be read in the order logind sends them, four strings and two unsigned
    // integers. The loop goes on after a match so that the array is read to its end before it is
    // closed.
    while (!list.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        list.beginStructure();
        list >> what >> who >> why >> mode >> uid >> pid;
        list.endStructure();
        // What is inhibited comes as a colon-separated list, such as "sleep:handle-lid-switch",
        // and splitting it compares whole names. An inhibitor in delay mode does not count, as it
        // postpones an action without preventing it.
        if (mode == QLatin1String("block") && what.split(QLatin1Char(':')).contains(QLatin1String("handle-lid-switch")))
            blocked = true;
    }
    list.endArray();
    return blocked;
}

PowerStatus& powerStatus()
{
    // The mutex guards the pointer, not the object behind it. A reference handed out earlier
    // outlasts a later replacement, so an installed object must live until its last user is done.
    QMutexLocker lock(&sharedMutex);
    if (sharedOverride)
        return *sharedOverride;
    // Built on the first call that finds no override.
    static SystemPowerStatus system;
    return system;
}

void setPowerStatus(PowerStatus* replacement)
{
    QMutexLocker lock(&sharedMutex);
    sharedOverride = replacement;
}

} // namespace sorvi::platform
