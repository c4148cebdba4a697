#pragma once

#include "DamageRepair/Engine/DamageScanTask.h"
#include "DamageRepair/Engine/MetadataWriteEngine.h"
#include "DamageRepair/Model/DamageRepairCandidate.h"
#include "Stores/WriteRollbackJournalEntry.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace sorvi {

namespace platform {
class UserDefaults;
}
class DamageRepairWindowCoordinator;
class WriteRollbackJournalStore;

// What the settings repair actions use; the live ones where empty.
struct SettingsRepairServices
{
    DamageScanScriptRun scanRun; // JXARunner when empty
    MetadataWriteServices write; // the shared journal and JXARunner
    DamageRepairWindowCoordinator* coordinator = nullptr; // the shared one
    // The restore window's candidates: the last write's tracks that still
    // differ from what they were. Blocks: runs on a worker. Live when empty.
    std::function<QList<DamageRepairCandidate>()> loadRestoreCandidates;
};

// The settings window's own repair actions: the library damage scan whose
// result opens the repair window, the restore window of the last write, and
// Undo Last Write with its confirmation. Both windows go through the repair
// window coordinator under their own keys. Main thread; the scan, the
// restore candidates and the undo run on workers.
class SettingsRepairActions : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool damageScanInProgress READ damageScanInProgress NOTIFY damageScanChanged)
    Q_PROPERTY(QString damageScanSummary READ damageScanSummary NOTIFY damageScanChanged)
    Q_PROPERTY(qint64 damageScanProgress READ damageScanProgress NOTIFY damageScanChanged)
    Q_PROPERTY(qint64 damageScanTotal READ damageScanTotal NOTIFY damageScanChanged)
    Q_PROPERTY(bool undoLastWriteInProgress READ undoLastWriteInProgress NOTIFY undoChanged)
    Q_PROPERTY(QString restoreReviewSummary READ restoreReviewSummary NOTIFY undoChanged)
    Q_PROPERTY(bool restoreReviewInProgress READ restoreReviewInProgress NOTIFY undoChanged)

public:
    static constexpr auto PendingAutoOpenKey = "pendingDamageRepairAutoOpen";
    static constexpr auto DeepScanKey = "damageRepairDeepHistoricalScan";
    static constexpr int ReviewRetentionDays = 120;
    static constexpr int RecentWriteLimit = 1000;
    static constexpr auto RepairWindowKey = "settings.repair";
    static constexpr auto RestoreWindowKey = "settings.restore";

    using Services = SettingsRepairServices;

    explicit SettingsRepairActions(platform::UserDefaults& defaults, Services services = {}, QObject* parent = nullptr);
    ~SettingsRepairActions() override;

    bool damageScanInProgress() const;
    QString damageScanSummary() const { return m_damageScanSummary; }
    qint64 damageScanProgress() const { return m_damageScanProgress; }
    qint64 damageScanTotal() const { return m_damageScanTotal; }
    const QList<DamageRepairCandidate>& damageScanCandidates() const;
    bool autoOpenRepairWindowAfterScan() const { return m_autoOpenRepairWindowAfterScan; }
    bool closeSettingsAfterRepairWindowDismiss() const { return m_closeSettingsAfterRepairWindowDismiss; }
    bool undoLastWriteInProgress() const { return m_undoLastWriteInProgress; }
    QString restoreReviewSummary() const { return m_restoreReviewSummary; }
    bool restoreReviewInProgress() const { return m_restoreReviewInProgress; }
    const QList<DamageRepairCandidate>& restoreReviewCandidates() const { return m_restoreReviewCandidates; }
    const QList<WriteRollbackJournalEntry>& pendingUndoLastWriteEntries() const { return m_pendingUndoEntries; }
    // True from the opening of the window until its completion.
    bool showRepairWindow() const { return m_showRepairWindow; }
    bool showRestoreReviewWindow() const { return m_showRestoreReviewWindow; }
    bool showUndoLastWriteConfirm() const { return m_showUndoLastWriteConfirm; }

    // Opens the window, or refreshes and brings forward the open one, with
    // the current candidates (and the failed scan's error, if the last scan
    // failed). False when no window can be shown.
    bool openRepairWindow();
    bool openRestoreWindow();
    // Loads the restore candidates of the last write, then opens the restore
    // window; a failure or no candidates is told in restoreReviewSummary.
    void reviewLastWriteRestore();
    void setRestoreReviewCandidates(QList<DamageRepairCandidate> candidates);

    // Starts a scan; a second start while one runs only arms the auto-open.
    void startDamageScan(bool autoOpen, bool closeSettingsAfterDismiss);

    // Reads the last write operation's entries for the confirmation (on a
    // worker); pendingUndoEntriesChanged follows.
    void refreshPendingUndoEntries();
    void setPendingUndoLastWriteEntries(QList<WriteRollbackJournalEntry> entries);
    // The Undo Last Write confirmation's message for the pending entries.
    QString confirmUndoLastWrite() const;
    // The confirmation: asked for, it reads the entries and then shows;
    // cancelled, it drops them; accepted, it undoes the entries it showed.
    void requestUndoLastWrite();
    QString undoLastWriteAlertTitle() const;
    QString undoLastWriteButtonTitle() const;
    bool canConfirmUndoLastWrite() const;
    void cancelUndoLastWrite();
    void confirmUndoLastWriteAccepted();
    // Undoes the given entries, or the journal's last write operation when
    // none are given. Ignored while an undo runs.
    void startUndoLastWrite(std::optional<QList<WriteRollbackJournalEntry>> entries = std::nullopt);

    // The books after an undo, kept before its summary is shown: recent
    // writes, journal, runtime issues, mode caches and review queues of what
    // the report restored. Blocks on the stores: worker threads only.
    static void recordUndoResult(
        const DirtyRepairReport& report, const QString& action, WriteRollbackJournalStore& journal);

