#include "DamageRepair/Window/DamageRepairSheet.h"

#include "AIReview/AIReviewSheet.h"
#include "Common/AppEvents.h"
#include "Common/AppLog.h"
#include "Common/Localization.h"
#include "Common/PostToMain.h"
#include "DamageRepair/Engine/TextFolding.h"
#include "DamageRepair/Window/DamageRepairWindowSession.h"
#include "DamageRepair/Window/IdentityHydration.h"
#include "DamageRepair/Window/LiveDamageRepairOperations.h"
#include "Services/ExperienceUploader.h"
#include "Stores/DamageRepairReviewStore.h"
#include "Stores/ModeResultCacheStore.h"
#include "Stores/RuntimeIssueStore.h"
#include "Stores/WriteRollbackJournalStore.h"
#include "platform/UserDefaults.h"

#include <QJsonObject>
#include <QPointer>
#include <QThreadPool>

namespace sorvi {

DamageRepairSheetServices liveDamageRepairSheetServices()
{
    DamageRepairSheetServices services;
    services.runInBackground
        = [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); };
    services.readLibrarySnapshot = [] { return ScriptLocator::countLibraryTracks(true); };
    services.pruneDeletedTracks = [](const LibraryTrackCount& snapshot, const QSet<QString>& candidateIDs) {
        return RuntimeIssueStore::pruneDeletedTracks(snapshot.count, snapshot.persistentIDs, candidateIDs);
    };
    services.recentIssuesByPID = [](int days) { return RuntimeIssueStore::load(days); };
    services.storePending = [](const QList<DamageRepairCandidate>& candidates, DamageRepairReviewScope scope,
                                int days) { DamageRepairReviewStore::storePending(candidates, scope, days); };
    services.removeIgnored = [](const QList<DamageRepairCandidate>& candidates, DamageRepairReviewScope scope) {
        return DamageRepairReviewStore::filterIgnored(candidates, scope);
    };
    services.latestJournalEntries = [] { return WriteRollbackJournalStore::shared().latestEntriesByTrack(); };
    services.lastWriteEntries = [] { return WriteRollbackJournalStore::shared().lastWriteEntries(); };
    services.beginExperienceRun = [](bool enabled) { return ExperienceUploader::shared().beginRun(enabled); };
    services.defaults = &platform::UserDefaults::standard();
    services.operations = &LiveDamageRepairOperations::shared();

    // Ignore decisions and the AI review hand-off.
    services.recordIgnoreDecisions = &DamageRepairReviewStore::recordIgnoreDecisions;
    services.sharedAIReviewSessionPIDs = &AIReviewSheet::sharedSessionPIDs;
    services.invalidateModeResults
        = [](const QSet<QString>& persistentIDs) { ModeResultCacheStore::shared().invalidate(persistentIDs); };
    services.removeRuntimeIssues = &RuntimeIssueStore::removeIssues;
    services.removeReviewRecords = &DamageRepairReviewStore::removeRecords;

    // Lookups.
    services.hydrateLookupInputs
        = [](const QList<DamageRepairCandidate>& candidates) { return hydrateIdentityMetadata(candidates); };
    services.resolveLookupBatch
        = [](const ToolResolveRequest& request, const std::shared_ptr<ToolResolveCancellation>& cancellation) {
              ToolResolveEnvironment environment = ToolResolveEnvironment::live();
              environment.cancellation = cancellation;
              return ToolResolveClient::resolveDamageLookupBatch(request, environment);
          };
    return services;
}

DamageRepairSheet::DamageRepairSheet(DamageRepairWindowSession& session, DamageRepairSheetServices services,
    const QLocale& collationLocale, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_services(std::move(services))
    , m_collationLocale(collationLocale)
    , m_builder(collationLocale)
{
    if (!m_services.runInBackground)
        m_services.runInBackground
            = [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); };
    connect(&m_session, &DamageRepairWindowSession::candidatesChanged, this, [this] { buildPresentationCache(); });
    connect(&m_session, &DamageRepairWindowSession::loadingChanged, this, [this] { handleLoadingChange(); });
    connect(&AppEvents::instance(), &AppEvents::reviewDecisionsChanged, this, [this] { dropIgnoredCandidates(); });
}

DamageRepairSheet::~DamageRepairSheet() = default;

const QList<DamageRepairCandidate>& DamageRepairSheet::candidates() const { return m_session.candidates(); }

