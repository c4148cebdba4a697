#pragma once

#include "Settings/AlbumRegroupActions.h"
#include "Settings/DirtyTrackRepair.h"
#include "Settings/LocalCacheClearing.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace sorvi {

namespace platform {
class UserDefaults;
}
class SchedulerControls;

// The settings window's maintenance actions that change or delete the
// user's data: clearing the local caches, the reset of all settings, the
// dirty-track repair, the settings regroup and the recovery of an
// interrupted regroup. Clearing and the reset refuse while a run, a repair
// or a regroup is active. Main thread; the file and Music work runs on
// workers, and their answers are dropped once this object is gone.
class SettingsMaintenanceActions : public QObject
{
    Q_OBJECT

public:
    static constexpr auto RescanTokenKey = "pendingFullRescanAfterCacheClearToken";
    static constexpr auto MaintenanceLockOwner = "maintenance";

    struct Hooks
    {
        std::function<bool()> runnerIsRunning;
        // What has to follow a reset: the schedule's timers, the login item,
        // the menu-bar item and the taskbar entry, and the setup state.
        SchedulerControls* scheduler = nullptr;
        std::function<void(bool enabled)> applyLoginItem;
        std::function<void(const QString& mode)> applyMenuBarMode;
        std::function<void()> syncDocklessStatusItem;
        std::function<void()> markSetupIncomplete;
        // Tests replace the Music app's side; empty: the live ones.
        DirtyTrackRepairServices dirtyRepair;
        RegroupCall regroup;
    };

    SettingsMaintenanceActions(platform::UserDefaults& defaults, Hooks hooks, QObject* parent = nullptr);

    // Why clearing or resetting can't start now, or nothing.
    std::optional<QString> busyReason() const;

    // Cache clearing: the row's button (confirmation and rescan token).
    bool cacheClearInProgress() const { return m_cacheClearInProgress; }
    bool cacheCleared() const { return m_cacheCleared; }
    // Why the last clear was refused or what it could not remove; empty
    // after a clean one.
    QString cacheClearProblem() const { return m_cacheClearProblem; }
    void clearCache();

    // The reset, once the user confirmed it. resetFinished carries the
    // completion text (what failed, when something did).
    bool resetInProgress() const { return m_resetInProgress; }
    void resetAllSettings();

    // Dirty-track repair.
    bool dirtyScanInProgress() const { return m_dirtyScanInProgress; }
    QString dirtyScanSummary() const { return m_dirtyScanSummary; }
    const QList<DirtyTrackCandidate>& dirtyScanCandidates() const { return m_dirtyScanCandidates; }
    bool quarantineBeforeRepair() const { return m_quarantineBeforeRepair; }
    void setQuarantineBeforeRepair(bool on);
    bool dirtyRepairInProgress() const { return m_dirtyRepairInProgress; }
    QString dirtyRepairSummary() const { return m_dirtyRepairSummary; }
    bool canStartDirtyTrackRepair() const;
    QString dirtyRepairConfirmMessage() const;
    void startDirtyScan();
    void startDirtyTrackRepair();

    // The settings regroup and the recovery of an interrupted one.
    bool compilationNudgeInProgress() const { return m_compilationNudgeInProgress; }
    QString compilationNudgeSummary() const { return m_compilationNudgeSummary; }
    void startRegroup();
    bool regroupRecoveryPending() const { return m_recoveryPending; }
    bool regroupRecoveryInProgress() const { return m_recoveryInProgress; }
    QString regroupRecoverySummary() const { return m_recoverySummary; }
    void refreshRegroupRecoveryPending();
    void startRegroupRecovery();

signals:
    void changed();
    void resetFinished(const QString& message);

private:
    // Takes the Music operation lock for a clear; the refusal's text when
    // something else is at work.
    std::optional<QString> beginExclusiveWork();
    void runClear(bool armRescan, std::function<void(const LocalCacheClearReport&, const QString& extraFailure)> done);
    void resetDirtyTrackState();
    void resyncAfterReset();

    platform::UserDefaults& m_defaults;
    Hooks m_hooks;
    bool m_cacheClearInProgress = false;
    bool m_cacheCleared = false;
    QString m_cacheClearProblem;
    bool m_resetInProgress = false;

    bool m_dirtyScanInProgress = false;
    QString m_dirtyScanSummary;
    QList<DirtyTrackCandidate> m_dirtyScanCandidates;
    bool m_quarantineBeforeRepair = false;
    bool m_dirtyRepairInProgress = false;
    QString m_dirtyRepairSummary;

    bool m_compilationNudgeInProgress = false;
    QString m_compilationNudgeSummary;
    bool m_recoveryPending = false;
    bool m_recoveryInProgress = false;
    QString m_recoverySummary;
};

// The first-run values a reset writes back, in order, with the two values it
// carries over; every other key of the domain is gone.
void writeResetSettings(platform::UserDefaults& defaults, bool enhancedMode, bool appleDeveloperTokenConfigured);

} // namespace sorvi
