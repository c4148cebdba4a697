#include "Stores/DamageRepairIgnoreDecision.h"

#include "Stores/RecordHashing.h"

namespace sorvi {
namespace {

QString decisionScope(DamageRepairReviewScope scope)
{
    // The dry-run review and the repair review share their decisions.
    return scope == DamageRepairReviewScope::dryRunReview ? rawValue(DamageRepairReviewScope::repairWorkflow)
                                                          : rawValue(scope);
}

QMap<QString, QString> sourceSnapshot(const DamageRepairCandidate& c)
{
    QMap<QString, QString> source;
    source.insert(QStringLiteral("title"), normalizedReviewText(c.currentName));
    source.insert(QStringLiteral("artist"), normalizedReviewText(c.currentArtist));
    source.insert(QStringLiteral("album"), normalizedReviewText(c.currentAlbum));
    const QString albumArtist = normalizedReviewText(c.currentAlbumArtist);
    source.insert(
        QStringLiteral("album_artist"), albumArtist.isEmpty() ? source.value(QStringLiteral("artist")) : albumArtist);
    if (!c.hasCompleteSourceSnapshot.value_or(false))
        return source;
    source.insert(QStringLiteral("composer"), normalizedReviewText(c.composer));
    source.insert(QStringLiteral("sort_album"), normalizedReviewText(c.sortAlbum));
    source.insert(QStringLiteral("sort_artist"), normalizedReviewText(c.sortArtist));
    source.insert(QStringLiteral("sort_album_artist"), normalizedReviewText(c.sortAlbumArtist));
    const std::pair<const char*, const std::optional<QString>*> classical[] = {
        {"work", &c.work},
        {"movement", &c.movement},
        {"movement_number", &c.movementNumber},
        {"movement_count", &c.movementCount},
    };
    for (const auto& [key, value] : classical) {
        if (*value)
            source.insert(QLatin1String(key), normalizedReviewText(**value));
    }
    source.insert(QStringLiteral("track"), normalizedReviewText(c.trackNumber));
    source.insert(QStringLiteral("disc"), normalizedReviewText(c.discNumber));
    source.insert(QStringLiteral("duration"), QString::number(durationMilliseconds(c.duration)));
    return source;
}

QStringList issueList(const DamageRepairCandidate& c)
{
    const QString reason = c.runtimeIssueReason ? *c.runtimeIssueReason : c.lookupSkipReason.value_or(QString());
    return {normalizedReviewText(c.runtimeIssueCategory.value_or(QString())).toLower(), normalizedReviewText(reason),
        c.sortAlbumMismatch ? QStringLiteral("sort_damage") : QString()};
}

QMap<QString, QString> correctionOf(const DamageRepairCandidate& c)
{
    const std::tuple<const char*, const std::optional<QString>*, QString> pairs[] = {
        {"title", &c.correctName, c.currentName},
        {"artist", &c.correctArtist, c.currentArtist},
        {"album", &c.correctAlbum, c.currentAlbum},
        {"album_artist", &c.correctAlbumArtist, c.currentAlbumArtist},
        {"composer", &c.correctComposer, c.composer},
        {"work", &c.correctWork, c.work.value_or(QString())},
        {"movement", &c.correctMovement, c.movement.value_or(QString())},
        {"movement_number", &c.correctMovementNumber, c.movementNumber.value_or(QString())},
        {"movement_count", &c.correctMovementCount, c.movementCount.value_or(QString())},
    };
    QMap<QString, QString> correction;
    for (const auto& [key, proposed, current] : pairs) {
        if (!*proposed)
            continue;
        const QString value = normalizedReviewText(**proposed);
        if (value != normalizedReviewText(current))
            correction.insert(QLatin1String(key), value);
    }
    return correction;
}

#define SORVI_IGNORE_DECISION_FIELDS(X)                                                                                \
    X(persistentID)                                                                                                    \
    X(scope)                                                                                                           \
    X(source)                                                                                                          \
    X(issue)                                                                                                           \
    X(correction)                                                                                                      \
    X(restoredSnapshot)

} // namespace

QString normalizedReviewText(const QString& text) { return text.trimmed().normalized(QString::NormalizationForm_C); }

DamageRepairIgnoreDecision DamageRepairIgnoreDecision::from(
    const DamageRepairCandidate& candidate, DamageRepairReviewScope scope)
{
    DamageRepairIgnoreDecision decision;
    decision.persistentID = candidate.persistentID.trimmed().toUpper();
    decision.scope = decisionScope(scope);
    decision.source = sourceSnapshot(candidate);
    decision.issue = issueList(candidate);
    decision.correction = correctionOf(candidate);
    if (scope == DamageRepairReviewScope::restoreWorkflow)
        decision.restoredSnapshot = candidate.rollbackOriginalCapturedAt;
    return decision;
}

bool DamageRepairIgnoreDecision::matches(
    const DamageRepairIgnoreDecision& stored, const DamageRepairIgnoreDecision& computed)
{
    if (stored.persistentID != computed.persistentID || stored.scope != computed.scope)
        return false;
    if (stored.issue != computed.issue || stored.restoredSnapshot != computed.restoredSnapshot)
        return false;
    if (!stored.source.isEmpty()) {
        for (auto it = computed.source.cbegin(); it != computed.source.cend(); ++it) {
            const auto found = stored.source.constFind(it.key());
            if (found != stored.source.cend() && *found != it.value())
                return false;
        }
    }
    return computed.correction.isEmpty() || stored.correction == computed.correction;
}

SORVI_STORE_RECORD(DamageRepairIgnoreDecision, SORVI_IGNORE_DECISION_FIELDS)

} // namespace sorvi