void DamageRepairSheet::setCandidates(const QList<DamageRepairCandidate>& candidates)
{
    m_session.setCandidates(candidates);
}

DamageRepairMode DamageRepairSheet::mode() const { return m_session.mode(); }

DamageRepairReviewScope DamageRepairSheet::persistenceScope() const { return m_session.persistenceScope(); }

bool DamageRepairSheet::setting(const QString& key, bool fallback) const
{
    if (!m_services.defaults || !m_services.defaults->object(key).isValid())
        return fallback;
    return m_services.defaults->boolValue(key);
}

QString DamageRepairSheet::settingText(const QString& key, const QString& fallback) const
{
    if (!m_services.defaults)
        return fallback;
    return m_services.defaults->stringValue(key).value_or(fallback);
}

// MARK: Presentation

void DamageRepairSheet::buildPresentationCache()
{
    m_rebuildPending = true;
    if (m_rebuildQueued)
        return;
    m_rebuildQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_rebuildQueued = false;
            if (m_rebuildPending)
                rebuildInTurn();
        },
        Qt::QueuedConnection);
}

void DamageRepairSheet::rebuildInTurn()
{
    // A build under way takes the request up when it ends.
    if (m_buildingInBackground)
        return;
    if (candidates().size() < BackgroundBuildThreshold) {
        rebuild();
        return;
    }
    m_rebuildPending = false;
    QSet<QString> changed;
    if (m_builder.patch(m_cache, candidates(), m_activeFilter, mode(), statusOrder(), &changed)) {
        reconcileSelection(changed);
        emit presentationChanged(changed, true);
        return;
    }
    // A long list is sorted and grouped off the GUI thread, by a builder of
    // its own, and arrives whole; the list shows its preparing state until
    // the first one does.
    m_buildingInBackground = true;
    inBackground(
        [candidates = candidates(), filter = m_activeFilter, mode = mode(), order = statusOrder(),
            locale = m_collationLocale] { return PresentationBuilder(locale).build(candidates, filter, mode, order); },
        [](DamageRepairSheet& sheet, PresentationCache cache) {
            sheet.m_buildingInBackground = false;
            sheet.m_cache = std::move(cache);
            sheet.reconcileSelection();
            emit sheet.presentationChanged({}, false);
            // Changes made meanwhile are built next.
            if (sheet.m_rebuildPending)
                sheet.buildPresentationCache();
        });
}

const PresentationCache& DamageRepairSheet::presentation()
{
    if (m_rebuildPending || !m_cache.isBuilt)
        rebuild();
    return m_cache;
}

void DamageRepairSheet::rebuild()
{
    m_rebuildPending = false;
    QSet<QString> changed;
    const bool patched = m_builder.patch(m_cache, candidates(), m_activeFilter, mode(), statusOrder(), &changed);
    if (patched) {
        reconcileSelection(changed);
    } else {
        m_cache = m_builder.build(candidates(), m_activeFilter, mode(), statusOrder());
        reconcileSelection();
    }
    emit presentationChanged(changed, patched);
}

void DamageRepairSheet::refreshPresentation()
{
    buildPresentationCache();
    busyReport();
}

void DamageRepairSheet::setActiveFilter(CandidateFilter filter)
{
    if (filter == m_activeFilter)
        return;
    m_activeFilter = filter;
    emit filterChanged();
    buildPresentationCache();
}

void DamageRepairSheet::setLookupInProgress(bool running)
{
    if (running == m_lookupInProgress)
        return;
    m_lookupInProgress = running;
    emit lookupStateChanged();
    refreshPresentation();
}

void DamageRepairSheet::setScopedLookupInProgressCount(int count)
{
    if (count == m_scopedLookups)
        return;
    m_scopedLookups = count;
    emit lookupStateChanged();
    refreshPresentation();
}

// MARK: Selection

void DamageRepairSheet::writeSelection(QSet<QString> selected, QSet<QString> corrections, QSet<QString> restores)
{
    const bool changed
        = selected != m_selectedIDs || corrections != m_selectedCorrectionIDs || restores != m_selectedRestoreIDs;
    m_selectedIDs = std::move(selected);
    m_selectedCorrectionIDs = std::move(corrections);
    m_selectedRestoreIDs = std::move(restores);
    if (changed)
        emit selectionChanged();
}

