#include "Settings/SettingsMaintenanceActions.h"

#include "Common/AppLog.h"
#include "Common/AppSupport.h"
#include "Common/Localization.h"
#include "Common/PostToMain.h"
#include "Common/SettingDefaults.h"
#include "DamageRepair/Engine/MetadataWriteEngine.h"
#include "MusicAutomation/AlbumRegroupService.h"
#include "MusicAutomation/MusicOperationLock.h"
#include "MusicAutomation/RegroupActivity.h"
#include "MusicAutomation/RegroupError.h"
#include "MusicAutomation/RegroupStartupRecovery.h"
#include "Settings/SchedulerControls.h"
#include "Stores/WriteRollbackJournalStore.h"
#include "platform/UserDefaults.h"

#include <QThreadPool>
#include <QUuid>

namespace sorvi {
namespace {

namespace K = SettingKey;

QString withDefault(const char* key, const char* fallback)
{
    return localizedStringWithDefault(QString::fromLatin1(key), std::nullopt, QString::fromUtf8(fallback));
}

QString keyText(const char* key) { return localizedString(QString::fromLatin1(key)); }

QString failureText(std::exception_ptr error)
{
    return localizedString(QStringLiteral("dirty_repair_failed_format")).arg(errorDescription(error));
}

} // namespace

void writeResetSettings(platform::UserDefaults& defaults, bool enhancedMode, bool appleDeveloperTokenConfigured)
{
    const QList<std::pair<const char*, QVariant>> values{
        {K::environmentSetupComplete, false},
        {K::enhancedMode, enhancedMode},
        {"appleDeveloperTokenConfigured", appleDeveloperTokenConfigured},
        {"hanFamilyMode", QStringLiteral("wikipedia")},
        {"hanFallbackScriptConversion", true},
        {"experimentalTargetLanguages", true},
        {"experimentalAllLanguages", false},
        {"forceTargetRegionEnabled", false},
        {"forceTargetRegionCode", QStringLiteral("jp")},
        {"fixKorean", true},
        {"fixHanFamily", true},
        {"fixZhHant", false},
        {"fixZhHantTW", false},
        {"fixZhHans", false},
        {"fixThai", false},
        {"fixEnglishUS", false},
        {"fixEnglishGB", false},
        {"fixGermanDE", false},
        {"fixFrenchFR", false},
        {"fixSpanishES", false},
        {"skipLocalUploadedTracks", true},
        {"sortMetadataMode", QStringLiteral("original_language")},
        {"originalLanguageSortMigrationV1", true},
        {"fillMissingSortFields", false},
        // As a first launch stores it: with the key gone, the discovery sync
        // would read New Tracks Only as off and store that.
        {K::incrementalDiscoveryMode, QStringLiteral("persistent_id")},
    };
    platform::UserDefaults::Batch batch(defaults);
    for (const auto& [key, value] : values)
        defaults.set(QString::fromLatin1(key), value);
}

SettingsMaintenanceActions::SettingsMaintenanceActions(platform::UserDefaults& defaults, Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_hooks(std::move(hooks))
{
    m_recoveryPending = AlbumRegroupService::hasPendingRecovery();
    connect(&RegroupActivity::shared(), &RegroupActivity::isRunningChanged, this, [this] {
        refreshRegroupRecoveryPending();
        emit changed();
    });
}

std::optional<QString> SettingsMaintenanceActions::busyReason() const
{
    if (m_hooks.runnerIsRunning && m_hooks.runnerIsRunning())
        return withDefault("maintenance_busy_run", "A run is in progress. Try again when it has finished.");
    if (m_dirtyRepairInProgress || m_dirtyScanInProgress || MetadataWriteActivity::isActive())
        return withDefault("maintenance_busy_repair", "A repair is writing to Music. Try again when it has finished.");
    if (m_compilationNudgeInProgress || m_recoveryInProgress || RegroupActivity::shared().isRunning()
        || quickRegroupInFlight())
        return withDefault("maintenance_busy_regroup", "An album regroup is running. Try again when it has finished.");
    if (m_cacheClearInProgress || m_resetInProgress)
        return withDefault("maintenance_busy_clear", "The local cache is being cleared.");
    return std::nullopt;
}

std::optional<QString> SettingsMaintenanceActions::beginExclusiveWork()
{
    if (auto reason = busyReason())
        return reason;
    // The lock keeps a run, a repair or a regroup from starting while the
    // files go, in this process or another.
    try {
        if (!tryAcquireMusicOperationLock(QString::fromLatin1(MaintenanceLockOwner)))
            return RegroupError::busy().errorDescription();
    } catch (const std::exception& error) {
        return errorDescription(error);
    }
    return std::nullopt;
}

void SettingsMaintenanceActions::runClear(
    bool armRescan, std::function<void(const LocalCacheClearReport&, const QString& extraFailure)> done)
{
    const bool alsoConfig = !armRescan;
    QPointer<SettingsMaintenanceActions> self(this);
    QThreadPool::globalInstance()->start([self, alsoConfig, done = std::move(done)] {
        QString extraFailure;
        if (alsoConfig) {
            const PathRemoval config = removePath(legacyRunnerDirectory() + QStringLiteral("/apple_music_config.json"));
            if (config.outcome == PathRemoval::Outcome::failed)
                extraFailure = QStringLiteral("%1 (%2)").arg(config.path, config.error);
        }
        const LocalCacheClearReport report = clearLocalCacheFiles();
        releaseMusicOperationLock(QString::fromLatin1(MaintenanceLockOwner));
        postToMain(self, [report, extraFailure, done](SettingsMaintenanceActions&) { done(report, extraFailure); });
    });
}

void SettingsMaintenanceActions::clearCache()
{
    if (m_cacheClearInProgress)
        return;
    if (const auto refusal = beginExclusiveWork()) {
        m_cacheClearProblem = *refusal;
        emit changed();
        return;
    }
    m_cacheClearInProgress = true;
    m_cacheClearProblem.clear();
    emit changed();
    runClear(true, [this](const LocalCacheClearReport& report, const QString&) {
        m_cacheClearInProgress = false;
        // Whatever went, the next whole-library run must not trust the rest.
        m_defaults.set(
            QString::fromLatin1(RescanTokenKey), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        AppLog::write(QStringLiteral(
            "[ClearCache] Armed one-time full-library rescan for the next successful full-library run."));
        if (report.succeeded())
            m_cacheCleared = true;
        else
            m_cacheClearProblem = withDefault("cache_clear_failed_format", "These could not be removed:\n%1")
                                      .arg(report.failureLines());
        emit changed();
    });
}

void SettingsMaintenanceActions::resetAllSettings()
{
    if (const auto refusal = beginExclusiveWork()) {
        emit resetFinished(withDefault("reset_refused_format", "Settings were not reset. %1").arg(*refusal));
        return;
    }
    m_resetInProgress = true;
    const bool enhanced = m_defaults.boolValue(QString::fromLatin1(K::enhancedMode));
    const bool credential = m_defaults.boolValue(QStringLiteral("appleDeveloperTokenConfigured"));
    m_defaults.set(QString::fromLatin1(K::environmentSetupComplete), false);
    if (m_hooks.markSetupIncomplete)
        m_hooks.markSetupIncomplete();
    m_defaults.removePersistentDomain();
    writeResetSettings(m_defaults, enhanced, credential);
    resetDirtyTrackState();
    resyncAfterReset();
    emit changed();
    runClear(false, [this](const LocalCacheClearReport& report, const QString& extraFailure) {
        m_resetInProgress = false;
        AppLog::write(QStringLiteral("Settings reset to first run setup"));
        QString message = keyText("reset_complete_message");
        QStringList failures;
        if (!extraFailure.isEmpty())
            failures.append(extraFailure);
        if (!report.succeeded())
            failures.append(report.failureLines());
        if (!failures.isEmpty())
            message += QStringLiteral("\n\n")
                + withDefault("cache_clear_failed_format", "These could not be removed:\n%1")
                      .arg(failures.join(QLatin1Char('\n')));
        emit changed();
        emit resetFinished(message);
    });
}

void SettingsMaintenanceActions::resyncAfterReset()
{
    // The reset turned the schedule off and the menu-bar item and taskbar
    // entry back to their defaults; what acts on them follows at once.
    if (m_hooks.scheduler)
        m_hooks.scheduler->reschedule();
    if (m_hooks.applyLoginItem)
        m_hooks.applyLoginItem(m_defaults.boolValue(QString::fromLatin1(K::scheduleEnabled))
            && m_defaults.boolValue(QString::fromLatin1(K::launchAtLogin)));
    if (m_hooks.applyMenuBarMode)
        m_hooks.applyMenuBarMode(
            m_defaults.stringValue(QString::fromLatin1(K::menuBarMode)).value_or(QStringLiteral("always")));
    if (m_hooks.syncDocklessStatusItem)
        m_hooks.syncDocklessStatusItem();
}

void SettingsMaintenanceActions::resetDirtyTrackState()
{
    m_dirtyScanInProgress = false;
    m_dirtyRepairInProgress = false;
    m_dirtyScanSummary.clear();
    m_dirtyRepairSummary.clear();
    m_dirtyScanCandidates.clear();
    m_quarantineBeforeRepair = false;
}

void SettingsMaintenanceActions::setQuarantineBeforeRepair(bool on)
{
    if (on == m_quarantineBeforeRepair)
        return;
    m_quarantineBeforeRepair = on;
    emit changed();
}

bool SettingsMaintenanceActions::canStartDirtyTrackRepair() const
{
    return !m_dirtyScanCandidates.isEmpty() && !m_dirtyScanInProgress && !m_dirtyRepairInProgress
        && !m_cacheClearInProgress && !m_resetInProgress;
}

QString SettingsMaintenanceActions::dirtyRepairConfirmMessage() const
{
    return localizedPlural(QStringLiteral("dirty_repair_alert_message_format"), m_dirtyScanCandidates.size(),
        {keyText(m_quarantineBeforeRepair ? "label_on" : "label_off")});
}

void SettingsMaintenanceActions::startDirtyScan()
{
    if (m_dirtyScanInProgress || m_dirtyRepairInProgress)
        return;
    m_dirtyScanInProgress = true;
    m_dirtyScanSummary = withDefault("dirty_scan_in_progress", "Looking for album names with stray spaces…");
    emit changed();
    QPointer<SettingsMaintenanceActions> self(this);
    const DirtyTrackRepairServices services = m_hooks.dirtyRepair;
    QThreadPool::globalInstance()->start([self, services] {
        std::optional<QList<DirtyTrackCandidate>> found;
        QString failure;
        try {
            found = DirtyTrackRepair::findCandidates(services);
        } catch (...) {
            failure = withDefault("dirty_scan_failed_format", "Could not read the library: %1")
                          .arg(errorDescription(std::current_exception()));
        }
        postToMain(self, [found, failure](SettingsMaintenanceActions& actions) {
            actions.m_dirtyScanInProgress = false;
            if (found) {
                actions.m_dirtyScanCandidates = *found;
                actions.m_dirtyScanSummary
                    = localizedPlural(QStringLiteral("dirty_scan_summary_format"), found->size());
            } else {
                actions.m_dirtyScanSummary = failure;
            }
            emit actions.changed();
        });
    });
}

void SettingsMaintenanceActions::startDirtyTrackRepair()
{
    if (!canStartDirtyTrackRepair())
        return;
    m_dirtyRepairInProgress = true;
    m_dirtyRepairSummary = keyText("dirty_repair_in_progress");
    emit changed();
    QPointer<SettingsMaintenanceActions> self(this);
    const QList<DirtyTrackCandidate> candidates = m_dirtyScanCandidates;
    const bool quarantine = m_quarantineBeforeRepair;
    const DirtyTrackRepairServices services = m_hooks.dirtyRepair;
    QThreadPool::globalInstance()->start([self, candidates, quarantine, services] {
        const auto progress = [self](qsizetype done, qsizetype total) {
            postToMain(self, [done, total](SettingsMaintenanceActions& actions) {
                actions.m_dirtyRepairSummary
                    = keyText("dirty_repair_in_progress") + QStringLiteral(" (%1/%2)").arg(done).arg(total);
                emit actions.changed();
            });
        };
        QString summary;
        bool succeeded = false;
        try {
            const DirtyRepairReport report = DirtyTrackRepair::repair(candidates, quarantine, progress, services);
            summary = report.summary;
            succeeded = true;
            AppLog::write(summary);
            triggerAlbumRegroup(report.repairedPIDs, QStringLiteral("AutoAfterDirtyRepair"));
        } catch (const MetadataWriteInterrupted& interrupted) {
            // The batches before the failure are written and journalled.
            summary = failureText(interrupted.cause()) + QLatin1Char('\n')
                + withDefault("dirty_repair_partial_format", "Written before it stopped, and can be undone: %1")
                      .arg(interrupted.partialReport().summary);
            AppLog::write(summary);
        } catch (...) {
            summary = failureText(std::current_exception());
            AppLog::write(summary);
        }
        postToMain(self, [summary, succeeded](SettingsMaintenanceActions& actions) {
            actions.m_dirtyRepairSummary = summary;
            actions.m_dirtyRepairInProgress = false;
            // What was found is repaired: offering it again would only
            // repeat the write. A failed repair keeps its list to retry.
            if (succeeded) {
                actions.m_dirtyScanCandidates.clear();
                actions.m_dirtyScanSummary.clear();
            }
            emit actions.changed();
        });
    });
}

void SettingsMaintenanceActions::startRegroup()
{
    if (m_compilationNudgeInProgress)
        return;
    m_compilationNudgeInProgress = true;
    m_compilationNudgeSummary.clear();
    emit changed();
    QPointer<SettingsMaintenanceActions> self(this);
    const RegroupCall call = m_hooks.regroup ? m_hooks.regroup : liveSelectionRegroup();
    QThreadPool::globalInstance()->start([self, call] {
        const QString message = runRegroup(call);
        postToMain(self, [message](SettingsMaintenanceActions& actions) {
            actions.m_compilationNudgeSummary = message;
            actions.m_compilationNudgeInProgress = false;
            actions.refreshRegroupRecoveryPending();
            emit actions.changed();
        });
    });
}

void SettingsMaintenanceActions::refreshRegroupRecoveryPending()
{
    const bool pending = AlbumRegroupService::hasPendingRecovery();
    if (pending == m_recoveryPending)
        return;
    m_recoveryPending = pending;
    emit changed();
}

void SettingsMaintenanceActions::startRegroupRecovery()
{
    if (m_recoveryInProgress)
        return;
    m_recoveryInProgress = true;
    m_recoverySummary.clear();
    emit changed();
    QPointer<SettingsMaintenanceActions> self(this);
    QThreadPool::globalInstance()->start([self] {
        using Outcome = RegroupRecoveryResult::Outcome;
        const RegroupRecoveryResult result = runPendingRegroupRecovery();
        QString summary;
        switch (result.outcome) {
        case Outcome::nothingPending:
        case Outcome::recovered:
            summary = result.message.isEmpty()
                ? withDefault("regroup_recovery_done", "The interrupted regroup was recovered.")
                : result.message;
            break;
        case Outcome::lockBusy:
            summary = localizedString(QStringLiteral("album_regroup_failed_format"))
                          .arg(RegroupError::busy().errorDescription());
            break;
        case Outcome::lockFailed:
        case Outcome::failed:
            summary = result.message;
            break;
        }
        postToMain(self, [summary](SettingsMaintenanceActions& actions) {
            actions.m_recoveryInProgress = false;
            actions.m_recoverySummary = summary;
            actions.refreshRegroupRecoveryPending();
            emit actions.changed();
        });
    });
}

} // namespace sorvi
