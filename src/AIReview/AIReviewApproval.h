#pragma once

#include "DamageRepair/Engine/CurrentTrackRecords.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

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

// Approves one proposal as every other writer to the Music library does:
// refused unless the proposal names one of the shared tracks; the tool runs
// under the Music operation lock; what it changed on the track is read
// before and after and journalled under the run's operation ID. Blocks:
// worker threads only. Throws DomainError (a refused proposal, a failed
// tool run), RegroupError (busy) and the errors of the Music reads.
AIReviewApprovalOutcome approveAIReviewProposal(const QJsonObject& proposal, const QString& token,
    const QStringList& sharedPIDs, const AIReviewApprovalServices& services = {});

// The proposal's track: its "persistent_id" when a string, else empty.
QString proposalPersistentID(const QJsonObject& proposal);

} // namespace sorvi