void DamageRepairSheet::reconcileSelection()
{
    QSet<QString> selected;
    QSet<QString> corrections;
    QSet<QString> restores;
    for (const QString& id : std::as_const(m_selectedIDs)) {
        if (!m_cache.isSelectableID(id))
            continue;
        selected.insert(id);
        const DamageRepairCandidate* candidate = m_cache.candidate(id);
        if (!candidate)
            continue;
        if (isFoundWithCorrection(*candidate))
            corrections.insert(id);
        if (candidate->rollbackOriginalCapturedAt)
            restores.insert(id);
    }
    writeSelection(std::move(selected), std::move(corrections), std::move(restores));
    closeStaleConfirmation();
}

void DamageRepairSheet::reconcileSelection(const QSet<QString>& changedIDs)
{
    // Only the changed tracks can have changed their standing.
    bool changed = false;
    for (const QString& id : changedIDs) {
        if (!m_selectedIDs.contains(id))
            continue;
        const DamageRepairCandidate* candidate = m_cache.isSelectableID(id) ? m_cache.candidate(id) : nullptr;
        if (!candidate)
            changed |= m_selectedIDs.remove(id);
        const auto place = [&](QSet<QString>& set, bool member) {
            if (member && !set.contains(id)) {
                set.insert(id);
                changed = true;
            } else if (!member) {
                changed |= set.remove(id);
            }
        };
        place(m_selectedCorrectionIDs, candidate && isFoundWithCorrection(*candidate));
        place(m_selectedRestoreIDs, candidate && candidate->rollbackOriginalCapturedAt.has_value());
    }
    if (changed)
        emit selectionChanged();
    closeStaleConfirmation();
}

void DamageRepairSheet::closeStaleConfirmation()
{
    if (!m_activeConfirmation)
        return;
    const auto kind = m_activeConfirmation->kind;
    if ((m_selectedCorrectionIDs.isEmpty()
            && (kind == ConfirmationState::Kind::apply || kind == ConfirmationState::Kind::partialAlbum))
        || (m_selectedRestoreIDs.isEmpty() && kind == ConfirmationState::Kind::restore))
        setActiveConfirmation(std::nullopt);
}

void DamageRepairSheet::setTrackSelection(bool select, const QStringList& ids)
{
    setSelection(select, QSet<QString>(ids.cbegin(), ids.cend()));
}

void DamageRepairSheet::setSelection(bool select, const QSet<QString>& ids)
{
    const PresentationCache& cache = presentation();
    QSet<QString> selected = m_selectedIDs;
    QSet<QString> corrections = m_selectedCorrectionIDs;
    QSet<QString> restores = m_selectedRestoreIDs;
    bool changed = false;
    for (const QString& id : ids) {
        if (!cache.isSelectableID(id))
            continue;
        if (select) {
            if (selected.contains(id))
                continue;
            selected.insert(id);
            if (const DamageRepairCandidate* candidate = cache.candidate(id)) {
                if (isFoundWithCorrection(*candidate))
                    corrections.insert(id);
                if (candidate->rollbackOriginalCapturedAt)
                    restores.insert(id);
            }
        } else {
            if (!selected.remove(id))
                continue;
            corrections.remove(id);
            restores.remove(id);
        }
        changed = true;
    }
    if (!changed)
        return;
    writeSelection(std::move(selected), std::move(corrections), std::move(restores));
    setActiveConfirmation(std::nullopt);
}

void DamageRepairSheet::deselect(const QSet<QString>& ids)
{
    if (ids.isEmpty())
        return;
    writeSelection(m_selectedIDs - ids, m_selectedCorrectionIDs - ids, m_selectedRestoreIDs - ids);
    setActiveConfirmation(std::nullopt);
}

QList<DamageRepairCandidate> DamageRepairSheet::selectedCorrectionCandidates() const
{
    QList<DamageRepairCandidate> result;
    for (const DamageRepairCandidate& candidate : candidates()) {
        if (m_selectedIDs.contains(candidate.persistentID) && isFoundWithCorrection(candidate))
            result.append(candidate);
    }
    return result;
}

bool DamageRepairSheet::canApplySelection()
{
    if (m_selectedCorrectionIDs.isEmpty())
        return false;
    const PresentationCache& cache = presentation();
    for (const QString& id : std::as_const(m_selectedCorrectionIDs)) {
        const DamageRepairCandidate* candidate = cache.candidate(id);
        if (!candidate || !isFoundWithCorrection(*candidate))
            return false;
    }
    return true;
}

