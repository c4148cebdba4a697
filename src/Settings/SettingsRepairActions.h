#pragma once

#include "DamageRepair/Engine/DamageScanTask.h"
#include "DamageRepair/Engine/MetadataWriteEngine.h"
#include "DamageRepair/Model/DamageRepairCandidate.h"
#include "Stores/WriteRollbackJournalEntry.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace sorvi {

namespace platform {
class UserDefaults;
}
class WriteRollbackJournalStore;

// The settings window's own repair actions: the library damage scan whose
// result opens the repair window, and Undo Last Write. It outlives the
// settings view, so a scan or an undo started there reports even when the
// window is gone. Main thread; the scan and the undo run on workers.
class SettingsRepairActions : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool damageScanInProgress READ damageScanInProgress NOTIFY damageScanChanged)
    Q_PROPERTY(QString damageScanSummary READ damageScanSummary NOTIFY damageScanChanged)
    Q_PROPERTY(qint64 damageScanProgress READ damageScanProgress NOTIFY damageScanChanged)
    Q_PROPERTY(qint64 damageScanTotal READ damageScanTotal NOTIFY damageScanChanged)
    Q_PROPERTY(bool undoLastWriteInProgress READ undoLastWriteInProgress NOTIFY undoChanged)
    Q_PROPERTY(QString restoreReviewSummary READ restoreReviewSummary NOTIFY undoChanged)

public:
    static constexpr auto PendingAutoOpenKey = "pendingDamageRepairAutoOpen";
    static constexpr auto DeepScanKey = "damageRepairDeepHistoricalScan";
    static constexpr int ReviewRetentionDays = 120;
    static constexpr int RecentWriteLimit = 1000;

    struct Services
    {
        DamageScanScriptRun scanRun; // JXARunner when empty
        MetadataWriteServices write; // the shared journal and JXARunner
    };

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
    const QList<WriteRollbackJournalEntry>& pendingUndoLastWriteEntries() const { return m_pendingUndoEntries; }

    // Starts a scan; a second start while one runs only arms the auto-open.
    void startDamageScan(bool autoOpen, bool closeSettingsAfterDismiss);

    // Reads the last write operation's entries for the confirmation (on a
    // worker); pendingUndoEntriesChanged follows.
    void refreshPendingUndoEntries();
    void setPendingUndoLastWriteEntries(QList<WriteRollbackJournalEntry> entries);
    // The Undo Last Write confirmation's message for the pending entries.
    QString confirmUndoLastWrite() const;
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

private:
    void finishScan(bool succeeded);
    void runUndo(QList<WriteRollbackJournalEntry> entries);
    void endUndo(const QString& summary);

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
};

} // namespace sorvi
