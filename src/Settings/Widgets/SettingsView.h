#pragma once

#include "Settings/ClosedLidSleepSettingsController.h"
#include "Settings/DeveloperSettingsController.h"
#include "Settings/GeneralSettingsController.h"
#include "Settings/SettingsMaintenanceActions.h"
#include "Settings/SettingsRepairActions.h"
#include "Settings/SettingsWindowController.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include <QMessageBox>
class QScrollArea;
class QVBoxLayout;

namespace sorvi::platform {
class UserDefaults;
}

namespace sorvi {

class OperationModeSettingsController;
class PerformanceSettingsController;
class RunScopeSettingsController;
class ScheduleSettingsController;
class SchedulerControls;
class TargetLanguageSettingsController;
class UpdateManager;
class UpdatesSettingsController;

// What the settings window is given by the application.
struct SettingsViewServices
{
    platform::UserDefaults* defaults = nullptr;
    // The suite of the consent to experience reports.
    platform::UserDefaults* consentSuite = nullptr;
    bool runnerIsRunning = false;
    SettingsWindowController::Actions actions;
    GeneralSettingsController::Hooks general;
    std::function<void()> consentDidChange;
    bool updatesConfigured = false;
    // The check-now button and its state; none leaves checks unavailable.
    UpdateManager* updateManager = nullptr;
    std::function<void(const QString& folder)> openFolder;
    // Packs the logs into a diagnostic bundle where the user chooses.
    std::function<void()> exportDiagnostics;
    DeveloperSettingsController::DependencyAudit auditRuntimeDependencies;
    std::function<void(const QString& anchor)> openHelpAnchor;
    // The schedule section edits through these; without a scheduler it is left out.
    SchedulerControls* scheduler = nullptr;
    std::function<void(bool enabled)> applyLoginItem;
    // The power helper's registrar and the machine's portability; the
    // system's when empty.
    ClosedLidSleepSettingsController::Hooks closedLidSleep;
    // Marks the setup as not completed, so the setup assistant runs again.
    std::function<void()> markSetupIncomplete;
    // The maintenance actions' Music side and the regroup; live when empty.
    DirtyTrackRepairServices dirtyRepair;
    RegroupCall regroup;
    // The damage scan, the restore candidates, the undo and the repair
    // windows' coordinator; live when empty.
    SettingsRepairActions::Services repair;
};

// The settings window's content: a title bar and the grouped form of the
// sections, each drawn over its long-lived controller. Settings are stored
// the moment a control changes; edits made elsewhere show at once. A change
// of the UI language or of the advanced switch rebuilds the form. Escape
// and Ctrl+W close the window.
class SettingsView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int ContentColumnWidth = 520;

    explicit SettingsView(SettingsViewServices services, QWidget* parent = nullptr);
    ~SettingsView() override;

    void setRunnerRunning(bool running);
    // Scrolls the section into view (the credential row lives in the
    // operation-mode section).
    void revealSection(SettingsSection section);

    SettingsWindowController& windowController() { return *m_window; }
    GeneralSettingsController& generalController() { return *m_general; }
    OperationModeSettingsController& operationModeController() { return *m_operationMode; }
    TargetLanguageSettingsController& targetLanguageController() { return *m_targetLanguages; }
    UpdatesSettingsController& updatesController() { return *m_updates; }
    DeveloperSettingsController& developerController() { return *m_developer; }
    RunScopeSettingsController& runScopeController() { return *m_runScope; }
    PerformanceSettingsController& performanceController() { return *m_performance; }
    ClosedLidSleepSettingsController& closedLidSleepController() { return *m_closedLid; }
    SettingsMaintenanceActions& maintenanceActions() { return *m_maintenance; }
    SettingsRepairActions& repairActions() { return *m_repair; }

    // The sections as drawn, top to bottom, and one section's widget.
    QList<SettingsSection> drawnSections() const { return m_sectionOrder; }
    QWidget* sectionWidget(SettingsSection section) const { return m_sections.value(section); }
    QScrollArea* scrollArea() const { return m_scroll; }
    // The alert on screen, if any.
    QMessageBox* currentAlert() const { return m_alert; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRebuild();
    void rebuildForm();
    void sync();
    void presentAlerts();
    void openAlert(const QString& title, const QString& message, const QList<QString>& buttons, int cancelIndex,
        std::function<void(int button)> done, QMessageBox::Icon icon = QMessageBox::Warning);

    struct Builder;
    void buildShareSection(Builder& builder);
    void buildGeneralSection(Builder& builder);
    void buildOperationModeSection(Builder& builder);
    void buildExperienceSection(Builder& builder);
    void buildTargetLanguageSection(Builder& builder);
    void buildHanFamilySection(Builder& builder);
    void buildScheduleSection(Builder& builder);
    void buildRunScopeSection(Builder& builder);
    void buildPerformanceSection(Builder& builder);
    void showInstallSteps();
    void buildMaintenanceSection(Builder& builder);
    void buildUpdatesSection(Builder& builder);
    void buildResetSection(Builder& builder);
    void confirmDirtyTrackRepair();
    void confirmReset();
    void confirmUndoLastWrite();
    void buildDeveloperSection(Builder& builder);
    void buildAdvancedSection(Builder& builder);
    void buildLoggingSection(Builder& builder);

    SettingsViewServices m_services;
    std::unique_ptr<SettingsWindowController> m_window;
    std::unique_ptr<GeneralSettingsController> m_general;
    std::unique_ptr<OperationModeSettingsController> m_operationMode;
    std::unique_ptr<TargetLanguageSettingsController> m_targetLanguages;
    std::unique_ptr<UpdatesSettingsController> m_updates;
    std::unique_ptr<DeveloperSettingsController> m_developer;
    std::unique_ptr<ScheduleSettingsController> m_schedule;
    std::unique_ptr<RunScopeSettingsController> m_runScope;
    std::unique_ptr<PerformanceSettingsController> m_performance;
    std::unique_ptr<ClosedLidSleepSettingsController> m_closedLid;
    std::unique_ptr<SettingsMaintenanceActions> m_maintenance;
    std::unique_ptr<SettingsRepairActions> m_repair;

    QScrollArea* m_scroll = nullptr;
    QPointer<QWidget> m_form;
    QList<SettingsSection> m_sectionOrder;
    QMap<SettingsSection, QWidget*> m_sections;
    QList<std::function<void()>> m_syncers;
    bool m_rebuildPending = false;
    std::optional<SettingsSection> m_pendingReveal;
    QPointer<QMessageBox> m_alert;
};

} // namespace sorvi
