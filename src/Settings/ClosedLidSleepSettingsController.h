#pragma once

#include "Common/ClosedLidSleepPreventionMode.h"
#include "Settings/SettingsSectionController.h"

#include <QString>

#include <functional>
#include <memory>

namespace sorvi {

class PowerHelperRegistrar;

// The closed-lid sleep row: the four-mode picker, shown only on a portable
// machine; the confirmation asked the first time the user leaves "off"; the
// power helper's registration, which runs off the GUI thread; and the alert
// that says the helper needs the administrator's approval, is not installed
// or could not be set up. An applied mode is written with its legacy switch and logged; the
// run's and the library watcher's sessions follow the stored mode by
// themselves. Lives as long as the settings window. Main thread.
class ClosedLidSleepSettingsController : public SettingsSectionController
{
    Q_OBJECT

public:
    struct Hooks
    {
        // The helper's registrar; the system's when empty. Called only off
        // the GUI thread.
        std::shared_ptr<PowerHelperRegistrar> registrar;
        // Whether the machine is portable; blocks, so it is asked off the
        // GUI thread. The system's answer when empty.
        std::function<bool()> isPortableMachine;
        // The app log when empty.
        std::function<void(const QString&)> log;
    };

    ClosedLidSleepSettingsController(platform::UserDefaults& defaults, Hooks hooks, QObject* parent = nullptr);

    // The row shows once the machine is known to be portable.
    bool rowShown() const { return m_portable; }
    // Asks whether the machine is portable; the answer arrives later.
    void detectPortableMachine();

    // The stored mode; a value that is none of the four reads as off.
    ClosedLidSleepPreventionMode closedLidSleepModeSelection() const;
    // The picker's choice.
    void setClosedLidSleepMode(ClosedLidSleepPreventionMode mode);
    // Registration is under way: the picker waits for it.
    bool registrationInProgress() const { return m_registering; }
    bool pickerEnabled() const { return !m_registering; }

    // The confirmation alert.
    bool showClosedLidSleepConfirm() const { return m_showConfirm; }
    ClosedLidSleepPreventionMode pendingClosedLidSleepMode() const { return m_pendingMode; }
    void confirmClosedLidSleep();
    void cancelClosedLidSleep();

    // Registers the helper (off the GUI thread), then applies the mode, or
    // off when registration failed.
    void enableClosedLidSleepPrevention(ClosedLidSleepPreventionMode mode);
    // Writes the mode and its legacy switch and logs the change.
    void applyClosedLidSleepMode(ClosedLidSleepPreventionMode mode);

    // The power-helper alert.
    bool showHelperInstallError() const { return m_showHelperAlert; }
    QString helperInstallTitleKey() const { return m_helperTitleKey; }
    QString helperInstallTitle() const;
    bool helperCanOpenSettings() const { return m_helperCanOpenSettings; }
    QString helperInstallError() const { return m_helperMessage; }
    void dismissHelperInstallError();
    // What the alert's settings button shows: the administrator's steps,
    // from the installation on when the helper is not installed.
    QString installInstructions() const;

signals:
    void alertsChanged();

private:
    struct Registration;
    void finishRegistration(ClosedLidSleepPreventionMode mode, const Registration& result);
    void log(const QString& line) const;

    Hooks m_hooks;
    bool m_portable = false;
    bool m_registering = false;
    bool m_showConfirm = false;
    ClosedLidSleepPreventionMode m_pendingMode = ClosedLidSleepPreventionMode::always;
    bool m_showHelperAlert = false;
    QString m_helperTitleKey = QStringLiteral("alert_power_helper_setup_failed_title");
    bool m_helperCanOpenSettings = false;
    QString m_helperMessage;
    // The last registration found the helper not installed.
    bool m_helperNotInstalled = false;
};

} // namespace sorvi
