#include "Settings/SettingsRepairActions.h"

#include "Common/AppLog.h"
#include "Common/Localization.h"
#include "Common/PostToMain.h"
#include "DamageRepair/Engine/CurrentTrackRecords.h"
#include "DamageRepair/Engine/HistoryCandidates.h"
#include "DamageRepair/Engine/RestoreAlbumPreview.h"
#include "DamageRepair/Window/DamageRepairWindowCoordinator.h"
#include "DamageRepair/Window/RepairRunBooks.h"
#include "MusicAutomation/RegroupError.h"
#include "Stores/DamageRepairReviewStore.h"
#include "Stores/WriteRollbackJournalStore.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QPointer>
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
const QList<DamageRepairCandidate>& SettingsRepairActions::damageScanCandidates() const
{
    return m_damageScanCandidates;
}

DamageRepairWindowCoordinator& SettingsRepairActions::coordinator() const
{
    return m_services.coordinator ? *m_services.coordinator : DamageRepairWindowCoordinator::shared();
}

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
        m_damageScanCandidates = m_scan.candidates();
        m_damageScanError.reset();
        m_damageScanSummary = m_scan.summary();
    } else {
        m_damageScanSummary = text("damage_scan_failed_format", "Damage scan failed: %1").arg(m_scan.failure());
        m_damageScanError = m_damageScanSummary;
        AppLog::write(QStringLiteral("[DamageRepair] ") + m_damageScanSummary);
    }
    emit damageScanChanged();
    if (!m_autoOpenRepairWindowAfterScan) {
        // An open window shows the newest result even when this scan did not
        // ask for it; its completion would otherwise write the stale list back.
        if (DamageRepairWindowController* open = coordinator().controller(QLatin1String(RepairWindowKey))) {
            open->session().setCandidates(m_damageScanCandidates);
            open->session().setScanError(m_damageScanError);
        }
        return;
    }
    m_autoOpenRepairWindowAfterScan = false;
    m_defaults.set(QLatin1String(PendingAutoOpenKey), false);
    m_closeSettingsAfterRepairWindowDismiss = m_scanCloseSettingsAfterDismiss;
    emit repairWindowRequested(m_closeSettingsAfterRepairWindowDismiss);
    // Opened or not, the window takes this result: an open one is refreshed.
    openRepairWindow();
}

bool SettingsRepairActions::openRepairWindow()
{
    return openWindow(RepairWindowKey, m_damageScanCandidates, m_damageScanError,
        &SettingsRepairActions::endRepairWindow, m_showRepairWindow);
}

bool SettingsRepairActions::openRestoreWindow()
{
    return openWindow(RestoreWindowKey, m_restoreReviewCandidates, std::nullopt,
        &SettingsRepairActions::endRestoreWindow, m_showRestoreReviewWindow);
}

bool SettingsRepairActions::openWindow(const char* key, const QList<DamageRepairCandidate>& candidates,
    const std::optional<QString>& scanError, WindowEnd end, bool& shown)
{
    auto request = DamageRepairWindowSession::requestForKey(QLatin1String(key));
    request->candidates = candidates;
    request->scanError = scanError;
    const QPointer<SettingsRepairActions> self(this);
    request->completion = [self, end](const QList<DamageRepairCandidate>& final) {
        if (self)
            (self->*end)(final);
    };
    const bool opened = coordinator().open(std::move(*request));
    if (opened != shown) {
        shown = opened;
        emit windowsChanged();
    }
    return opened;
}

void SettingsRepairActions::endRepairWindow(const QList<DamageRepairCandidate>& finalCandidates)
{
    m_damageScanCandidates = finalCandidates;
    m_showRepairWindow = false;
    if (m_closeSettingsAfterRepairWindowDismiss) {
        m_closeSettingsAfterRepairWindowDismiss = false;
        QMetaObject::invokeMethod(
            this, [this] { emit settingsWindowCloseRequested(); }, Qt::QueuedConnection);
    }
    emit windowsChanged();
}

void SettingsRepairActions::endRestoreWindow(const QList<DamageRepairCandidate>& finalCandidates)
{
    m_restoreReviewCandidates = finalCandidates;
    m_showRestoreReviewWindow = false;
    emit windowsChanged();
}

void SettingsRepairActions::setRestoreReviewCandidates(QList<DamageRepairCandidate> candidates)
{
    m_restoreReviewCandidates = std::move(candidates);
}

