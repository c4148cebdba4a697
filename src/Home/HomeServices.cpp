#include "Home/HomeServices.h"

#include "Common/AppLog.h"
#include "DamageRepair/Engine/HistoryCandidates.h"
#include "Home/ModificationHistory.h"
#include "MusicAutomation/JXARunner.h"
#include "Prerequisites/EnvironmentSetup.h"
#include "Stores/DamageRepairReviewStore.h"
#include "Stores/WriteRollbackJournalStore.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace sorvi {
namespace {

int liveMusicSelectionCount()
{
    try {
        bool ok = false;
        const int count
            = JXARunner::run(QStringLiteral("Application('Music').selection().length"), false, 15).trimmed().toInt(&ok);
        return ok ? count : -1;
    } catch (...) {
        return -1;
    }
}

QList<DamageRepairCandidate> liveModificationHistory()
{
    ModificationHistoryReads reads;
    reads.loadJournalEntries = [] { return WriteRollbackJournalStore::shared().latestEntriesByTrack().values(); };
    reads.fetchCurrentTrackRecords = [](const QStringList& ids) { return fetchCurrentTrackRecords(ids, {}); };
    reads.relinkedRecords = [](const JournalEntriesByID& entries, const QList<DamageTrackRecord>& found) {
        return relinkMissingHistoryTracks(entries, found);
    };
    reads.restorePreparation
        = [](const QList<DamageTrackRecord>& tracks, const JournalEntriesByID& entries, const RelinkMap& relinks) {
              return buildHistoryCandidates(tracks, entries, relinks, true);
          };
    reads.log = [](const QString& line) { AppLog::write(line); };
    return loadModificationHistoryCandidates(reads);
}

} // namespace

HomeServices liveHomeServices()
{
    HomeServices services;
    services.musicSelectionCount = liveMusicSelectionCount;
    services.loadModificationHistory = liveModificationHistory;
    services.clearPendingHistoryReviews
        = [] { DamageRepairReviewStore::clearPending(DamageRepairReviewScope::modificationHistory); };
    services.prepareSuspiciousReview = [](const QList<RuntimeIssueRecord>& issues, RunTrigger trigger,
                                           const QStringList& languages, PostRunReviewState* state) {
        return PostRunReview::prepareSuspiciousReview(issues, trigger, languages, state, PostRunReviewStores::live());
    };
    services.prepareDryRunReview = [](const QList<DryRunResolveRecord>& records, RunTrigger trigger,
                                       const QStringList& languages, PostRunReviewState* state) {
        return PostRunReview::prepareDryRunReview(records, trigger, languages, state, PostRunReviewStores::live());
    };
    services.runInBackground = [](std::function<void()> work) {
        // One thread: the preparations of two runs stay in order. Drained
        // when the process exits.
        static QThreadPool* const pool = [] {
            auto* p = new QThreadPool(QCoreApplication::instance());
            p->setMaxThreadCount(1);
            return p;
        }();
        pool->start(std::move(work));
    };
    services.isSetupComplete = [] { return EnvironmentSetup::shared().isSetupComplete(); };
    services.checkEnvironment = [] { return EnvironmentSetup::shared().checkEnvironment(); };
    services.log = [](const QString& line) { AppLog::write(line); };
    return services;
}

} // namespace sorvi
