#pragma once

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace sorvi {

class SerialQueue;

// What a manual review tells the runner's result cache about one track: the
// fields of a repair candidate the cache reads.
struct ManualReviewResult
{
    QString persistentID;
    std::optional<bool> sourceEnhancedMode; // the mode the track was found in
    std::optional<QString> resolvedTargetCode;
    std::optional<QStringList> resolvedWithCodes;
    std::optional<QString> runtimeIssueCategory;
    std::optional<QString> runtimeIssueReason;
    std::optional<QString> lookupSkipReason;
};

// The runner's per-mode result caches, edited where the runner cannot see
// what happened: tracks settled by a manual review, and tracks that must be
// processed afresh. Files are replaced in one step, so the runner never
// reads half a file; members this store does not know are kept as they are.
class ModeResultCacheStore
{
public:
    static ModeResultCacheStore& shared();

    // folder: where the current caches live; legacyFolder: the runner's
    // former folder, also cleaned by invalidate.
    ModeResultCacheStore(QString folder, QString legacyFolder);
    ~ModeResultCacheStore();
    ModeResultCacheStore(const ModeResultCacheStore&) = delete;
    ModeResultCacheStore& operator=(const ModeResultCacheStore&) = delete;

    void applyManualReview(const QList<ManualReviewResult>& reviews, bool enhancedByDefault);
    void invalidate(const QSet<QString>& persistentIDs);

    static QJsonObject normalizedCacheEntry(const QJsonObject& entry);
    static QStringList normalizedTargetCodes(const std::optional<QStringList>& codes);
    static bool isUnverifiedResolveEntry(const ManualReviewResult& review);

private:
    QString m_folder;
    QString m_legacyFolder;
    std::unique_ptr<SerialQueue> m_queue;
};

} // namespace sorvi