QString DamageRepairSheet::visibleSelectionButtonTitle(bool clear, int count)
{
    const QString format = clear
        ? localizedOr(QStringLiteral("damage_clear_visible_selection_format"), QStringLiteral("Clear Visible (%1)"))
        : localizedOr(QStringLiteral("damage_select_visible_format"), QStringLiteral("Select Visible (%1)"));
    return formatPlaceholders(format, {QString::number(count)});
}

QStringList DamageRepairSheet::settingsTargetCodes() const
{
    static const QStringList known = {QStringLiteral("jp"), QStringLiteral("kr"), QStringLiteral("zh-hans"),
        QStringLiteral("zh-hant"), QStringLiteral("zh-hant-tw"), QStringLiteral("th"), QStringLiteral("us"),
        QStringLiteral("gb"), QStringLiteral("de"), QStringLiteral("fr"), QStringLiteral("es")};
    if (setting(QStringLiteral("forceTargetRegionEnabled"), false)) {
        const QString forced
            = settingText(QStringLiteral("forceTargetRegionCode"), QStringLiteral("jp")).trimmed().toLower();
        return {known.contains(forced) ? forced : QStringLiteral("jp")};
    }
    QStringList codes;
    const auto add = [&](bool on, const QStringList& more) {
        if (!on)
            return;
        for (const QString& code : more) {
            if (!codes.contains(code))
                codes.append(code);
        }
    };
    add(setting(QStringLiteral("fixJapanese"), true), {QStringLiteral("jp")});
    add(setting(QStringLiteral("fixKorean"), true), {QStringLiteral("kr")});
    add(setting(QStringLiteral("fixHanFamily"), true) || setting(QStringLiteral("fixZhHant"), false)
            || setting(QStringLiteral("fixZhHantTW"), false) || setting(QStringLiteral("fixZhHans"), false),
        {QStringLiteral("zh-hant"), QStringLiteral("zh-hant-tw"), QStringLiteral("zh-hans")});
    add(setting(QStringLiteral("fixThai"), false), {QStringLiteral("th")});
    add(setting(QStringLiteral("fixEnglishUS"), false), {QStringLiteral("us")});
    add(setting(QStringLiteral("fixEnglishGB"), false), {QStringLiteral("gb")});
    add(setting(QStringLiteral("fixGermanDE"), false), {QStringLiteral("de")});
    add(setting(QStringLiteral("fixFrenchFR"), false), {QStringLiteral("fr")});
    add(setting(QStringLiteral("fixSpanishES"), false), {QStringLiteral("es")});
    if (codes.isEmpty())
        codes.append(QStringLiteral("jp"));
    return codes;
}

QList<LookupRegion> DamageRepairSheet::regionPickerOptions() const
{
    const QStringList codes = settingsTargetCodes();
    QList<LookupRegion> options{LookupRegion::followSettings};
    for (LookupRegion region : concreteRegions()) {
        if (codes.contains(regionCode(region).value_or(QString())))
            options.append(region);
    }
    if (m_lookupRegion != LookupRegion::followSettings && !options.contains(m_lookupRegion))
        options.append(m_lookupRegion);
    return options;
}

// MARK: Regions

void DamageRepairSheet::setLookupRegion(LookupRegion region)
{
    if (region == m_lookupRegion)
        return;
    m_lookupRegion = region;
    emit regionsChanged();
}

void DamageRepairSheet::setActiveRegionPicker(const std::optional<RegionPickerTarget>& target)
{
    if (target == m_activeRegionPicker)
        return;
    m_activeRegionPicker = target;
    emit regionsChanged();
}

bool DamageRepairSheet::isRegionPickerPresented(const RegionPickerTarget& target) const
{
    return m_activeRegionPicker == target;
}

void DamageRepairSheet::dismissRegionPicker(const RegionPickerTarget& target)
{
    if (m_activeRegionPicker == target)
        setActiveRegionPicker(std::nullopt);
}

void DamageRepairSheet::chooseRegion(LookupRegion region, const std::function<void(LookupRegion)>& choice)
{
    setActiveRegionPicker(std::nullopt);
    if (choice)
        choice(region);
}

