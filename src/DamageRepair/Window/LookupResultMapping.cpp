#include "DamageRepair/Window/LookupResultMapping.h"

#include "Common/Localization.h"
#include "DamageRepair/Engine/HistoryRelink.h"

#include <algorithm>

namespace sorvi {
namespace {

enum class Variant { full, singleTrack, albumGroup };

struct CorrectionField
{
    const char* key;
    std::optional<QString> DamageRepairCandidate::*field;
};

const CorrectionField correctionFields[] = {
    {"title", &DamageRepairCandidate::correctName},
    {"artist", &DamageRepairCandidate::correctArtist},
    {"album", &DamageRepairCandidate::correctAlbum},
    {"album_artist", &DamageRepairCandidate::correctAlbumArtist},
    {"composer", &DamageRepairCandidate::correctComposer},
    {"work", &DamageRepairCandidate::correctWork},
    {"movement", &DamageRepairCandidate::correctMovement},
    {"movement_number", &DamageRepairCandidate::correctMovementNumber},
    {"movement_count", &DamageRepairCandidate::correctMovementCount},
};

QString text(const char* key) { return localizedString(QString::fromLatin1(key)); }

void setError(DamageRepairCandidate& candidate, const QString& message)
{
    candidate.lookupStatus = DamageLookupStatus::error(message);
    candidate.lookupSkipReason = message;
}

QStringList resolvedCodes(const QStringList& languages)
{
    QStringList codes;
    for (const QString& language : languages)
        codes.append(language.toLower());
    codes.sort();
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    return codes;
}

// Applies one answer (or its absence) to one candidate; true when the
// candidate should come back pre-selected for Apply.
bool applyAnswer(DamageRepairCandidate& candidate, const ToolResolveResult* answer, const LookupAnswerContext& context,
    Variant variant)
{
    if (!answer) {
        setError(candidate, text("damage_lookup_no_result"));
        return false;
    }
    if (const auto input = context.inputs.constFind(candidate.persistentID); input != context.inputs.constEnd()) {
        candidate.work = input->work;
        candidate.movement = input->movement;
        candidate.movementNumber = input->movementNumber;
        candidate.movementCount = input->movementCount;
    }
    for (const CorrectionField& correction : correctionFields) {
        const auto value = answer->correction.constFind(QString::fromLatin1(correction.key));
        candidate.*correction.field
            = value == answer->correction.constEnd() ? std::nullopt : std::optional<QString>(*value);
    }
    candidate.lookupSkipReason = answer->skipReason;
    if (variant != Variant::albumGroup)
        candidate.sourceEnhancedMode = context.enhancedMode;

    const bool touchesCodes = variant != Variant::albumGroup;
    const auto clearCodes = [&] {
        if (touchesCodes) {
            candidate.resolvedTargetCode.reset();
            candidate.resolvedWithCodes.reset();
        }
    };
    const QString& status = answer->status;
    if (status == u"found" || status == u"review") {
        candidate.lookupStatus = DamageLookupStatus::found();
        const bool reviewRequired = answer->reviewRequired.value_or(false);
        candidate.lookupSkipReason = reviewRequired ? answer->reviewReason : std::nullopt;
        if (reviewRequired) {
            if (answer->reviewReason)
                candidate.runtimeIssueReason = answer->reviewReason;
            if (answer->reviewCategory)
                candidate.runtimeIssueCategory = answer->reviewCategory;
            if (candidate.runtimeIssueCount < 2)
                candidate.runtimeIssueCount = 1;
        }
        if (touchesCodes) {
            candidate.resolvedTargetCode
                = answer->targetCode ? std::optional<QString>(answer->targetCode->trimmed().toLower()) : std::nullopt;
            candidate.resolvedWithCodes = resolvedCodes(context.languages);
        }
        return !reviewRequired && candidate.runtimeIssueCount >= 1
            && (candidate.hasTrackLevelCorrection() || candidate.hasAlbumLevelCorrection());
    }
    if (status == u"no_change") {
        if (candidate.runtimeIssueCategory.value_or(QString()) == u"write_failure")
            setError(candidate, candidate.runtimeIssueReason.value_or(text("damage_status_error")));
        else
            candidate.lookupStatus = DamageLookupStatus::noChange();
        clearCodes();
        return false;
    }
    if (answer->rateLimited && context.searchBlocked) {
        setError(candidate, text("damage_lookup_search_blocked"));
        return false;
    }
    if (status == u"error") {
        candidate.lookupStatus = DamageLookupStatus::error(answer->error.value_or(text("damage_status_error")));
        candidate.lookupSkipReason = answer->error ? answer->error : answer->skipReason;
        clearCodes();
        return false;
    }
    candidate.lookupStatus = DamageLookupStatus::notFound();
    clearCodes();
    return false;
}

qsizetype indexOf(const QList<DamageRepairCandidate>& candidates, const QString& persistentID)
{
    const auto found = std::find_if(candidates.cbegin(), candidates.cend(),
        [&](const DamageRepairCandidate& candidate) { return candidate.persistentID == persistentID; });
    return found == candidates.cend() ? -1 : found - candidates.cbegin();
}

void applyBatch(QList<DamageRepairCandidate>& candidates, QSet<QString>* selectedIDs,
    const QList<DamageRepairCandidate>& batch, const ToolResolveResultsByID& answers,
    const LookupAnswerContext& context, Variant variant)
{
    for (const DamageRepairCandidate& requested : batch) {
        const qsizetype index = indexOf(candidates, requested.persistentID);
        if (index < 0)
            continue;
        DamageRepairCandidate& candidate = candidates[index];
        const auto answer = answers.constFind(candidate.persistentID);
        if (applyAnswer(candidate, answer == answers.constEnd() ? nullptr : &*answer, context, variant) && selectedIDs)
            selectedIDs->insert(candidate.persistentID);
    }
}

} // namespace

ToolResolveTrackInput mergeIdentityMetadata(const DamageRepairCandidate& candidate, const TrackRecordsByID& fresh)
{
    ToolResolveTrackInput input;
    input.persistentID = candidate.persistentID;
    const auto record = fresh.constFind(candidate.persistentID);
    if (record == fresh.constEnd()) {
        input.title = candidate.currentName;
        input.artist = candidate.currentArtist;
        input.album = candidate.currentAlbum;
        input.albumArtist = candidate.currentAlbumArtist;
        input.composer = candidate.composer;
        input.trackNumber = candidate.trackNumber;
        input.discNumber = candidate.discNumber;
        input.duration = toolResolveDurationText(candidate.duration);
        input.genre = candidate.genre;
        input.storeURL = candidate.storeURL;
        input.compilation = toolResolveFlagText(candidate.compilation);
        input.sortAlbum = candidate.sortAlbum;
        input.sortAlbumArtist = candidate.sortAlbumArtist;
        input.cloudStatus = candidate.cloudStatus;
        input.trackClass = candidate.trackClass;
        input.work = candidate.work;
        input.movement = candidate.movement;
        input.movementNumber = candidate.movementNumber;
        input.movementCount = candidate.movementCount;
        return input;
    }
    input.title = record->name;
    input.artist = record->artist;
    input.album = record->album;
    input.albumArtist = record->albumArtist;
    input.composer = record->composer;
    input.trackNumber = record->trackNumber;
    input.discNumber = record->discNumber;
    input.duration = toolResolveDurationText(record->duration);
    input.genre = record->genre;
    input.storeURL = record->storeURL;
    input.compilation = toolResolveFlagText(record->compilation);
    input.sortAlbum = record->sortAlbum;
    input.sortAlbumArtist = record->sortAlbumArtist;
    const auto either = [](const std::optional<QString>& fromRecord, const std::optional<QString>& fromCandidate) {
        return fromRecord ? fromRecord : fromCandidate;
    };
    input.cloudStatus = either(record->cloudStatus, candidate.cloudStatus);
    input.trackClass = either(record->trackClass, candidate.trackClass);
    input.work = either(record->work, candidate.work);
    input.movement = either(record->movement, candidate.movement);
    input.movementNumber = either(record->movementNumber, candidate.movementNumber);
    input.movementCount = either(record->movementCount, candidate.movementCount);
    input.trackCount = record->trackCount;
    input.discCount = record->discCount;
    return input;
}

void applyToolResult(QList<DamageRepairCandidate>& candidates, QSet<QString>& selectedIDs,
    const QList<DamageRepairCandidate>& batch, const ToolResolveResultsByID& answers,
    const LookupAnswerContext& context)
{
    applyBatch(candidates, &selectedIDs, batch, answers, context, Variant::full);
}

void applySingleTrackResult(QList<DamageRepairCandidate>& candidates, qsizetype index,
    const std::optional<ToolResolveResult>& answer, const LookupAnswerContext& context, int& scopedLookupsInProgress)
{
    if (index >= 0 && index < candidates.size()) {
        DamageRepairCandidate& candidate = candidates[index];
        // The resolver may answer for a track it was not asked about; taking
        // that answer would write another track's proposals into this one.
        const bool forThisTrack
            = answer && normalizedPersistentID(answer->persistentID) == normalizedPersistentID(candidate.persistentID);
        applyAnswer(candidate, forThisTrack ? &*answer : nullptr, context, Variant::singleTrack);
    }
    scopedLookupsInProgress = std::max(scopedLookupsInProgress - 1, 0);
}

void applyAlbumGroupResults(QList<DamageRepairCandidate>& candidates, const QList<DamageRepairCandidate>& batch,
    const ToolResolveResultsByID& answers, const LookupAnswerContext& context)
{
    applyBatch(candidates, nullptr, batch, answers, context, Variant::albumGroup);
}

} // namespace sorvi
