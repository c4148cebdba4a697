#include "DamageRepair/Window/RepairRunBooks.h"

#include "Stores/DamageRepairReviewStore.h"
#include "Stores/ModeResultCacheStore.h"
#include "Stores/RecentWriteStore.h"
#include "Stores/RuntimeIssueStore.h"
#include "Stores/WriteRollbackJournalStore.h"
#include "platform/Clock.h"

#include <QHash>

namespace sorvi::RepairRunBooks {
namespace {

double nowSeconds() { return static_cast<double>(platform::clock().now().toMSecsSinceEpoch()) / 1000.0; }

QString normalizedID(const QString& pid) { return pid.trimmed().toUpper(); }

// The track as the write left it: the proposals where there were some.
template <typename Record> Record describedAsWritten(const DamageRepairCandidate& candidate)
{
    Record record;
    record.persistentID = candidate.persistentID;
    record.title = candidate.correctName.value_or(candidate.currentName);
    record.artist = candidate.correctArtist.value_or(candidate.currentArtist);
    record.album = candidate.correctAlbum.value_or(candidate.currentAlbum);
    record.albumArtist = candidate.correctAlbumArtist.value_or(candidate.currentAlbumArtist);
    return record;
}

} // namespace

std::optional<QString> manualReviewReason(const DamageRepairCandidate& candidate)
{
    return candidate.lookupSkipReason ? candidate.lookupSkipReason : candidate.runtimeIssueReason;
}

bool needsManualReview(const DamageRepairCandidate& candidate)
{
    const QString category = candidate.runtimeIssueCategory.value_or(QString());
    if (category != u"classical_work_identity_unknown" && category != u"field_original_unverified")
        return false;
    const std::optional<QString> reason = manualReviewReason(candidate);
    return reason && !reason->isEmpty();
}

void apply(const DirtyRepairReport& report, const QList<DamageRepairCandidate>& items, bool enhancedMode,
    DamageRepairReviewScope scope, WriteRollbackJournalStore& journal)
{
    const QSet<QString> written(report.repairedPIDs.cbegin(), report.repairedPIDs.cend());
    QList<DamageRepairCandidate> writtenCandidates;
    for (const DamageRepairCandidate& item : items) {
        if (written.contains(item.persistentID))
            writtenCandidates.append(item);
    }
    if (!writtenCandidates.isEmpty()) {
        journal.append(report.rollbackEntries, std::nullopt, QStringLiteral("damage_repair_apply"));
        const double now = nowSeconds();
        QList<RecentWriteRecord> recent;
        QList<RuntimeIssueRecord> issues;
        for (const DamageRepairCandidate& candidate : std::as_const(writtenCandidates)) {
            RecentWriteRecord record = describedAsWritten<RecentWriteRecord>(candidate);
            record.updatedAt = now;
            recent.append(record);
            if (!needsManualReview(candidate))
                continue;
            RuntimeIssueRecord issue = describedAsWritten<RuntimeIssueRecord>(candidate);
            issue.reason = manualReviewReason(candidate).value_or(QString());
            issue.category = candidate.runtimeIssueCategory.value_or(QString());
            issue.count = 1;
            issue.firstSeen = now;
            issue.lastSeen = now;
            issues.append(issue);
        }
        RuntimeIssueStore::removeIssues(written);
        if (!issues.isEmpty())
            RuntimeIssueStore::record(issues);
        RecentWriteStore::merge(recent, RecentWriteLimit);
        ModeResultCacheStore::shared().applyManualReview(writtenCandidates, enhancedMode);
    }
    DamageRepairReviewStore::removeRecords(written, scope, ReviewRetentionDays);
}

void restore(const DirtyRepairReport& report, const QString& action, const QList<DamageRepairReviewScope>& scopes,
    WriteRollbackJournalStore& journal)
{
    const QSet<QString> restored(report.repairedPIDs.cbegin(), report.repairedPIDs.cend());
    if (restored.isEmpty())
        return;
    QHash<QString, WriteRollbackJournalEntry> byID;
    for (const WriteRollbackJournalEntry& entry : report.rollbackEntries)
        byID.insert(normalizedID(entry.persistentID), entry);
    const double now = nowSeconds();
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
    for (const DamageRepairReviewScope scope : scopes)
        DamageRepairReviewStore::removeRecords(restored, scope, ReviewRetentionDays);
}

void acceptCurrent(const DirtyRepairReport& report, DamageRepairReviewScope scope)
{
    const QSet<QString> accepted(report.repairedPIDs.cbegin(), report.repairedPIDs.cend());
    if (accepted.isEmpty())
        return;
    RuntimeIssueStore::removeIssues(accepted);
    ModeResultCacheStore::shared().invalidate(accepted);
    DamageRepairReviewStore::removeRecords(accepted, scope, ReviewRetentionDays);
}

} // namespace sorvi::RepairRunBooks
