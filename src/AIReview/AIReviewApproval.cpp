#include "AIReview/AIReviewApproval.h"

#include "AIReview/AIReviewTool.h"
#include "Common/AppLog.h"
#include "Common/DomainError.h"
#include "Common/Localization.h"
#include "DamageRepair/Engine/DamageCandidates.h"
#include "DamageRepair/Engine/MetadataWriteEngine.h"
#include "Stores/PersistentStoreVersion.h"
#include "Stores/WriteRollbackJournalStore.h"
#include "platform/Clock.h"

#include <QDateTime>

namespace sorvi {
namespace {

QString normalizedPID(const QString& pid) { return pid.trimmed().toUpper(); }

std::optional<RollbackMetadataSnapshot> readSnapshot(const QString& pid, const MusicScriptRun& runScript)
{
    for (const DamageTrackRecord& record : fetchCurrentTrackRecords({pid}, {}, runScript)) {
        if (normalizedPID(record.pid) == normalizedPID(pid))
            return currentMetadataSnapshot(record);
    }
    return std::nullopt;
}

// The fields the tool changed, captured on both sides, so an undo writes
// back exactly those; nullopt when nothing changed.
std::optional<WriteRollbackJournalEntry> journalEntry(
    const QString& pid, RollbackMetadataSnapshot before, RollbackMetadataSnapshot after)
{
    const QJsonObject beforeJson = before.toJson();
    const QJsonObject afterJson = after.toJson();
    QStringList changed;
    for (const QString& key : SnapshotKeys::fieldKeys()) {
        if (key == QLatin1String("store_url") || key == QLatin1String("duration"))
            continue;
        if (beforeJson.value(key) != afterJson.value(key))
            changed.append(key);
    }
    if (changed.isEmpty())
        return std::nullopt;
    const QSet<QString> captured = SnapshotKeys::sharedNameSet(changed);
    before.capturedFields = captured;
    after.capturedFields = captured;
    WriteRollbackJournalEntry entry;
    entry.persistentID = pid;
    entry.timestamp = platform::clock().now().toMSecsSinceEpoch() / 1000.0;
    entry.before = std::move(before);
    entry.after = std::move(after);
    entry.state = QString::fromLatin1(JournalStates::Applied);
    entry.producerVersion = currentProducerVersion();
    entry.producerBuild = currentBuildNumber();
    return entry;
}

} // namespace

QString proposalPersistentID(const QJsonObject& proposal)
{
    const QJsonValue value = proposal.value(QStringLiteral("persistent_id"));
    return value.isString() ? value.toString().trimmed() : QString();
}

QString AIReviewProposalTrack::notReadyReason() const
{
    switch (outcome) {
    case Outcome::shared:
        return {};
    case Outcome::notShared:
        return localizedString(QStringLiteral("ai_review_not_ready_outside_session"));
    case Outcome::ambiguous:
        return localizedString(QStringLiteral("ai_review_track_ambiguous"));
    case Outcome::unknown:
        break;
    }
    return localizedString(QStringLiteral("ai_review_track_unread"));
}

bool proposalNeedsSharedTracks(const QJsonObject& proposal) { return proposalPersistentID(proposal).isEmpty(); }

AIReviewProposalTrack proposalTrack(const QJsonObject& proposal, const QStringList& sharedPIDs,
    const std::optional<QList<AIReviewSharedTrack>>& sharedTracks)
{
    using Outcome = AIReviewProposalTrack::Outcome;
    if (const QString pid = proposalPersistentID(proposal); !pid.isEmpty()) {
        for (const QString& candidate : sharedPIDs) {
            if (normalizedPID(candidate) == normalizedPID(pid))
                return {Outcome::shared, pid};
        }
        return {Outcome::notShared, {}};
    }
    if (!sharedTracks)
        return {Outcome::unknown, {}};
    const auto text = [&proposal](const char* key) { return proposal.value(QLatin1String(key)).toString().trimmed(); };
    const QString title = text("title");
    const QString artist = text("artist");
    const QString album = text("album");
    QStringList matches;
    for (const AIReviewSharedTrack& track : *sharedTracks) {
        if (track.title.trimmed() == title && track.artist.trimmed() == artist && track.album.trimmed() == album
            && !matches.contains(track.persistentID))
            matches.append(track.persistentID);
    }
    if (matches.size() == 1)
        return {Outcome::shared, matches.first()};
    return {matches.isEmpty() ? Outcome::notShared : Outcome::ambiguous, {}};
}

QList<AIReviewSharedTrack> readAIReviewSharedTracks(const QStringList& pids, const MusicScriptRun& runScript)
{
    QList<AIReviewSharedTrack> tracks;
    for (const DamageTrackRecord& record : fetchCurrentTrackRecords(pids, {}, runScript))
        tracks.append({record.pid, record.name, record.artist, record.album});
    return tracks;
}

AIReviewApprovalOutcome approveAIReviewProposal(const QJsonObject& proposal, const QString& token,
    const QStringList& sharedPIDs, const AIReviewApprovalServices& services)
{
    const QString domain = QString::fromLatin1(AIReviewTool::ErrorDomain);
    std::optional<QList<AIReviewSharedTrack>> sharedTracks;
    if (proposalNeedsSharedTracks(proposal))
        sharedTracks = readAIReviewSharedTracks(sharedPIDs, services.runScript);
    const AIReviewProposalTrack track = proposalTrack(proposal, sharedPIDs, sharedTracks);
    // The client may propose changes to any track it likes; only the tracks
    // the user shared may be written, and only one it names unmistakably.
    if (track.outcome == AIReviewProposalTrack::Outcome::ambiguous)
        throw DomainError(domain, 1, localizedString(QStringLiteral("ai_review_track_ambiguous")));
    if (track.outcome != AIReviewProposalTrack::Outcome::shared)
        throw DomainError(domain, 1, localizedString(QStringLiteral("ai_review_outside_session")));
    const QString pid = track.persistentID;

    const QString proposalID = proposal.value(QStringLiteral("id")).toString();
    const QString runID = AIReviewTool::newRunID();

    MusicRepairLock lock;
    const std::optional<RollbackMetadataSnapshot> before = readSnapshot(pid, services.runScript);
    if (!before)
        throw DomainError(domain, 1, localizedString(QStringLiteral("ai_review_track_missing")));

    AIReviewApprovalOutcome outcome;
    outcome.answer = services.runTool
        ? services.runTool(AIReviewTool::approveArguments(proposalID, token), runID)
        : runAIReviewTool(AIReviewTool::approveArguments(proposalID, token), AIReviewToolEnvironment::live(), runID);
    if (outcome.answer.value(QStringLiteral("status")).toString() != QLatin1String("applied"))
        return outcome;

    try {
        const std::optional<RollbackMetadataSnapshot> after = readSnapshot(pid, services.runScript);
        if (!after) {
            outcome.journalFailed = true;
        } else if (const auto entry = journalEntry(pid, *before, *after)) {
            WriteRollbackJournalStore& journal
                = services.journal ? *services.journal : WriteRollbackJournalStore::shared();
            outcome.journalFailed = !journal.append({*entry}, runID, QString::fromLatin1(AIReviewTool::RollbackAction));
        }
    } catch (const std::exception& error) {
        AppLog::write(QString::fromLatin1(AIReviewTool::NoteLogPrefix)
            + QStringLiteral("Could not read back the approved track: ") + QString::fromUtf8(error.what()));
        outcome.journalFailed = true;
    }
    if (outcome.journalFailed)
        AppLog::write(QString::fromLatin1(AIReviewTool::NoteLogPrefix) + QStringLiteral("The write to ") + pid
            + QStringLiteral(" under ") + runID + QStringLiteral(" is not in the rollback journal."));
    return outcome;
}

} // namespace sorvi
