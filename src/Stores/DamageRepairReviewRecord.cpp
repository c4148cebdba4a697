/*
 * Turns review records and whole queue files into and out of JSON, gives each scope its stored
 * name and file name, and reduces a list of records to the newest one per track. Decoding runs
 * from the payload through its items to each candidate, and a failure further down is handed up to
 * the reader above it. The fingerprint built here is saved with a record and later compared with a
 * fresh one, so its exact form is part of the stored data. latestIndexPerTrack() does the
 * choosing; latestRecordPerTrack() copies and sorts what it chose.
 */
#include "Stores/DamageRepairReviewRecord.h"

#include "Stores/NewestFirst.h"
#include "Stores/PersistentStoreVersion.h"
#include "Stores/RecordHashing.h"

#include <QHashFunctions>

#include <cmath>
#include <limits>

namespace sorvi {
namespace {

// The two words must stay those fromJson() accepts, or records written here could not be read
// back.
QString stateRaw(DamageRepairReviewState state)
{
    return state == DamageRepairReviewState::ignored ? QStringLiteral("ignored") : QStringLiteral("pending");
}

// Case, diacritics and width folded: compatibility decomposition (full-width
// and half-width forms become their ordinary letters), combining marks
// dropped, then case folding.
QString folded(const QString& text)
{
    // Decomposing has to come before the marks are dropped: it splits an accented letter into the
    // letter and a combining mark, which the loop then skips. " Ｂéla " becomes "bela".
    const QString decomposed = text.trimmed().normalized(QString::NormalizationForm_KD);
    QString result;
    result.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            result.append(c);
    }
    return result.toCaseFolded().toLower();
}

} // namespace

const QList<DamageRepairReviewScope>& allReviewScopes()
{
    // reviewScopeFromRawValue() searches this list, so a scope left out of it could not be found
    // by its name.
    static const QList<DamageRepairReviewScope> scopes{DamageRepairReviewScope::repairWorkflow,
        DamageRepairReviewScope::restoreWorkflow, DamageRepairReviewScope::modificationHistory,
        DamageRepairReviewScope::dryRunReview, DamageRepairReviewScope::debugPerformance};
    return scopes;
}

// reviewScopeFromRawValue() matches these texts exactly, case included, so a changed one no longer
// answers to its former name. A value outside the enum gives an empty string.
QString rawValue(DamageRepairReviewScope scope)
{
    switch (scope) {
    case DamageRepairReviewScope::repairWorkflow:
        return QStringLiteral("repairWorkflow");
    case DamageRepairReviewScope::restoreWorkflow:
        return QStringLiteral("restoreWorkflow");
    case DamageRepairReviewScope::modificationHistory:
        return QStringLiteral("modificationHistory");
    case DamageRepairReviewScope::dryRunReview:
        return QStringLiteral("dryRunReview");
    case DamageRepairReviewScope::debugPerformance:
        return QStringLiteral("debugPerformance");
    }
    return {};
}

std::optional<DamageRepairReviewScope> reviewScopeFromRawValue(const QString& raw)
{
    for (DamageRepairReviewScope scope : allReviewScopes()) {
        if (rawValue(scope) == raw)
            return scope;
    }
    return std::nullopt;
}

// A changed name would leave the records in the old file behind. The repair scope's name is also
// that of the formerly shared queue, which the migration looks for.
QString pendingFileName(DamageRepairReviewScope scope)
{
    switch (scope) {
    case DamageRepairReviewScope::repairWorkflow:
        return QStringLiteral("pending_damage_repairs.json");
    case DamageRepairReviewScope::restoreWorkflow:
        return QStringLiteral("pending_restore_repairs.json");
    case DamageRepairReviewScope::modificationHistory:
        return QStringLiteral("pending_modification_history_repairs.json");
    case DamageRepairReviewScope::dryRunReview:
        return QStringLiteral("pending_dry_run_repairs.json");
    case DamageRepairReviewScope::debugPerformance:
        return QStringLiteral("pending_debug_performance_repairs.json");
    }
    return {};
}

QJsonObject DamageRepairReviewRecord::toJson() const
{
    return toJson(persistentID, sourceFingerprint, candidate ? &*candidate : nullptr, state, updatedAt);
}

// Takes the parts by reference and the candidate by pointer, so storePending() can encode a fresh
// candidate without copying it into a record. Without a candidate the key is left out, which
// fromJson() accepts.
QJsonObject DamageRepairReviewRecord::toJson(const QString& persistentID, const QString& sourceFingerprint,
    const DamageRepairCandidate* candidate, DamageRepairReviewState state, double updatedAt)
{
    QJsonObject object{
        {QStringLiteral("persistentID"), persistentID},
        {QStringLiteral("sourceFingerprint"), sourceFingerprint},
        {QStringLiteral("state"), stateRaw(state)},
        {QStringLiteral("updatedAt"), updatedAt},
    };
    if (candidate)
        object.insert(QStringLiteral("candidate"), candidate->toJson());
    return object;
}