void SettingsRepairActions::reviewLastWriteRestore()
{
    if (m_restoreReviewInProgress)
        return;
    m_restoreReviewInProgress = true;
    m_restoreReviewSummary = text("damage_restore_loading", "Loading original metadata snapshots…");
    emit undoChanged();
    const QPointer<SettingsRepairActions> self(this);
    auto load = m_services.loadRestoreCandidates;
    if (!load) {
        WriteRollbackJournalStore* journal = &journalOf(m_services.write);
        load = [journal] {
            const QList<WriteRollbackJournalEntry> entries = journal->lastWriteEntries();
            JournalEntriesByID byID;
            QStringList ids;
            for (const WriteRollbackJournalEntry& entry : entries) {
                byID.insert(entry.persistentID, entry);
                ids.append(entry.persistentID);
            }
            if (ids.isEmpty())
                return QList<DamageRepairCandidate>{};
            return buildHistoryCandidates(fetchCurrentTrackRecords(ids, {}), byID, {}, false);
        };
    }
    QThreadPool::globalInstance()->start([self, load] {
        std::optional<QList<DamageRepairCandidate>> found;
        QString failure;
        try {
            found = load();
        } catch (const std::exception& error) {
            failure = text("damage_restore_failed_format", "Restore failed: %1").arg(errorDescription(error));
            AppLog::write(QStringLiteral("[DamageRestore] ") + failure);
        }
        postToMain(self, [found = std::move(found), failure](SettingsRepairActions& actions) {
            actions.m_restoreReviewInProgress = false;
            if (!found) {
                actions.m_restoreReviewSummary = failure;
            } else if (found->isEmpty()) {
                actions.m_restoreReviewSummary = text("damage_restore_no_candidates_message",
                    "No original metadata snapshots are currently available to restore.");
            } else {
                actions.m_restoreReviewSummary.clear();
                actions.m_restoreReviewCandidates = *found;
            }
            emit actions.undoChanged();
            if (found && !found->isEmpty())
                actions.openRestoreWindow();
        });
    });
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
    // Entries read for the confirmation bring it up.
    if (std::exchange(m_undoConfirmRequested, false))
        m_showUndoLastWriteConfirm = true;
    emit pendingUndoEntriesChanged();
}

QString SettingsRepairActions::confirmUndoLastWrite() const
{
    if (m_pendingUndoEntries.isEmpty())
        return text("damage_restore_undo_last_missing", "No recent Sorvi write is available to undo.");
    const QString message
        = localizedPlural(QStringLiteral("damage_restore_undo_last_alert_message_format"), m_pendingUndoEntries.size());
    const QString preview = undoConfirmationAlbumPreview(m_pendingUndoEntries);
    return preview.isEmpty() ? message : message + QStringLiteral("\n\n") + preview;
}

void SettingsRepairActions::requestUndoLastWrite()
{
    m_undoConfirmRequested = true;
    refreshPendingUndoEntries();
}

QString SettingsRepairActions::undoLastWriteAlertTitle() const
{
    return text("damage_restore_undo_last_alert_title", "Undo Last Write?");
}

QString SettingsRepairActions::undoLastWriteButtonTitle() const
{
    return localizedPlural(QStringLiteral("damage_restore_undo_last_alert_button_format"), m_pendingUndoEntries.size());
}

bool SettingsRepairActions::canConfirmUndoLastWrite() const
{
    return !m_pendingUndoEntries.isEmpty() && !m_undoLastWriteInProgress && !m_restoreReviewInProgress;
}

void SettingsRepairActions::cancelUndoLastWrite()
{
    m_pendingUndoEntries.clear();
    m_showUndoLastWriteConfirm = false;
    emit pendingUndoEntriesChanged();
}

void SettingsRepairActions::confirmUndoLastWriteAccepted()
{
    if (!canConfirmUndoLastWrite())
        return;
    QList<WriteRollbackJournalEntry> entries = std::exchange(m_pendingUndoEntries, {});
    m_showUndoLastWriteConfirm = false;
    emit pendingUndoEntriesChanged();
    startUndoLastWrite(std::move(entries));
}

void SettingsRepairActions::startUndoLastWrite(std::optional<QList<WriteRollbackJournalEntry>> entries)
{
    if (m_undoLastWriteInProgress)
        return;
    m_undoLastWriteInProgress = true;
    m_restoreReviewSummary = text("damage_restore_undo_last_in_progress", "Undoing last write…");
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
    RepairRunBooks::restore(report, action, RestoredReviewScopes, journal);
}

} // namespace sorvi
