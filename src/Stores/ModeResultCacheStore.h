#pragma once

#include "DamageRepair/Model/DamageRepairCandidate.h"

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace sorvi {

class SerialQueue;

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

    // Records that the candidates' tracks were settled by a manual review.
    void applyManualReview(const QList<DamageRepairCandidate>& candidates, bool enhancedByDefault);
    void invalidate(const QSet<QString>& persistentIDs);

    static QJsonObject normalizedCacheEntry(const QJsonObject& entry);
    static QStringList normalizedTargetCodes(const std::optional<QStringList>& codes);
    static bool isUnverifiedResolveEntry(const DamageRepairCandidate& candidate);

private:
    QString m_folder;
    QString m_legacyFolder;
    std::unique_ptr<SerialQueue> m_queue;
};

} // namespace sorvi
