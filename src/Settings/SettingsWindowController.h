#pragma once

#include "Settings/SettingsSectionController.h"

#include <QList>
#include <QString>

#include <functional>

namespace sorvi {

// The settings window's sections, top to bottom.
enum class SettingsSection {
    share,
    general,
    operationMode,
    experienceReports,
    targetLanguages,
    hanFamily,
    schedule,
    runScope,
    performance,
    // Regroup, its recovery and the album-name repair.
    maintenance,
    updates,
    // The reset of all settings; no header.
    reset,
    developer,
    advanced,
    logging,
};

// The settings window's frame: which sections show, the share section's
// policy, the runner's state as the window sees it, and what the window does
// when it comes on screen or another window hands it a quick action.
// Lives as long as the window. Main thread.
class SettingsWindowController : public SettingsSectionController
{
    Q_OBJECT

public:
    static constexpr auto QuickActionRegroup = "trigger_regroup";
    static constexpr auto QuickActionMetadataRepair = "metadata_repair";

    // What the window starts; a request for an unset one stays pending.
    struct Actions
    {
        std::function<void()> startRegroup;
        // (open the repair window when the scan ends, close the settings
        // window when that repair window closes)
        std::function<void(bool openRepairWindow, bool closeSettingsAfterRepair)> startDamageScan;
        std::function<void()> startUpdateManager;
        std::function<void()> openSharePanel;
    };

    SettingsWindowController(
        platform::UserDefaults& defaults, bool runnerIsRunning, Actions actions, QObject* parent = nullptr);

    QList<SettingsSection> visibleSections() const;
    bool showAdvancedSettings() const;
    void setShowAdvancedSettings(bool on);

    // The stored UI language code and the identity pickers take from it, so
    // a change of language rebuilds them.
    QString languageCode() const;
    QString pickerIdentity(const QString& name) const;

    // "always", "manualOnly" or "never"; any other text reads as "always".
    QString sharePromptPolicy() const;
    void setSharePromptPolicy(const QString& policy);
    bool canOpenSharePanel() const { return bool(m_actions.openSharePanel); }
    void openSharePanel();

    bool isRunnerRunning() const { return m_runnerIsRunning; }
    void setRunnerRunning(bool running);

    // The window's content came on screen.
    void handleAppear();
    // The form came on screen: the update manager is started, later.
    void formAppeared();
    // Reads and clears the pending quick action and starts it; an unknown
    // value, or one without its action, starts nothing and stays stored.
    // Answers whether one started.
    bool consumePendingQuickAction();

signals:
    void runnerRunningChanged(bool running);
    void languageChanged();
    void sectionsChanged();

protected:
    void watchedKeyChanged(const QString& key) override;

private:
    void startAutoOpenDamageScan();

    Actions m_actions;
    bool m_runnerIsRunning;
};

} // namespace sorvi