signals:
    void damageScanChanged();
    void undoChanged();
    void pendingUndoEntriesChanged();
    // The scan ended with auto-open armed: show the repair window with the
    // scan's candidates; closeSettingsAfterDismiss is the flag the scan was
    // started with.
    void repairWindowRequested(bool closeSettingsAfterDismiss);
    void windowsChanged();
    // The repair window opened from a quick action closed: the settings
    // window follows, after the window's completion has returned.
    void settingsWindowCloseRequested();

private:
    void finishScan(bool succeeded);
    void runUndo(QList<WriteRollbackJournalEntry> entries);
    void endUndo(const QString& summary);
    DamageRepairWindowCoordinator& coordinator() const;
    using WindowEnd = void (SettingsRepairActions::*)(const QList<DamageRepairCandidate>&);
    // The coordinator's window under the key, its completion handed to end;
    // shown follows whether a window is up.
    bool openWindow(const char* key, const QList<DamageRepairCandidate>& candidates,
        const std::optional<QString>& scanError, WindowEnd end, bool& shown);
    void endRepairWindow(const QList<DamageRepairCandidate>& finalCandidates);
    void endRestoreWindow(const QList<DamageRepairCandidate>& finalCandidates);

    platform::UserDefaults& m_defaults;
    Services m_services;
    DamageScanTask m_scan;
    QString m_damageScanSummary;
    qint64 m_damageScanProgress = 0;
    qint64 m_damageScanTotal = 0;
    bool m_autoOpenRepairWindowAfterScan = false;
    bool m_closeSettingsAfterRepairWindowDismiss = false;
    bool m_scanCloseSettingsAfterDismiss = false;
    bool m_undoLastWriteInProgress = false;
    QString m_restoreReviewSummary;
    QList<WriteRollbackJournalEntry> m_pendingUndoEntries;
    QList<DamageRepairCandidate> m_damageScanCandidates;
    // The last scan's failure, shown by the repair window in place of the
    // candidates held before.
    std::optional<QString> m_damageScanError;
    bool m_showRepairWindow = false;
    bool m_showRestoreReviewWindow = false;
    bool m_showUndoLastWriteConfirm = false;
    bool m_undoConfirmRequested = false;
    bool m_restoreReviewInProgress = false;
    QList<DamageRepairCandidate> m_restoreReviewCandidates;
};

} // namespace sorvi
