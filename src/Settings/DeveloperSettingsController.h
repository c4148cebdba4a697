#pragma once

#include "Settings/SettingsSectionController.h"

#include <QString>

#include <functional>
#include <utility>

namespace sorvi {

// The advanced section: the one-run legacy history permission and the
// runtime dependency check, which runs off the GUI thread and reports its
// message here. Lives as long as the settings window. Main thread.
class DeveloperSettingsController : public SettingsSectionController
{
    Q_OBJECT

public:
    // Checks and repairs the runner's runtime; blocks. (ok, message)
    using DependencyAudit = std::function<std::pair<bool, QString>()>;

    DeveloperSettingsController(platform::UserDefaults& defaults, DependencyAudit audit, QObject* parent = nullptr);

    bool allowLegacyHistoryInputOnce() const;
    void setAllowLegacyHistoryInputOnce(bool on);

    bool runtimeDependencyCheckInProgress() const { return m_checkInProgress; }
    // The last finished check's message, verbatim.
    QString runtimeDependencySummary() const { return m_summary; }
    // A press while a check or a run is going does nothing.
    bool canStartRuntimeDependencyCheck() const { return !m_checkInProgress && !m_runnerIsRunning; }
    void startRuntimeDependencyCheck();

    void setRunnerRunning(bool running);

private:
    DependencyAudit m_audit;
    bool m_checkInProgress = false;
    QString m_summary;
    bool m_runnerIsRunning = false;
};

} // namespace sorvi