std::optional<DamageRepairReviewRecord> DamageRepairReviewRecord::fromJson(
    const QJsonObject& object, const QString& codingPath, DecodingError* error)
{
    StrictJsonReader r(object, codingPath);
    DamageRepairReviewRecord record;
    record.persistentID = r.requiredString(QStringLiteral("persistentID"));
    record.sourceFingerprint = r.requiredString(QStringLiteral("sourceFingerprint"));
    const QString state = r.requiredString(QStringLiteral("state"));
    record.updatedAt = r.requiredDouble(QStringLiteral("updatedAt"));
    // The state is compared only when the required fields were read; a missing state is thus
    // reported as missing and not as an unknown word.
    if (r.ok()) {
        if (state == u"pending")
            record.state = DamageRepairReviewState::pending;
        else if (state == u"ignored")
            record.state = DamageRepairReviewState::ignored;
        else
            r.fail(
                QStringLiteral("state"), QStringLiteral("Cannot initialize the review state from \"%1\".").arg(state));
    }
    // An absent candidate is allowed and leaves the record without one, but a candidate that is
    // there and does not decode fails the record.
    if (const auto candidate = r.optionalObject(QStringLiteral("candidate"))) {
        DecodingError candidateError;
        record.candidate
            = DamageRepairCandidate::fromJson(*candidate, r.pathFor(QStringLiteral("candidate")), &candidateError);
        if (!record.candidate)
            r.fail(candidateError);
    }
    return r.result(std::move(record), error);
}

bool operator==(const DamageRepairReviewRecord& a, const DamageRepairReviewRecord& b)
{
    return a.persistentID == b.persistentID && a.sourceFingerprint == b.sourceFingerprint && a.candidate == b.candidate
        && a.state == b.state && a.updatedAt == b.updatedAt;
}

// Mixes in the same five fields that operator== compares. A field hashed here but not compared
// there would let equal records hash apart, which breaks lookups in a hash.
size_t qHash(const DamageRepairReviewRecord& record, size_t seed)
{
    seed = recordhash::combine(seed, record.persistentID);
    seed = recordhash::combine(seed, record.sourceFingerprint);
    seed = QtPrivate::QHashCombine()(seed, record.candidate.has_value());
    if (record.candidate)
        seed = qHash(*record.candidate, seed);
    seed = QtPrivate::QHashCombine()(seed, static_cast<int>(record.state));
    return recordhash::combine(seed, record.updatedAt);
}

// Every top-level field is optional: an empty object decodes to version 0, the current build
// number and no items. The items themselves are strict.
std::optional<DamageRepairReviewStorePayload> DamageRepairReviewStorePayload::fromJson(
    const QJsonObject& object, DecodingError* error)
{
    StrictJsonReader r(object);
    DamageRepairReviewStorePayload payload;
    payload.version = r.optionalInt(QStringLiteral("version")).value_or(0);
    payload.producerVersion = r.optionalString(QStringLiteral("producer_version")).value_or(QString());
    payload.producerBuild = r.optionalInt(QStringLiteral("producer_build")).value_or(currentBuildNumber());
    const QJsonArray items = r.optionalArray(QStringLiteral("items")).value_or(QJsonArray());
    // Stops at the first item that fails, and the path in its error names the place, as in
    // items[2] for the third one.
    for (qsizetype i = 0; r.ok() && i < items.size(); ++i) {
        const QString path = QStringLiteral("items[%1]").arg(i);
        if (!items[i].isObject()) {
            r.fail(DecodingError{path, QStringLiteral("Expected Object but found another type.")});
            break;
        }
        DecodingError itemError;
        if (auto record = DamageRepairReviewRecord::fromJson(items[i].toObject(), path, &itemError))
            payload.items.append(std::move(*record));
        else
            r.fail(itemError);
    }
    return r.result(std::move(payload), error);
}

qint64 durationMilliseconds(double seconds)
{
    // The range is checked after scaling, because llround() has no defined result for a value that
    // does not fit. Infinite, NaN and oversized durations give 0; 0.0625 s is 62.5 ms and gives
    // 63.
    const double scaled = seconds * 1000.0;
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18)
        return 0;
    return std::llround(scaled);
}

// Nine folded texts and the duration, in a fixed order. Changing the order, the fields or the
// folding makes stored fingerprints stop matching, and reviewCandidates() then no longer merges
// those records.
QString sourceFingerprint(const DamageRepairCandidate& candidate)
{
    QStringList parts;
    for (const QString* field : {&candidate.currentName, &candidate.currentArtist, &candidate.currentAlbum,
             &candidate.currentAlbumArtist, &candidate.sortAlbum, &candidate.sortAlbumArtist, &candidate.composer,
             &candidate.trackNumber, &candidate.discNumber})
        parts.append(folded(*field));
    parts.append(QString::number(durationMilliseconds(candidate.duration)));
    // The separator keeps neighbouring fields apart, so "ab" and "c" differ from "a" and "bc"; an
    // empty field still holds its place.
    return parts.join(QChar(0x1F));
}

void sortInRecordOrder(QList<DamageRepairReviewRecord>& records) { sortNewestFirst(records); }

// The values are positions in the given list and hold only as long as that list is unchanged.
QHash<QString, qsizetype> latestIndexPerTrack(const QList<DamageRepairReviewRecord>& records, double notBefore)
{
    QHash<QString, qsizetype> latest;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const auto& record = records[i];
        if (record.persistentID.isEmpty() || record.updatedAt < notBefore)
            continue;
        const auto found = latest.constFind(record.persistentID);
        // With times 10, 12 and 12 for one track the index ends at 2, as an equal time replaces
        // the earlier find. A record exactly at notBefore is still in.
        if (found == latest.cend() || records[*found].updatedAt <= record.updatedAt)
            latest.insert(record.persistentID, i);
    }
    return latest;
}

QList<DamageRepairReviewRecord> latestRecordPerTrack(const QList<DamageRepairReviewRecord>& records)
{
    const QHash<QString, qsizetype> latest = latestIndexPerTrack(records);
    QList<DamageRepairReviewRecord> result;
    result.reserve(latest.size());
    for (qsizetype index : latest)
        result.append(records[index]);
    // The hash gives the indexes in no particular order, so the copies must be sorted here.
    sortInRecordOrder(result);
    return result;
}

} // namespace sorvi