void DamageRepairSheet::applyInitialLookupConfig()
{
    const InitialLookupRegions& initial = m_session.initialLookupRegions();
    if (initial.rows)
        m_rowRegions = *initial.rows;
    if (initial.albums)
        m_albumRegions = *initial.albums;
    emit regionsChanged();
}

// MARK: Runs

void DamageRepairSheet::setRepairInProgress(bool running)
{
    if (running == m_repairInProgress)
        return;
    m_repairInProgress = running;
    emit repairStateChanged();
    handleRepairStateChange();
}

void DamageRepairSheet::setRepairSummary(const std::optional<QString>& summary)
{
    if (summary == m_repairSummary)
        return;
    m_repairSummary = summary;
    emit repairStateChanged();
}

void DamageRepairSheet::showCountedProgress(const QString& label, int done, int total)
{
    if (m_repairInProgress)
        setRepairSummary(QStringLiteral("%1 (%2/%3)").arg(label).arg(done).arg(total));
}

void DamageRepairSheet::endRepair(const std::optional<QString>& summary)
{
    setRepairSummary(summary);
    setRepairInProgress(false);
}

void DamageRepairSheet::busyReport() { m_session.setPreventsClose(m_repairInProgress); }

void DamageRepairSheet::handleRepairStateChange()
{
    busyReport();
    if (!m_repairInProgress)
        resetOriginalSnapshots();
}

void DamageRepairSheet::handleLoadingChange()
{
    if (!m_session.isLoading())
        resetOriginalSnapshots();
}

// MARK: Life cycle

void DamageRepairSheet::handleAppear()
{
    m_appeared = true;
    startLibraryCleanup();
    busyReport();
    if (m_didApplyInitialLookupConfig)
        return;
    m_didApplyInitialLookupConfig = true;
    buildPresentationCache();
    applyInitialLookupConfig();
}

void DamageRepairSheet::handleDisappear()
{
    if (m_appeared)
        persistPendingCandidates();
}

void DamageRepairSheet::close()
{
    handleDisappear();
    m_appeared = false;
    m_closed = true;
    abandonLookups();
}

void DamageRepairSheet::startLibraryCleanup()
{
    if (m_closed || persistenceScope() != DamageRepairReviewScope::repairWorkflow || m_libraryCleanupInProgress
        || m_repairInProgress || !m_services.readLibrarySnapshot)
        return;
    m_libraryCleanupInProgress = true;
    emit cleanupChanged();
    const quint64 token = ++m_cleanupToken;
    inBackground(
        [read = m_services.readLibrarySnapshot]() -> std::optional<LibraryTrackCount> {
            try {
                return read();
            } catch (const std::exception& error) {
                AppLog::write(
                    QStringLiteral("[DamageRepair] Library cleanup deferred: ") + QString::fromUtf8(error.what()));
                return std::nullopt;
            }
        },
        [token](DamageRepairSheet& sheet, std::optional<LibraryTrackCount> snapshot) {
            if (snapshot)
                sheet.finishLibraryCleanup(token, *snapshot);
            else
                sheet.endLibraryCleanup(token);
        });
}

void DamageRepairSheet::endLibraryCleanup(quint64 token)
{
    if (token != m_cleanupToken || !m_libraryCleanupInProgress)
        return;
    m_libraryCleanupInProgress = false;
    emit cleanupChanged();
}

void DamageRepairSheet::finishLibraryCleanup(quint64 token, const LibraryTrackCount& snapshot)
{
    if (token != m_cleanupToken)
        return;
    if (m_repairInProgress) {
        endLibraryCleanup(token);
        return;
    }
    // A library that answers with no tracks is far more often one the Music
    // app has not loaded than one the user emptied: pruning would drop every
    // candidate and its stored review.
    if (snapshot.count <= 0 || snapshot.persistentIDs.isEmpty()) {
        AppLog::write(QStringLiteral("[DamageRepair] Library cleanup skipped: the library snapshot listed no tracks."));
        endLibraryCleanup(token);
        return;
    }
    QSet<QString> candidateIDs;
    for (const DamageRepairCandidate& candidate : candidates())
        candidateIDs.insert(candidate.persistentID);
    struct Outcome
    {
        QSet<QString> removed;
        int unmatched = 0;
    };
    inBackground(
        [prune = m_services.pruneDeletedTracks, recent = m_services.recentIssuesByPID, snapshot, candidateIDs] {
            Outcome outcome;
            if (prune)
                outcome.removed = prune(snapshot, candidateIDs);
            if (recent) {
                const auto issues = recent(ReviewRetentionDays);
                for (const RuntimeIssueRecord& record : issues) {
                    if (record.category.trimmed().toLower() == u"not_found"
                        && record.reason.trimmed().toLower() == u"no target metadata matched."
                        && (!record.correction || record.correction->isEmpty()))
                        ++outcome.unmatched;
                }
            }
            return outcome;
        },
        [token](DamageRepairSheet& sheet, Outcome outcome) {
            sheet.applyLibraryCleanup(token, outcome.removed, outcome.unmatched);
        });
}

