#pragma once

#include "Common/StrictJson.h"
#include "DamageRepair/Model/DamageRepairCandidate.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <limits>
#include <optional>

namespace sorvi {

// Which review queue a record belongs to; each queue has a file of its own.
enum class DamageRepairReviewScope {
    repairWorkflow,
    restoreWorkflow,
    modificationHistory,
    dryRunReview,
    debugPerformance
};

const QList<DamageRepairReviewScope>& allReviewScopes();
QString rawValue(DamageRepairReviewScope scope);
std::optional<DamageRepairReviewScope> reviewScopeFromRawValue(const QString& raw);
QString pendingFileName(DamageRepairReviewScope scope);

enum class DamageRepairReviewState { pending, ignored };

// One track waiting in one review queue.
struct DamageRepairReviewRecord
{
    QString persistentID;
    QString sourceFingerprint;
    std::optional<DamageRepairCandidate> candidate;
    DamageRepairReviewState state = DamageRepairReviewState::pending;
    double updatedAt = 0; // seconds since 1970

    QJsonObject toJson() const;
    // The same object for a record whose parts are held elsewhere.
    static QJsonObject toJson(const QString& persistentID, const QString& sourceFingerprint,
        const DamageRepairCandidate* candidate, DamageRepairReviewState state, double updatedAt);
    static std::optional<DamageRepairReviewRecord> fromJson(
        const QJsonObject& object, const QString& codingPath = {}, DecodingError* error = nullptr);
    friend bool operator==(const DamageRepairReviewRecord& a, const DamageRepairReviewRecord& b);
};

size_t qHash(const DamageRepairReviewRecord& record, size_t seed = 0);

// One pending file.
struct DamageRepairReviewStorePayload
{
    qint64 version = 0;
    QString producerVersion;
    qint64 producerBuild = 0;
    QList<DamageRepairReviewRecord> items;

    static std::optional<DamageRepairReviewStorePayload> fromJson(
        const QJsonObject& object, DecodingError* error = nullptr);
};

// Stays the same while the track's identifying metadata is unchanged apart
// from case, accents, character width and surrounding white space.
QString sourceFingerprint(const DamageRepairCandidate& candidate);

// Newest first; equal times by persistent ID ascending.
void sortInRecordOrder(QList<DamageRepairReviewRecord>& records);

// Of several records of one track the newest wins (a later one on a tie);
// records without an ID, or older than notBefore, are dropped. Keyed by ID.
QHash<QString, qsizetype> latestIndexPerTrack(
    const QList<DamageRepairReviewRecord>& records, double notBefore = -std::numeric_limits<double>::infinity());
// The same records, copied out in record order.
QList<DamageRepairReviewRecord> latestRecordPerTrack(const QList<DamageRepairReviewRecord>& records);

// Duration in whole milliseconds, halves away from zero.
qint64 durationMilliseconds(double seconds);

} // namespace sorvi
