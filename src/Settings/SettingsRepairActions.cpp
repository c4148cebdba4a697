#include "Settings/SettingsRepairActions.h"

#include "Common/AppLog.h"
#include "Common/Localization.h"
#include "Common/PostToMain.h"
#include "DamageRepair/Engine/RestoreAlbumPreview.h"
#include "MusicAutomation/RegroupError.h"
#include "Stores/DamageRepairReviewStore.h"
#include "Stores/ModeResultCacheStore.h"
#include "Stores/RecentWriteStore.h"
#include "Stores/RuntimeIssueStore.h"
#include "Stores/WriteRollbackJournalStore.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QThreadPool>

namespace sorvi {
namespace {

const QString UndoAction = QStringLiteral("undo_last_write");

QString text(const char* key, const char* english)
{
    return localizedStringWithDefault(QLatin1String(key), std::nullopt, QString::fromUtf8(english));
}

WriteRollbackJournalStore& journalOf(const MetadataWriteServices& services)
{
    return services.journal ? *services.journal : WriteRollbackJournalStore::shared();
}

QString normalizedID(const QString& pid) { return pid.trimmed().toUpper(); }

// The review queues the repair window's own Undo clears as well.
const QList<DamageRepairReviewScope> RestoredReviewScopes{DamageRepairReviewScope::repairWorkflow,
    DamageRepairReviewScope::restoreWorkflow, DamageRepairReviewScope::modificationHistory,
    DamageRepairReviewScope::dryRunReview};

} // namespace

SettingsRepairActions::SettingsRepairActions(platform::UserDefaults& defaults, Services services, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_services(std::move(services))
    , m_scan(DamageScanTask::Kind::settings, m_services.scanRun)
{
    connect(&m_scan, &DamageScanTask::progressChanged, this, [this] {
        m_damageScanProgress = m_scan.completed();
        m_damageScanTotal = m_scan.total();
        emit damageScanChanged();
    });
    connect(&m_scan, &DamageScanTask::finished, this, &SettingsRepairActions::finishScan);
}

SettingsRepairActions::~SettingsRepairActions() = default;

bool SettingsRepairActions::damageScanInProgress() const { return m_scan.inProgress(); }
const QList<DamageRepairCandidate>& SettingsRepairActions::damageScanCandidates() const { return m_scan.candidates(); }

void SettingsRepairActions::startDamageScan(bool autoOpen, bool closeSettingsAfterDismiss)
{
    if (autoOpen || m_defaults.boolValue(QLatin1String(PendingAutoOpenKey)))
        m_autoOpenRepairWindowAfterScan = true;
    if (m_scan.inProgress())
        return;
    const bool deep = m_defaults.boolValue(QLatin1String(DeepScanKey));
    m_scanCloseSettingsAfterDismiss = closeSettingsAfterDismiss;
    m_damageScanSummary.clear();
    m_damageScanProgress = 0;
    m_damageScanTotal = 0;
    AppLog::write(QStringLiteral("[DamageRepair] Scan started"));
    m_scan.start(deep);
    emit damageScanChanged();
}

void SettingsRepairActions::finishScan(bool succeeded)
{
    if (succeeded) {
        m_damageScanSummary = m_scan.summary();
    } else {
        m_damageScanSummary = text("damage_scan_failed_format", "Damage scan failed: %1").arg(m_scan.failure());
        AppLog::write(QStringLiteral("[DamageRepair] ") + m_damageScanSummary);
    }
    emit damageScanChanged();
    if (!m_autoOpenRepairWindowAfterScan)
        return;
    m_autoOpenRepairWindowAfterScan = false;
    m_defaults.set(QLatin1String(PendingAutoOpenKey), false);
    m_closeSettingsAfterRepairWindowDismiss = m_scanCloseSettingsAfterDismiss;
    emit repairWindowRequested(m_closeSettingsAfterRepairWindowDismiss);
}

void SettingsRepairActions::refreshPendingUndoEntries()
{
    const QPointer<SettingsRepairActions> self(this);
    WriteRollbackJournalStore* journal = &journalOf(m_services.write);
    QThreadPool::globalInstance()->start([self, journal] {
        QList<WriteRollbackJournalEntry> entries = journal->lastWriteEntries();
        postToMain(self, [entries = std::move(entries)](SettingsRepairActions& actions) mutable {
            actions.setPendingUndoLastWriteEntries(std::move(entries));
        });
    });
}

void SettingsRepairActions::setPendingUndoLastWriteEntries(QList<WriteRollbackJournalEntry> entries)
{
    m_pendingUndoEntries = std::move(entries);
    emit pendingUndoEntriesChanged();
}

QString SettingsRepairActions::confirmUndoLastWrite() const
{
    if (m_pendingUndoEntries.isEmpty())
        return text("damage_restore_undo_last_missing", "No recent Sorvi write is available to undo.");
    const QString message = text("damage_restore_undo_last_alert_message_format",
        "This will undo the most recent Sorvi write and restore %1 tracks in Music.app.")
                                .arg(m_pendingUndoEntries.size());
    const QString preview = undoConfirmationAlbumPreview(m_pendingUndoEntries);
    return preview.isEmpty() ? message : message + QStringLiteral("\n\n") + preview;
}

void SettingsRepairActions::startUndoLastWrite(std::optional<QList<WriteRollbackJournalEntry>> entries)
{
    if (m_undoLastWriteInProgress)
        return;
    m_undoLastWriteInProgress = true;
    m_restoreReviewSummary = text("damage_restore_undo_last_in_progress", "Undoing last write...");
    emit undoChanged();

    const QPointer<SettingsRepairActions> self(this);
    const MetadataWriteServices services = m_services.write;
    // The journal is read on the worker too: a long history takes a while.
    QThreadPool::globalInstance()->start([self, services, entries = std::move(entries)]() mutable {
        QList<WriteRollbackJournalEntry> undo = entries ? std::move(*entries) : journalOf(services).lastWriteEntries();
        if (undo.isEmpty()) {
            postToMain(self, [](SettingsRepairActions& actions) {
                actions.endUndo(
                    text("damage_restore_undo_last_missing", "No recent Sorvi write is available to undo."));
            });
            return;
        }
        AppLog::write(QStringLiteral("[DamageRestore] Undo last write started: entries=%1").arg(undo.size()));
        QList<WriteRollbackJournalEntry> items;
        items.reserve(undo.size());
        for (const WriteRollbackJournalEntry& entry : std::as_const(undo))
            items.append(snapshotFieldDifferences(entry));
        MetadataWriteOptions options;
        options.action = UndoAction;
        options.verifyExpected = true;
        try {
            DirtyRepairReport report = runMetadataRestore(items, options, services);
            AppLog::write(QStringLiteral("[DamageRestore] Undo last write completed: ") + report.summary);
            recordUndoResult(report, UndoAction, journalOf(services));
            postToMain(self, [summary = report.summary](SettingsRepairActions& actions) { actions.endUndo(summary); });
        } catch (const std::exception& error) {
            const QString failure
                = text("damage_restore_failed_format", "Restore failed: %1").arg(errorDescription(error));
            AppLog::write(QStringLiteral("[DamageRestore] ") + failure);
            // What the batches before the failure restored is booked all
            // the same: it is in the library and in the journal.
            if (const auto* cut = dynamic_cast<const MetadataWriteInterrupted*>(&error))
                recordUndoResult(cut->partialReport(), UndoAction, journalOf(services));
            postToMain(self, [failure](SettingsRepairActions& actions) { actions.endUndo(failure); });
        }
    });
}

void SettingsRepairActions::endUndo(const QString& summary)
{
    m_restoreReviewSummary = summary;
    m_undoLastWriteInProgress = false;
    emit undoChanged();
}

void SettingsRepairActions::recordUndoResult(
    const DirtyRepairReport& report, const QString& action, WriteRollbackJournalStore& journal)
{
    QSet<QString> restored;
    for (const QString& pid : report.repairedPIDs)
        restored.insert(pid);
    if (restored.isEmpty())
        return;
    QHash<QString, WriteRollbackJournalEntry> byID;
    for (const WriteRollbackJournalEntry& entry : report.rollbackEntries)
        byID.insert(normalizedID(entry.persistentID), entry);
    const double now = static_cast<double>(platform::clock().now().toMSecsSinceEpoch()) / 1000.0;
    QList<RecentWriteRecord> records;
    for (const QString& pid : report.repairedPIDs) {
        const auto entry = byID.constFind(normalizedID(pid));
        if (entry == byID.constEnd())
            continue;
        RecentWriteRecord record;
        record.persistentID = pid;
        record.title = entry->after.title;
        record.artist = entry->after.artist;
        record.album = entry->after.album;
        record.albumArtist = entry->after.albumArtist;
        record.updatedAt = now;
        records.append(record);
    }
    if (!report.rollbackEntries.isEmpty())
        journal.append(report.rollbackEntries, std::nullopt, action);
    RuntimeIssueStore::removeIssues(restored);
    RecentWriteStore::merge(records, RecentWriteLimit);
    ModeResultCacheStore::shared().invalidate(restored);
    for (const DamageRepairReviewScope scope : RestoredReviewScopes)
        DamageRepairReviewStore::removeRecords(restored, scope, ReviewRetentionDays);
}

} // namespace sorvi
