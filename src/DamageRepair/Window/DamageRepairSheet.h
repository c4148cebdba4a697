#pragma once

#include "Common/PostToMain.h"
#include "Common/ScriptLocator.h"
#include "DamageRepair/Engine/DirtyRepairReport.h"
#include "DamageRepair/Engine/ToolResolveClient.h"
#include "DamageRepair/Model/DamageTrackRecord.h"
#include "DamageRepair/Window/DamageRepairOperations.h"
#include "DamageRepair/Window/DamageRepairPresentation.h"
#include "DamageRepair/Window/DamageRepairRowContent.h"
#include "DamageRepair/Window/LookupLifeline.h"
#include "DamageRepair/Window/LookupResultMapping.h"
#include "Stores/DamageRepairReviewRecord.h"
#include "Stores/RuntimeIssueRecord.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <functional>
#include <optional>

namespace sorvi {

namespace platform {
class UserDefaults;
}

class DamageRepairWindowSession;

// What the sheet reaches outside itself. Each call that blocks (library
// read, store or journal access) runs through runInBackground, never on the
// main thread.
struct DamageRepairSheetServices
{
    std::function<void(std::function<void()>)> runInBackground;
    // The complete library persistent-ID snapshot; throws when unreadable.
    std::function<LibraryTrackCount()> readLibrarySnapshot;
    // Removes the issues and reviews of tracks missing from the snapshot;
    // answers the removed IDs.
    std::function<QSet<QString>(const LibraryTrackCount&, const QSet<QString>& candidateIDs)> pruneDeletedTracks;
    std::function<QHash<QString, RuntimeIssueRecord>(int days)> recentIssuesByPID;
    std::function<void(const QList<DamageRepairCandidate>&, DamageRepairReviewScope, int days)> storePending;
    std::function<QList<DamageRepairCandidate>(const QList<DamageRepairCandidate>&, DamageRepairReviewScope)>
        removeIgnored;
    std::function<QHash<QString, WriteRollbackJournalEntry>()> latestJournalEntries;
    // The entries Undo Last Write reverts, newest first.
    std::function<QList<WriteRollbackJournalEntry>()> lastWriteEntries;
    std::function<std::optional<QUuid>(bool enabled)> beginExperienceRun;
    platform::UserDefaults* defaults = nullptr;
    // None: a confirmed operation ends at once, saying it cannot run.
    DamageRepairOperations* operations = nullptr;

    // Ignore decisions and the AI review hand-off.
    // Throws when the decisions cannot be saved; answers the name earlier
    // decisions that could not be read were kept aside as, once.
    std::function<std::optional<QString>(const QList<DamageRepairCandidate>&, DamageRepairReviewScope)>
        recordIgnoreDecisions;
    // The tracks a stored, enabled AI review session shares.
    std::function<QStringList()> sharedAIReviewSessionPIDs;
    std::function<void(const QSet<QString>&)> invalidateModeResults;
    std::function<void(const QSet<QString>&)> removeRuntimeIssues;
    std::function<void(const QSet<QString>&, DamageRepairReviewScope, int days)> removeReviewRecords;

