#pragma once

#include "Common/StrictJson.h"
#include "DamageRepair/Model/DamageRepairCandidate.h"
#include "Stores/DamageRepairReviewRecord.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace sorvi {

// "Ignore Next Time": this track, with this metadata, issue and proposal, is
// not offered again in this kind of review. A decision stops matching by
// itself once any of those change.
struct DamageRepairIgnoreDecision
{
    QString persistentID; // trimmed, upper-case
    QString scope;
    QMap<QString, QString> source;
    QStringList issue; // category, reason, "sort_damage" or empty
    QMap<QString, QString> correction;
    std::optional<double> restoredSnapshot;

    // What ignoring this candidate in this review now would record.
    static DamageRepairIgnoreDecision from(const DamageRepairCandidate& candidate, DamageRepairReviewScope scope);
    // Whether a stored decision covers a freshly computed one.
    static bool matches(const DamageRepairIgnoreDecision& stored, const DamageRepairIgnoreDecision& computed);

    QJsonObject toJson() const;
    static std::optional<DamageRepairIgnoreDecision> fromJson(
        const QJsonObject& object, const QString& codingPath = {}, DecodingError* error = nullptr);
    friend bool operator==(const DamageRepairIgnoreDecision&, const DamageRepairIgnoreDecision&) = default;
};

size_t qHash(const DamageRepairIgnoreDecision& decision, size_t seed = 0);

// Trimmed, then in canonical composition (NFC).
QString normalizedReviewText(const QString& text);

} // namespace sorvi
