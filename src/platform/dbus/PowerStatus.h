#pragma once

#include <QDBusConnection>
#include <QString>

#include <optional>

namespace sorvi::platform {

// The machine's power state as closed-lid sleep prevention reads it. Every
// reading may block for a short, bounded time (a bus call with a time
// limit): call them off the GUI thread. nullopt means unknown.
class PowerStatus
{
public:
    virtual ~PowerStatus() = default;
    // A laptop or another machine with a lid or a battery of its own.
    virtual bool isPortableMachine() = 0;
    // true on the power adapter, false on battery.
    virtual std::optional<bool> onPowerAdapter() = 0;
    // The power-saver profile is active.
    virtual std::optional<bool> lowPowerModeEnabled() = 0;
    // Some program blocks the lid switch (a logind inhibitor in block mode).
    virtual std::optional<bool> lidSleepBlocked() = 0;
};

// UPower, power-profiles-daemon and systemd-logind on the system bus, with
// the kernel's power-supply and DMI records where UPower is missing.
class SystemPowerStatus final : public PowerStatus
{
public:
    explicit SystemPowerStatus(QDBusConnection bus = QDBusConnection::systemBus(), int callTimeoutMs = 1500,
        QString sysfsRoot = QStringLiteral("/sys"));
    bool isPortableMachine() override;
    std::optional<bool> onPowerAdapter() override;
    std::optional<bool> lowPowerModeEnabled() override;
    std::optional<bool> lidSleepBlocked() override;

private:
    std::optional<QVariant> property(
        const QString& service, const QString& path, const QString& interface, const QString& name) const;
    std::optional<bool> adapterFromPowerSupplies() const;
    bool hasSystemBattery() const;

    QDBusConnection m_bus;
    int m_callTimeoutMs;
    QString m_sysfsRoot;
};

// The process-wide instance (the system one unless a test installed its own;
// nullptr restores).
PowerStatus& powerStatus();
void setPowerStatus(PowerStatus* replacement);

} // namespace sorvi::platform