    // Lookups.
    // The lookup inputs of candidates, re-read from the Music app (blocks).
    // None: the candidates' own values.
    std::function<QList<ToolResolveTrackInput>(const QList<DamageRepairCandidate>&)> hydrateLookupInputs;
    // Runs the resolver for one batch (blocks); throws ToolResolverTimeout,
    // ToolResolveCancelled once the cancellation fires, or another error.
    // None: every call fails.
    std::function<ToolResolveResponse(const ToolResolveRequest&, const std::shared_ptr<ToolResolveCancellation>&)>
        resolveLookupBatch;
};

// The application's stores, library read, settings and worker pool.
DamageRepairSheetServices liveDamageRepairSheetServices();

// The state of the review sheet of one repair window: selection, filter,
// lookup regions, confirmations, the library cleanup and the original
// snapshots, over the candidates of its session (which it edits). Lives on
// the main thread; background answers carry a token and are dropped when
// stale or once the window has closed.
class DamageRepairSheet : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool repairInProgress READ repairInProgress NOTIFY repairStateChanged)
    Q_PROPERTY(QString repairSummary READ repairSummaryText NOTIFY repairStateChanged)
    Q_PROPERTY(bool lookupInProgress READ lookupInProgress WRITE setLookupInProgress NOTIFY lookupStateChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
    Q_PROPERTY(bool libraryCleanupInProgress READ libraryCleanupInProgress NOTIFY cleanupChanged)
    Q_PROPERTY(bool confirmationPresented READ isConfirmationPresented NOTIFY confirmationChanged)

public:
    static constexpr int ReviewRetentionDays = 120;
    static constexpr int UndoAlbumPreviewLimit = 6;

    struct ConfirmationButton
    {
        enum class Role { none, cancel, destructive };
        QString title;
        Role role = Role::none;
        std::function<void()> action; // none for Cancel
    };

    DamageRepairSheet(DamageRepairWindowSession& session, DamageRepairSheetServices services,
        const QLocale& collationLocale = QLocale(), QObject* parent = nullptr);
    ~DamageRepairSheet() override;

    DamageRepairWindowSession& session() const { return m_session; }
    const QList<DamageRepairCandidate>& candidates() const;
    void setCandidates(const QList<DamageRepairCandidate>& candidates);
    DamageRepairMode mode() const;
    DamageRepairReviewScope persistenceScope() const;

    // MARK: Presentation
    // The cache as of now: a rebuild still pending runs first.
    const PresentationCache& presentation();
    // The cache as last built, without building: what views show between
    // two rebuilds.
    const PresentationCache& builtPresentation() const { return m_cache; }
    // Asks for a rebuild; several requests in one event-loop turn build once.
    // Lists of BackgroundBuildThreshold candidates or more are built off the
    // GUI thread unless only lookup results changed.
    void buildPresentationCache();
    static constexpr qsizetype BackgroundBuildThreshold = 2000;
    void refreshPresentation();
    CandidateFilter activeFilter() const { return m_activeFilter; }
    void setActiveFilter(CandidateFilter filter);
    bool lookupInProgress() const { return m_lookupInProgress; }
    void setLookupInProgress(bool running);
    int scopedLookupInProgressCount() const { return m_scopedLookups; }
    void setScopedLookupInProgressCount(int count);
    bool statusOrder() const { return !m_lookupInProgress && m_scopedLookups <= 0; }

    // MARK: Selection
    const QSet<QString>& selectedIDs() const { return m_selectedIDs; }
    const QSet<QString>& selectedCorrectionIDs() const { return m_selectedCorrectionIDs; }
    const QSet<QString>& selectedRestoreIDs() const { return m_selectedRestoreIDs; }
    int selectedCount() const { return int(m_selectedIDs.size()); }
    void setTrackSelection(bool select, const QStringList& ids);
    void setSelection(bool select, const QSet<QString>& ids);
    void deselect(const QSet<QString>& ids);
    QList<DamageRepairCandidate> selectedCorrectionCandidates() const;
    bool canApplySelection();
    static QString visibleSelectionButtonTitle(bool clear, int count);
    QStringList settingsTargetCodes() const;
    QList<LookupRegion> regionPickerOptions() const;

    // MARK: Regions
    LookupRegion lookupRegion() const { return m_lookupRegion; }
    void setLookupRegion(LookupRegion region);
    const QHash<QString, LookupRegion>& rowLookupRegionOverride() const { return m_rowRegions; }
    const QHash<QString, LookupRegion>& albumLookupRegionOverride() const { return m_albumRegions; }
    const std::optional<RegionPickerTarget>& activeRegionPicker() const { return m_activeRegionPicker; }
    void setActiveRegionPicker(const std::optional<RegionPickerTarget>& target);
    bool isRegionPickerPresented(const RegionPickerTarget& target) const;
    void dismissRegionPicker(const RegionPickerTarget& target);
    void chooseRegion(LookupRegion region, const std::function<void(LookupRegion)>& choice);

    // MARK: Rows
    // What a row, header or detail shows, read from the cache as last built.
    TrackRowContent trackRowContent(const DamageRepairCandidate& candidate) const;
    // The group must come from builtPresentation(): its items index that cache.
    AlbumHeaderContent albumHeaderContent(const PresentationGroup& group) const;
    MetadataDetailContent metadataDetailContent(const DamageRepairCandidate& candidate) const;
    // The eleven compared fields, in display order.
    static QList<MetadataDetail> metadataDetails(const DamageRepairCandidate& candidate);
    static StatusBadge statusBadge(bool unresolvedClassicalIdentity, const DamageLookupStatus& status);
    static QString statusHelpText(const DamageLookupStatus& status, const std::optional<QString>& lookupSkipReason);
    void openRegionPicker(const RegionPickerTarget& target);
    // The override is stored; a lookup starts only when it changed.
    void chooseTrackRegion(LookupRegion region, const QString& persistentID);
    void chooseAlbumRegion(LookupRegion region, const QString& albumKey);
    // Both refuse silently while any lookup runs or when nothing matches.
    void startSingleTrackLookup(const QString& persistentID, LookupRegion region);
    // Every candidate of the album, the filtered-out ones too.
    void startAlbumGroupLookup(const QString& albumKey, LookupRegion region);
    void toggleMetadataDetail(const QString& persistentID);
    // A region's code, else the window's, else the settings' target languages.
    QStringList scopedLookupLanguages(LookupRegion region) const;
    // A region's code, else the window's, else the forced setting's code.
    std::optional<QString> scopedForcedTargetRegion(LookupRegion region) const;

    // MARK: Lookups
    static constexpr int LookupBatchSize = 48;
    static constexpr int AlbumLookupBatchSize = 4;
    // The full lookup's candidates, by group key (lookupGroupKey): the
    // candidates in window order, their languages and forced region.
    struct LookupGroups
    {
        QHash<QString, QList<DamageRepairCandidate>> candidates;
        QHash<QString, QStringList> languages;
        QHash<QString, std::optional<QString>> regions;
    };
    void setRowLookupRegionOverride(const QString& persistentID, LookupRegion region);
    void setAlbumLookupRegionOverride(const QString& albumKey, LookupRegion region);
    // The row's region, else the album's, else the window's (each only when
    // it has a code), else the settings' target languages.
    QStringList lookupLanguages(const DamageRepairCandidate& candidate) const;
    // The row's, album's or window's region code, else the settings' forced
    // region when that is on.
    std::optional<QString> forcedTargetRegion(const DamageRepairCandidate& candidate) const;
    // The region when it is one of the known codes (else "-"), "|", the
    // languages joined with ",".
    static QString lookupGroupKey(const std::optional<QString>& region, const QStringList& languages);
    LookupGroups groupForLookup(const QList<DamageRepairCandidate>& candidates) const;
    static void resetLookupResults(QList<DamageRepairCandidate>& candidates);
    int lookupProgress() const { return m_lookupProgress; }
    int lookupTotal() const { return m_lookupTotal; }
    // Lookup All: every candidate, unless a lookup runs.
    void lookupAllCandidates();
    // Runs the full lookup on a worker; finishLookup ends it.
    void lookupGroup(const QList<DamageRepairCandidate>& candidates, const LookupGroups& groups);
    void beginSingleTrackLookup(qsizetype index);
    // On a worker; the candidate is a copy taken at begin.
    void lookupSingleTrack(
        const DamageRepairCandidate& candidate, const QStringList& languages, const std::optional<QString>& region);
    void beginAlbumGroupLookup(const QList<qsizetype>& indices);
    void lookupAlbumGroup(const QList<DamageRepairCandidate>& group, const QStringList& languages,
        const std::optional<QString>& region, const QString& sortAlbum);
    // The window's lookups are dropped for good: waiting workers are
    // released, running resolvers stopped, later answers ignored. Called on
    // close, on destruction and at application quit.
    void abandonLookups();

    // MARK: Confirmations and operation starts
    const std::optional<ConfirmationState>& activeConfirmation() const { return m_activeConfirmation; }
    void setActiveConfirmation(const std::optional<ConfirmationState>& state);
    bool isConfirmationPresented() const { return m_activeConfirmation.has_value(); }
    // Setting it false closes the confirmation; setting it true does nothing.
    void setConfirmationPresented(bool presented);
    // Opens the partial-album confirmation when a selected album fix covers
    // part of an album, else the Apply one.
    void requestApply();
    QList<PartialAlbumRepairConflict> partialAlbumConflicts(const QList<DamageRepairCandidate>& selected) const;
    static QString partialAlbumConflictSummary(const QList<PartialAlbumRepairConflict>& conflicts);
    PreparedRepairOperation prepareRepairOperation(bool trackLevelOnly) const;
    QString confirmationTitle() const;
    static QString confirmationMessage(const ConfirmationState& state);
    static QString undoLastWriteMessage(const QList<WriteRollbackJournalEntry>& entries);
    QList<ConfirmationButton> confirmationButtons(const ConfirmationState& state);
    void startApply(bool trackLevelOnly);
    void startRestoreOriginal();
    void startUndoLastWrite(const QList<WriteRollbackJournalEntry>& entries);
    void startAcceptCurrent(const QStringList& persistentIDs);
    // The restore item of a candidate: its latest journal entry under its
    // source ID (exact, else normalised), with its own ID and the state
    // before the write chain as "before".
    static std::optional<WriteRollbackJournalEntry> restoreEntriesForSelection(const DamageRepairCandidate& candidate,
        const QHash<QString, WriteRollbackJournalEntry>& latest,
        const QHash<QString, WriteRollbackJournalEntry>& latestByNormalizedID);

    // MARK: Layout
    // The toolbar's requests: each opens its confirmation.
    void requestRestoreOriginal();
    // The IDs in ascending order.
    void requestAcceptCurrent(const QSet<QString>& persistentIDs);
    // The journal is read on a worker; its answer opens the confirmation,
    // or says in the summary that there is nothing to undo. Nothing while a
    // repair runs.
    void requestUndoLastWrite();
    // Some candidate's history flags a change made since Sorvi's write.
    bool hasHistoryInputConflict() const;
    // The selected IDs whose candidate has such a change.
    static QSet<QString> acceptCurrentSelection(const QSet<QString>& selectedIDs, const PresentationCache& cache);

private:
    void finishUndoRequest(quint64 token, const QList<WriteRollbackJournalEntry>& entries);
    quint64 m_undoToken = 0;

public:
    // MARK: Runs
    bool repairInProgress() const { return m_repairInProgress; }
    const std::optional<QString>& repairSummary() const { return m_repairSummary; }
    QString repairSummaryText() const { return m_repairSummary.value_or(QString()); }
    void setRepairSummary(const std::optional<QString>& summary);
    // Progress of a running operation: "label (done/total)".
    void showCountedProgress(const QString& label, int done, int total);
    // A run ended: its summary replaces the progress and the busy state clears.
    void endRepair(const std::optional<QString>& summary);
    // A progress text of a run; one that arrives after the run ended is
    // dropped.
    void showRepairProgress(const QString& text);
    // The failure end of every write operation: only the summary and the
    // busy state change.
    void endRepairWithMessage(const QString& message);
    // The successful end of Apply, after the stores were booked: the
    // summary, the selection, the list and its pending review records.
    void finishApply(const DirtyRepairReport& report, int suppressedAlbumLevelTrackCount,
        const QSet<QString>& refusedIDs, const QHash<QString, DamageTrackRecord>& rereadRecords,
        const QString& refusalText);
    // Written candidates leave the list unless they need manual review (then
    // their proposals become current); the others take what was re-read,
    // and refused ones are marked until looked up again.
    void updateCandidatesAfterApply(const QSet<QString>& written,
        const QHash<QString, DamageTrackRecord>& rereadRecords, const QSet<QString>& refusedIDs,
        const QString& refusalText);
    // The successful end of Restore Original or Undo Last Write; with the
    // history flag the list stays and the history opener is told instead.
    void finishRestore(const DirtyRepairReport& report, bool historyChanged);
    // The successful end of Accept Current of the requested IDs.
    void finishAcceptCurrent(const DirtyRepairReport& report, const QStringList& requestedIDs);
    // Removes the candidates whose ID, trimmed and upper-cased, is in the set.
    void removeCandidatesByNormalizedID(const QSet<QString>& normalizedIDs);
    // A run's summary as the card shows it: its counts and a line in words
    // for each track it left out, named as the list names it.
    QString userSummary(const DirtyRepairReport& report) const;
    // Accept Current takes only tracks the history flagged as changed since
    // Sorvi's write.
    static bool isHistoryInputConflict(
        const QString& persistentID, const QHash<QString, DamageRepairCandidate>& candidatesByID);

    // MARK: Ignore and AI review
    Q_PROPERTY(bool showsAIReview READ showsAIReview WRITE setShowsAIReview NOTIFY showsAIReviewChanged)
    Q_PROPERTY(QStringList aiReviewPIDs READ aiReviewPIDs NOTIFY aiReviewPIDsChanged)

    // What the window hands the AI review sheet it presents.
    struct AIReviewSheetContent
    {
        QStringList pids;
        QStringList languages;
        bool enhanced = false;
        QString hanFamilyMode;
        // (persistent ID, whether the change was applied)
        std::function<void(const QString&, bool)> onApplied;
    };

    // The candidates whose ID is selected, in list order.
    QList<DamageRepairCandidate> selectedCandidates() const;
    // Ignore Next Time: records the selected results as not to be offered
    // again, then drops them from the list, selection and pending queue.
    void saveIgnoreDecisions();
    // Chooses the tracks (the selection, else the shared AI review session,
    // else the recent runtime issues, else the whole list) and asks the
    // window to present the AI review sheet.
    void openAIReview();
    bool showsAIReview() const { return m_showsAIReview; }
    // The window sets it back to false when the AI review sheet is dismissed.
    void setShowsAIReview(bool shown);
    const QStringList& aiReviewPIDs() const { return m_aiReviewPIDs; }
    AIReviewSheetContent aiReviewSheetContent();
    void handleAIReviewApplied(const QString& persistentID, bool applied);
    // Remove every candidate with that exact persistent ID (case matters);
    // the others keep their order.
    void removeCandidate(const QString& persistentID);
    void removeCandidates(const QSet<QString>& persistentIDs);
    Q_SIGNAL void showsAIReviewChanged();
    Q_SIGNAL void aiReviewPIDsChanged();

private:
    void presentAIReview(QStringList ids);
    struct IgnoreOutcome
    {
        std::optional<QString> failure;
        std::optional<QString> keptAside; // earlier decisions, set aside as
    };
    void finishIgnoreDecisions(const QList<DamageRepairCandidate>& selected, const IgnoreOutcome& outcome);

    bool m_showsAIReview = false;
    QStringList m_aiReviewPIDs;
    quint64 m_aiReviewToken = 0;

public:
    // MARK: Life cycle
    void handleAppear();
    void handleDisappear();
    void startLibraryCleanup();
    bool libraryCleanupInProgress() const { return m_libraryCleanupInProgress; }
    int unmatchedCatalogDiagnosticCount() const { return m_unmatchedCatalogDiagnostics; }
    void persistPendingCandidates();
    void dropIgnoredCandidates();
    // The window closed: answers still on their way are dropped.
    void close();
    bool isClosed() const { return m_closed; }

    // MARK: Original snapshots
    const QSet<QString>& expandedMetadataIDs() const { return m_expandedMetadataIDs; }
    void setExpandedMetadataIDs(const QSet<QString>& ids);
    const QHash<QString, RollbackMetadataSnapshot>& originalMetadataSnapshots() const { return m_originalSnapshots; }
    bool originalSnapshotsLoaded() const { return m_originalSnapshotsLoaded; }
    bool originalSnapshotsLoading() const { return m_originalSnapshotsLoading; }
    void loadOriginalSnapshots();
    void resetOriginalSnapshots();

signals:
    void presentationChanged(const QSet<QString>& changedIDs, bool patched);
    void selectionChanged();
    void confirmationChanged();
    void repairStateChanged();
    void lookupStateChanged();
    void filterChanged();
    void regionsChanged();
    void cleanupChanged();
    void snapshotsChanged();

private:
    void setRepairInProgress(bool running);
    // Hands a confirmed operation to the runner; without one it ends at once.
    void run(const std::function<void(DamageRepairOperations&, DamageRepairSheet&)>& start);
    // Sets the busy state and the "label (0/total)" progress, then runs.
    void handOver(
        const QString& label, int total, const std::function<void(DamageRepairOperations&, DamageRepairSheet&)>& start);
    void handleLoadingChange();
    void handleRepairStateChange();
    void busyReport();
    void rebuild();
    // The queued rebuild: long lists are built in the background.
    void rebuildInTurn();
    void reconcileSelection();
    void reconcileSelection(const QSet<QString>& changedIDs);
    void closeStaleConfirmation();
    void applyInitialLookupConfig();
    void writeSelection(QSet<QString> selected, QSet<QString> corrections, QSet<QString> restores);
    void finishLibraryCleanup(quint64 token, const LibraryTrackCount& snapshot);
    void applyLibraryCleanup(quint64 token, const QSet<QString>& removed, int unmatched);
    void endLibraryCleanup(quint64 token);
    void finishRestoreStart(quint64 token, const QList<DamageRepairCandidate>& selected,
        const QHash<QString, WriteRollbackJournalEntry>& latest);
    // Runs work on a worker and hands its result to answer on the main
    // thread, unless the sheet is gone or its window closed meanwhile.
    template <typename Work, typename Answer> void inBackground(Work work, Answer answer)
    {
        QPointer<DamageRepairSheet> self(this);
        m_services.runInBackground([self, work = std::move(work), answer = std::move(answer)]() mutable {
            auto result = work();
            postToMain(
                self, [answer = std::move(answer), result = std::move(result)](DamageRepairSheet& sheet) mutable {
                    if (!sheet.m_closed)
                        answer(sheet, std::move(result));
                });
        });
    }
    bool setting(const QString& key, bool fallback) const;
    QString settingText(const QString& key, const QString& fallback) const;

    DamageRepairWindowSession& m_session;
    DamageRepairSheetServices m_services;
    QLocale m_collationLocale;
    PresentationBuilder m_builder;
    PresentationCache m_cache;
    bool m_rebuildPending = false;
    bool m_rebuildQueued = false;
    bool m_buildingInBackground = false;
    bool m_closed = false;
    bool m_appeared = false;

    bool m_lookupInProgress = false;
    int m_scopedLookups = 0;
    QSet<QString> m_selectedIDs;
    QSet<QString> m_selectedCorrectionIDs;
    QSet<QString> m_selectedRestoreIDs;
    QSet<QString> m_expandedMetadataIDs;
    QHash<QString, RollbackMetadataSnapshot> m_originalSnapshots;
    bool m_originalSnapshotsLoaded = false;
    bool m_originalSnapshotsLoading = false;
    QUuid m_originalSnapshotLoadID = QUuid::createUuid();
    std::optional<ConfirmationState> m_activeConfirmation;
    int m_unmatchedCatalogDiagnostics = 0;
    bool m_libraryCleanupInProgress = false;
    quint64 m_cleanupToken = 0;
    quint64 m_ignoreToken = 0;
    quint64 m_restoreToken = 0;
    bool m_repairInProgress = false;
    std::optional<QString> m_repairSummary;
    CandidateFilter m_activeFilter = CandidateFilter::all;
    LookupRegion m_lookupRegion = LookupRegion::followSettings;
    QHash<QString, LookupRegion> m_rowRegions;
    QHash<QString, LookupRegion> m_albumRegions;
    std::optional<RegionPickerTarget> m_activeRegionPicker;
    bool m_didApplyInitialLookupConfig = false;

    // MARK: Lookups
    struct LookupJob;
    LookupJob lookupJob();
    static void runFullLookup(
        const LookupJob& job, const QList<DamageRepairCandidate>& candidates, const LookupGroups& groups);
    static void runSingleTrackLookup(const LookupJob& job, const DamageRepairCandidate& candidate,
        const QStringList& languages, const std::optional<QString>& region);
    static void runAlbumGroupLookup(const LookupJob& job, const QList<DamageRepairCandidate>& group,
        const QStringList& languages, const std::optional<QString>& region, const QString& sortAlbum);
    void setLookupCounters(int progress, int total);
    void rememberHandOut(const DamageRepairCandidate& candidate);
    // False (and the candidate set back from searching) when its current
    // values changed since it went to the resolver: an Apply wrote it.
    bool keepsHandOutValues(DamageRepairCandidate& candidate);
    QList<DamageRepairCandidate> unchangedSinceHandOut(
        QList<DamageRepairCandidate>& list, const QList<DamageRepairCandidate>& batch);
    void markLookupSearching(const QList<DamageRepairCandidate>& batch);
    void markLookupFailed(const QList<DamageRepairCandidate>& batch, const QString& message, bool handedOut);
    void failLookupBatch(int handled);
    void finishLookupBatch(const QList<DamageRepairCandidate>& batch, const ToolResolveResultsByID& results,
        const LookupAnswerContext& context, int handled);
    void finishLookup(const QString& totals);
    void finishSingleTrackLookup(const QString& persistentID, const std::optional<ToolResolveResult>& answer,
        const LookupAnswerContext& context);
    void failSingleTrackLookup(const QString& persistentID, const QString& message);
    void endScopedLookup();
    void applyAlbumGroupBatch(const QList<DamageRepairCandidate>& batch, const ToolResolveResultsByID& results,
        const LookupAnswerContext& context);
    void failAlbumGroupLookup(const QStringList& persistentIDs, const QString& message, const QString& sortAlbum);
    void finishAlbumGroupLookup(const QString& sortAlbum);
    void addLookupSelection(const QSet<QString>& ids);

    int m_lookupProgress = 0;
    int m_lookupTotal = 0;
    // Each candidate as it went to the resolver, by persistent ID.
    QHash<QString, DamageRepairCandidate> m_lookupHandOuts;
    LookupLifelineOwner m_lookupLifeline;
};

} // namespace sorvi
