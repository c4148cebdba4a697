#pragma once

#include "Common/SettingDefaults.h"
#include "Prerequisites/RunnerPrerequisites.h"

#include <QObject>
#include <QString>

namespace sorvi {

// In-process notices of the runner prerequisites; emitted on the GUI thread.
class PrerequisiteEvents : public QObject
{
    Q_OBJECT

public:
    static PrerequisiteEvents& instance();

signals:
    // The user asked to fix the developer credential: bring the settings
    // window (advanced section) forward.
    void openAppleTokenSettingsRequested();

private:
    PrerequisiteEvents() = default;
};

namespace AppleDeveloperToken {

inline constexpr auto ShowAdvancedSettingsKey = SettingKey::showAdvancedSettings;

enum class OfficialFallbackChoice { useOfficial, openSettings, cancel };

// The fallback alert; blocks until answered. GUI thread only.
OfficialFallbackChoice presentFallbackAlert(const QString& errorText);

// Asks the application to show the credential settings; returns at once.
void openTokenSettings();

// The credential for a child that talks to the catalogue. When a configured
// credential cannot be used, the user approves (once per process) launching
// without it in an alert, or, when nobody may be asked, is told in a
// notification. Never throws. From a worker the alert is handed to the GUI
// thread; if the GUI thread does not take it up within alertPickUpLimitMs it
// is treated like a launch nobody may be asked about, so a GUI thread that
// waits on this worker is never deadlocked.
AppleDeveloperLaunchCredential launchCredential(bool interactive, int alertPickUpLimitMs = 10000);

} // namespace AppleDeveloperToken
} // namespace sorvi