void DamageRepairSheet::applyLibraryCleanup(quint64 token, const QSet<QString>& removed, int unmatched)
{
    if (token != m_cleanupToken)
        return;
    endLibraryCleanup(token);
    // A repair that started while the prune ran works on the list as it
    // was: its tracks stay until the next cleanup.
    if (m_repairInProgress)
        return;
    m_unmatchedCatalogDiagnostics = unmatched;
    emit cleanupChanged();
    // Tracks deleted meanwhile by a repair's own list update stay gone; the
    // rest of the list keeps its order.
    deselect(removed);
    removeCandidates(removed);
}

void DamageRepairSheet::persistPendingCandidates()
{
    if (!m_services.storePending)
        return;
    m_services.runInBackground([store = m_services.storePending, list = candidates(), scope = persistenceScope()] {
        store(list, scope, ReviewRetentionDays);
    });
}

void DamageRepairSheet::dropIgnoredCandidates()
{
    if (m_closed || !m_services.removeIgnored)
        return;
    const quint64 token = ++m_ignoreToken;
    inBackground(
        [remove = m_services.removeIgnored, list = candidates(), scope = persistenceScope()] {
            const QList<DamageRepairCandidate> kept = remove(list, scope);
            QSet<QString> keptIDs;
            for (const DamageRepairCandidate& candidate : kept)
                keptIDs.insert(candidate.persistentID);
            QSet<QString> removed;
            for (const DamageRepairCandidate& candidate : list) {
                if (!keptIDs.contains(candidate.persistentID))
                    removed.insert(candidate.persistentID);
            }
            return removed;
        },
        [token](DamageRepairSheet& sheet, QSet<QString> removed) {
            if (token != sheet.m_ignoreToken)
                return;
            sheet.deselect(removed);
            // Applied to the list as it is now: rows added meanwhile stay.
            sheet.removeCandidates(removed);
        });
}

// MARK: Original snapshots

void DamageRepairSheet::setExpandedMetadataIDs(const QSet<QString>& ids)
{
    if (ids == m_expandedMetadataIDs)
        return;
    m_expandedMetadataIDs = ids;
    emit snapshotsChanged();
    if (!m_expandedMetadataIDs.isEmpty())
        loadOriginalSnapshots();
}

void DamageRepairSheet::loadOriginalSnapshots()
{
    if (m_closed || m_originalSnapshotsLoaded || m_originalSnapshotsLoading || !m_services.latestJournalEntries)
        return;
    m_originalSnapshotsLoading = true;
    const QUuid token = QUuid::createUuid();
    m_originalSnapshotLoadID = token;
    QHash<QString, QString> sources;
    for (const DamageRepairCandidate& candidate : candidates())
        sources.insert(candidate.persistentID, candidate.rollbackSourcePersistentID.value_or(candidate.persistentID));
    emit snapshotsChanged();
    inBackground(
        [latest = m_services.latestJournalEntries, sources] { return originalSnapshotsByCandidate(sources, latest()); },
        [token](DamageRepairSheet& sheet, QHash<QString, RollbackMetadataSnapshot> snapshots) {
            if (sheet.m_originalSnapshotLoadID != token)
                return;
            sheet.m_originalSnapshots = std::move(snapshots);
            sheet.m_originalSnapshotsLoaded = true;
            sheet.m_originalSnapshotsLoading = false;
            emit sheet.snapshotsChanged();
        });
}

void DamageRepairSheet::resetOriginalSnapshots()
{
    m_originalSnapshotLoadID = QUuid::createUuid();
    m_originalSnapshots.clear();
    m_originalSnapshotsLoaded = false;
    m_originalSnapshotsLoading = false;
    emit snapshotsChanged();
    if (!m_expandedMetadataIDs.isEmpty())
        loadOriginalSnapshots();
}

} // namespace sorvi
