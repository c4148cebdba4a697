/*
 * Keeps the pending damage reviews of each scope between runs and joins them with fresh scan
 * results. An operation that works on a queue's records enters the serial queue, lets the
 * migration run first, loads the scope's file into a table by track ID, and changes or reads that
 * table. Writers pass the guard's finding from the load on to the write, so both rest on the same
 * look at the file. reviewCandidates() also takes in the ignore decisions, and mergeStoredReview()
 * decides field by field what an earlier review adds to a fresh candidate.
 */
#include "Stores/DamageRepairReviewStore.h"

#include "Common/AppSupport.h"
#include "Common/SerialQueue.h"
#include "DamageRepair/Model/CanonicalText.h"
#include "Stores/DamageRepairReviewFiles.h"
#include "Stores/NewestFirst.h"

#include <algorithm>

namespace sorvi {
namespace {

using namespace reviewfiles;

// A found lookup without any correction is not enough by itself. Rollback data or a runtime issue
// is, whatever the lookup status; a reason of white space alone counts as none.
bool worthKeeping(const DamageRepairCandidate& candidate)
{
    if (candidate.lookupStatus.is(DamageLookupStatus::Kind::found)
        && (candidate.hasTrackLevelCorrection() || candidate.hasAlbumLevelCorrection()))
        return true;
    return candidate.rollbackOriginalCapturedAt.has_value() || candidate.runtimeIssueCount > 0
        || !candidate.runtimeIssueReason.value_or(QString()).trimmed().isEmpty();
}

// The pointers lead into the given table, which must stay alive and unchanged while they are used.
QList<const DamageRepairReviewRecord*> inRecordOrder(const QHash<QString, DamageRepairReviewRecord>& records)
{
    return newestFirstView(records);
}

void writeRecords(
    const QHash<QString, DamageRepairReviewRecord>& records, DamageRepairReviewScope scope, const LoadedPayload& loaded)
{
    writePayload(inRecordOrder(records), DamageRepairReviewStore::pendingFileURL(scope),
        guardLabel(pendingFileName(scope)), loaded.previous, loaded.checked);
}

bool sameOptionalText(const std::optional<QString>& a, const std::optional<QString>& b)
{
    return canonicallyEqual(a, b);
}

// Does not trim, so a text of spaces counts as present here, unlike the reason in worthKeeping().
bool presentAndNotEmpty(const std::optional<QString>& value) { return value && !value->isEmpty(); }

} // namespace

QString DamageRepairReviewStore::directory() { return appSupportDirectory(); }

QString DamageRepairReviewStore::pendingFileURL(DamageRepairReviewScope scope)
{
    return directory() + QLatin1Char('/') + pendingFileName(scope);
}

SerialQueue& DamageRepairReviewStore::queue()
{
    // Built at the first call and shared by all operations from then on, which is what puts them
    // in one line.
    static SerialQueue queue(QString::fromLatin1(QueueLabel));
    return queue;
}

void DamageRepairReviewStore::storePending(
    const QList<DamageRepairCandidate>& candidates, DamageRepairReviewScope scope, int retentionDays)
{
    queue().sync([&] {
        migrateScopesIfNeeded();
        LoadedPayload loaded = loadPayload(scope);
        QHash<QString, DamageRepairReviewRecord> stored = takeRecentRecords(loaded, retentionDays);
        const double now = GuardedStoreWrite::nowSeconds();

        // In order, so a later candidate of a track decides for it. The table
        // points into the list: a record holding its own copy of every
        // candidate of a long run is hundreds of megabytes.
        QHash<QString, const DamageRepairCandidate*> fresh;
        fresh.reserve(candidates.size());
        for (const DamageRepairCandidate& candidate : candidates) {
            const QString id = candidate.persistentID.trimmed();
            if (id.isEmpty())
                continue;
            // Done for a candidate worth keeping as well: its fresh entry takes the stored one's
            // place, and the track would otherwise be written twice.
            stored.remove(id);
            // A track listed first with a correction and then without one ends up in neither
            // table, so its record disappears from the file.
            if (worthKeeping(candidate))
                fresh.insert(id, &candidate);
            else
                fresh.remove(id);
        }

        // Exactly one of the two pointers is set and tells where the record comes from. They point
        // into the caller's list and the stored table, which must both outlast the write.
        struct Entry
        {
            QString persistentID;
            double updatedAt;
            const DamageRepairCandidate* fresh;
            const DamageRepairReviewRecord* stored;
        };
        QList<Entry> entries;
        entries.reserve(fresh.size() + stored.size());
        for (auto it = fresh.cbegin(); it != fresh.cend(); ++it)
            entries.append(Entry{it.key(), now, it.value(), nullptr});
        for (const DamageRepairReviewRecord& record : std::as_const(stored))
            entries.append(Entry{record.persistentID, record.updatedAt, nullptr, &record});
        // recordAt(i) is asked for the i-th record in file order, so the entries have to be sorted
        // before the write.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return newerFirst(a, b); });

        writePayload(
            entries.size(),
            [&entries](qsizetype i) {
                const Entry& entry = entries[i];
                // A stored record goes back with its old time, state and fingerprint, so rewriting
                // the file does not make it younger for the retention window.
                if (entry.stored)
                    return entry.stored->toJson();
                return DamageRepairReviewRecord::toJson(entry.persistentID, sourceFingerprint(*entry.fresh),
                    entry.fresh, DamageRepairReviewState::pending, entry.updatedAt);
            },
            pendingFileURL(scope), guardLabel(pendingFileName(scope)), loaded.previous, loaded.checked);
    });
}

void DamageRepairReviewStore::removeRecords(
    const QSet<QString>& persistentIDs, DamageRepairReviewScope scope, int retentionDays)
{
    // Returns before entering the queue, so nothing is migrated or rewritten either.
    if (persistentIDs.isEmpty())
        return;
    queue().sync([&] {
        migrateScopesIfNeeded();
        LoadedPayload loaded = loadPayload(scope);
        QHash<QString, DamageRepairReviewRecord> records = takeRecentRecords(loaded, retentionDays);
        for (const QString& id : persistentIDs)
            records.remove(id);
        // The table holds only records within the window, so this write also drops the expired
        // ones, even when no given ID was found.
        writeRecords(records, scope, loaded);
    });
}

void DamageRepairReviewStore::clearPending(DamageRepairReviewScope scope)
{
    queue().sync([scope] {
        migrateScopesIfNeeded();
        // Loaded only for the guard's finding; the file is then written with an empty list and not
        // deleted.
        const LoadedPayload loaded = loadPayload(scope);
        writeRecords({}, scope, loaded);
    });
}

// The queues of the other scopes and the ignore decisions stay. No migration runs first; once
// these files are gone, the next operation finds no shared queue and just writes a new marker.
QList<PathRemoval> DamageRepairReviewStore::removePendingFiles()
{
    return queue().sync([] {
        QList<PathRemoval> removals;
        for (const QString& path : {pendingFileURL(DamageRepairReviewScope::repairWorkflow),
                 pendingFileURL(DamageRepairReviewScope::dryRunReview),
                 directory() + QLatin1Char('/') + QLatin1String(LegacyBackupFileName),
                 directory() + QLatin1Char('/') + QLatin1String(MigrationMarkerFileName)})
            removals.append(removePath(path));
        return removals;
    });
}

QList<DamageRepairCandidate> DamageRepairReviewStore::reviewCandidates(
    DamageRepairReviewScope scope, int retentionDays, const QList<DamageRepairCandidate>& fresh)
{
    // Works on a copy, because the other overload reorders and moves out of the list it is given.
    return reviewCandidates(scope, retentionDays, QList<DamageRepairCandidate>(fresh));
}

QList<DamageRepairCandidate> DamageRepairReviewStore::reviewCandidates(
    DamageRepairReviewScope scope, int retentionDays, QList<DamageRepairCandidate>&& fresh)
{
    return queue().sync([&] {
        migrateScopesIfNeeded();
        LoadedPayload loaded = loadPayload(scope);
        const QHash<QString, DamageRepairReviewRecord> records = takeRecentRecords(loaded, retentionDays);
        QList<DamageRepairIgnoreDecision> decisions;
        try {
            decisions = loadIgnoreDecisionsOnQueue();
        } catch (const std::exception&) {
            // Review proceeds as if nothing were ignored.
        }
        const auto byTrack = decisionsByTrack(decisions);

        // The result is made in the fresh list's own storage: a candidate is
        // over a kilobyte, and a second list of a long run's would be
        // another hundred megabytes at once.
        QList<DamageRepairCandidate> result = std::move(fresh);
        QSet<QString> seen;
        seen.reserve(result.size());
        // The next free slot. It never passes i, so a move cannot overwrite a candidate still to
        // be looked at: if the second of three is left out, the third moves from 2 to 1.
        qsizetype kept = 0;
        for (qsizetype i = 0; i < result.size(); ++i) {
            DamageRepairCandidate& candidate = result[i];
            const QString id = candidate.persistentID.trimmed();
            if (id.isEmpty())
                continue;
            // Noted before the ignore check, so the stored record of an ignored fresh candidate is
            // not added again by the second loop.
            seen.insert(id);
            if (isIgnored(candidate, scope, byTrack.value(id.toUpper())))
                continue;
            const auto stored = records.constFind(id);
            // A differing fingerprint means the track's metadata has changed since the review, so
            // the stored result is not applied to it.
            if (stored != records.cend() && stored->state == DamageRepairReviewState::pending
                && stored->sourceFingerprint == sourceFingerprint(candidate))
                candidate = mergeStoredReview(candidate, stored->candidate);
            if (kept != i)
                result[kept] = std::move(candidate);
            ++kept;
        }
        // Cuts off the slots behind the kept candidates, which were left out or moved from.
        result.resize(kept);
        for (const DamageRepairReviewRecord* record : inRecordOrder(records)) {
            // Seen tracks are skipped because the first loop has already dealt with them, merged
            // or not.
            if (record->state != DamageRepairReviewState::pending || seen.contains(record->persistentID)
                || !record->candidate)
                continue;
            const QString key = record->candidate->persistentID.trimmed().toUpper();
            if (!isIgnored(*record->candidate, scope, byTrack.value(key)))
                result.append(*record->candidate);
        }
        return result;
    });
}

DamageRepairCandidate DamageRepairReviewStore::mergeStoredReview(
    const DamageRepairCandidate& fresh, const std::optional<DamageRepairCandidate>& stored)
{
    if (!stored)
        return fresh;
    DamageRepairCandidate result = fresh;
    // A fresh lookup that already has an outcome is left alone. The stored one is adopted only
    // while the fresh one is pending and the runtime issue reads the same in both.
    const bool adoptLookup = fresh.lookupStatus.is(DamageLookupStatus::Kind::pending)
        && stored->lookupStatus.is(DamageLookupStatus::Kind::found)
        && (stored->hasTrackLevelCorrection() || stored->hasAlbumLevelCorrection())
        && sameOptionalText(fresh.runtimeIssueCategory, stored->runtimeIssueCategory)
        && sameOptionalText(fresh.runtimeIssueReason, stored->runtimeIssueReason);
    if (adoptLookup) {
        // The correction fields are taken over together, empty ones included, so the result never
        // mixes two lookups.
        result.lookupStatus = DamageLookupStatus::found();
        result.correctName = stored->correctName;
        result.correctArtist = stored->correctArtist;
        result.correctAlbum = stored->correctAlbum;
        result.correctAlbumArtist = stored->correctAlbumArtist;
        result.correctComposer = stored->correctComposer;
        result.correctWork = stored->correctWork;
        result.correctMovement = stored->correctMovement;
        result.correctMovementNumber = stored->correctMovementNumber;
        result.correctMovementCount = stored->correctMovementCount;
        result.lookupSkipReason = stored->lookupSkipReason;
    }
    // From here on the stored values only fill gaps; a value the fresh candidate has stays.
    if (!fresh.rollbackOriginalCapturedAt)
        result.rollbackOriginalCapturedAt = stored->rollbackOriginalCapturedAt;
    if (!presentAndNotEmpty(fresh.resolvedTargetCode))
        result.resolvedTargetCode = stored->resolvedTargetCode;
    if (!fresh.resolvedWithCodes || fresh.resolvedWithCodes->isEmpty())
        result.resolvedWithCodes = stored->resolvedWithCodes;
    if (!fresh.sourceEnhancedMode)
        result.sourceEnhancedMode = stored->sourceEnhancedMode;
    if (!presentAndNotEmpty(fresh.runtimeIssueReason))
        result.runtimeIssueReason = stored->runtimeIssueReason;
    if (!presentAndNotEmpty(fresh.runtimeIssueCategory))
        result.runtimeIssueCategory = stored->runtimeIssueCategory;
    // The larger count, not the sum: 2 fresh and 5 stored give 5, so merging again does not drive
    // it up.
    result.runtimeIssueCount = std::max(fresh.runtimeIssueCount, stored->runtimeIssueCount);
    // With both times the later one stands; with only one of them, that one does.
    if (fresh.runtimeIssueLastSeen && stored->runtimeIssueLastSeen)
        result.runtimeIssueLastSeen = std::max(*fresh.runtimeIssueLastSeen, *stored->runtimeIssueLastSeen);
    else if (!fresh.runtimeIssueLastSeen)
        result.runtimeIssueLastSeen = stored->runtimeIssueLastSeen;
    return result;
}

// One filled field is enough to say no: a track number of "3" makes the migration put the record
// into the repair queue.
bool DamageRepairReviewStore::isDryRunShaped(const DamageRepairCandidate& c)
{
    return c.runtimeIssueCount == 0 && !c.runtimeIssueReason && !c.runtimeIssueCategory && !c.runtimeIssueLastSeen
        && !c.sortAlbumMismatch && c.composer.trimmed().isEmpty() && c.trackNumber.trimmed().isEmpty()
        && c.discNumber.trimmed().isEmpty() && c.storeURL.trimmed().isEmpty() && !c.compilation;
}

} // namespace sorvi
