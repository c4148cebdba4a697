#pragma once

#include "DamageRepair/Engine/CurrentTrackRecords.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace sorvi {

class WriteRollbackJournalStore;

// What an approval reaches outside itself; the defaults are the live ones.
struct AIReviewApprovalServices
{
    // Runs the review tool with the arguments under the given run ID;
    // default: runAIReviewTool with the live environment.
    std::function<QJsonObject(const QStringList& arguments, const QString& runID)> runTool;
    MusicScriptRun runScript; // default: JXARunner::run, unsupervised
    WriteRollbackJournalStore* journal = nullptr; // default: the shared journal
};

struct AIReviewApprovalOutcome
{
    QJsonObject answer;
    // The tool wrote the track but the journal could not record it.
    bool journalFailed = false;
};

// A shared track as it reads now, for proposals that name no persistent ID.
struct AIReviewSharedTrack
{
    QString persistentID;
    QString title;
    QString artist;
    QString album;
    bool operator==(const AIReviewSharedTrack&) const = default;
};

// The shared track a proposal changes. A proposal names it by its
// "persistent_id" when it gives one (a key of the review tool's own, beyond
// the record's); otherwise its "title", "artist" and "album" have to be
// those of exactly one shared track.
struct AIReviewProposalTrack
{
    enum class Outcome {
        shared,
        notShared, // its ID, or its title, artist and album, are no shared track's
        ambiguous, // several shared tracks read as its title, artist and album
        unknown, // it names no ID and the shared tracks could not be read
    };
    Outcome outcome = Outcome::unknown;
    QString persistentID; // when shared

    // Why the proposal is not ready for approval; empty when shared.
    QString notReadyReason() const;
};

// Whether matching the proposal needs the shared tracks' titles: it gives
// no persistent ID.
bool proposalNeedsSharedTracks(const QJsonObject& proposal);
AIReviewProposalTrack proposalTrack(const QJsonObject& proposal, const QStringList& sharedPIDs,
    const std::optional<QList<AIReviewSharedTrack>>& sharedTracks);
// The shared tracks as the library has them. Blocks: worker threads only.
QList<AIReviewSharedTrack> readAIReviewSharedTracks(const QStringList& pids, const MusicScriptRun& runScript = {});

// Approves one proposal as every other writer to the Music library does:
// refused unless the proposal names one of the shared tracks (read from the
// library when it names no ID, see AIReviewProposalTrack); the tool runs
// under the Music operation lock; what it changed on the track is read
// before and after and journalled under the run's operation ID. Blocks:
// worker threads only. Throws DomainError (a refused proposal, a failed
// tool run), RegroupError (busy) and the errors of the Music reads.
AIReviewApprovalOutcome approveAIReviewProposal(const QJsonObject& proposal, const QString& token,
    const QStringList& sharedPIDs, const AIReviewApprovalServices& services = {});

// The proposal's track: its "persistent_id" when a string, trimmed; else
// empty.
QString proposalPersistentID(const QJsonObject& proposal);

} // namespace sorvi
