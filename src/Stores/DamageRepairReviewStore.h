#pragma once

#include "Common/FileIO.h"
#include "DamageRepair/Model/DamageRepairCandidate.h"
#include "Stores/DamageRepairIgnoreDecision.h"
#include "Stores/DamageRepairReviewRecord.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace sorvi {

class SerialQueue;

// The per-scope review queues ("pending_<…>.json") and the ignored-review
// decisions, all touched only on this store's serial queue. Every public
// operation enters the queue itself and blocks until it is done; never call
// one from inside another store's operation.
class DamageRepairReviewStore
{
public:
    static constexpr auto QueueLabel = "SorviMusicGUI.DamageRepairReviewStore";
    static constexpr auto MigrationMarkerFileName = ".pending_review_scope_migration_v1";
    static constexpr auto LegacyBackupFileName = "pending_damage_repairs_legacy_shared_backup.json";
    static constexpr auto IgnoreDecisionsFileName = "ignored_metadata_reviews.json";
    static constexpr auto ErrorDomain = "Sorvi.ReviewStore";
    enum ErrorCode {
        DecisionsUnreadable = 1,
        DecisionsUnsupported = 2,
        DecisionsRefused = 3,
        DecisionsUndecodable = 4,
        DecisionsWriteFailed = 5
    };

    static QString directory();
    static QString pendingFileURL(DamageRepairReviewScope scope);

    // Keeps the candidates worth reviewing again (found with a correction,
    // restorable, or with a runtime issue) and drops the stored records of
    // those that are not.
    static void storePending(
        const QList<DamageRepairCandidate>& candidates, DamageRepairReviewScope scope, int retentionDays);
    // Removes the records of those tracks (exact IDs); an empty set does nothing.
    static void removeRecords(const QSet<QString>& persistentIDs, DamageRepairReviewScope scope, int retentionDays);
    static void clearPending(DamageRepairReviewScope scope);
    // Deletes the review queues a cache clear throws away (the repair and dry
    // run queues, the legacy backup, the migration marker) on the store's
    // queue, so no write in flight puts them back; in that order.
    static QList<PathRemoval> removePendingFiles();
    // The fresh candidates (with stored lookup results merged back where the
    // track is unchanged), then the stored pending ones not mentioned; ignored
    // ones left out. Writes nothing.
    static QList<DamageRepairCandidate> reviewCandidates(
        DamageRepairReviewScope scope, int retentionDays, const QList<DamageRepairCandidate>& fresh);
    // The same, made in the fresh list's storage.
    static QList<DamageRepairCandidate> reviewCandidates(
        DamageRepairReviewScope scope, int retentionDays, QList<DamageRepairCandidate>&& fresh);

    // Ignored-review decisions. Load and record throw DomainError (domain
    // "Sorvi.ReviewStore"); a file of a newer build is never overwritten. One
    // that cannot be read or decoded is kept aside (and logged) and the
    // decisions start afresh; the next successful recording answers the name
    // it was kept aside as, once, for the user (else nullopt).
    static QList<DamageRepairIgnoreDecision> loadIgnoreDecisions();
    static std::optional<QString> recordIgnoreDecisions(
        const QList<DamageRepairCandidate>& candidates, DamageRepairReviewScope scope);
    static QList<DamageRepairCandidate> filterIgnored(
        const QList<DamageRepairCandidate>& candidates, DamageRepairReviewScope scope);
    static DamageRepairIgnoreDecision ignoreDecision(
        const DamageRepairCandidate& candidate, DamageRepairReviewScope scope);
    static bool isIgnored(const DamageRepairCandidate& candidate, DamageRepairReviewScope scope,
        const QList<DamageRepairIgnoreDecision>& decisions);
    static QHash<QString, QList<DamageRepairIgnoreDecision>> decisionsByTrack(
        const QList<DamageRepairIgnoreDecision>& decisions);

    // The fresh candidate with a stored lookup result and evidence folded in.
    static DamageRepairCandidate mergeStoredReview(
        const DamageRepairCandidate& fresh, const std::optional<DamageRepairCandidate>& stored);
    // Carries none of the evidence a library scan adds.
    static bool isDryRunShaped(const DamageRepairCandidate& candidate);

    static SerialQueue& queue();

private:
    static void migrateScopesIfNeeded();
    static void writeMigrationMarker();
    static QList<DamageRepairIgnoreDecision> loadIgnoreDecisionsOnQueue();
};

} // namespace sorvi
