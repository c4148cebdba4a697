#pragma once

#include "Settings/SettingsSectionController.h"

#include <functional>

namespace sorvi {

// The operation-mode switch and the consent to experience reports. The
// consent pair lives in its own defaults suite, so a reset of the standard
// settings leaves it alone. Lives as long as the settings window. Main thread.
class OperationModeSettingsController : public SettingsSectionController
{
    Q_OBJECT

public:
    // consentDidChange: told after the consent pair was written.
    OperationModeSettingsController(platform::UserDefaults& defaults, platform::UserDefaults& consentSuite,
        std::function<void()> consentDidChange, QObject* parent = nullptr);

    bool enhancedMode() const;
    // Switching off also switches writing off: the next runs are dry runs.
    void setOperationMode(bool enhanced);

    // The developer credential row shows with the advanced settings.
    bool showsCredentialRow() const;

    // Holds when enrolled under the current disclosure version.
    bool experienceConsentEnabled() const;
    void setExperienceConsent(bool enrolled);

private:
    platform::UserDefaults& m_consentSuite;
    std::function<void()> m_consentDidChange;
};

} // namespace sorvi
