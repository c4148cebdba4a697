/*
 * Decides whether a candidate's proposed values would change its track, folds those proposals into
 * the current values, and stores, compares and hashes the whole record. One field list drives the
 * JSON form, equality and hash, so a field added to the struct has to be added there too, or all
 * three ignore it. Canonically equivalent spellings count as equal throughout, but outer white
 * space is ignored only when proposals for the non-classical fields are checked. Adopting the
 * proposals leaves none behind, so both correction checks answer false afterwards.
 */
#include "DamageRepair/Model/DamageRepairCandidate.h"

#include "DamageRepair/Model/ModelFields.h"

namespace sorvi {
namespace {

// Declaration order: the order of comparison, hashing and the JSON members.
#define SORVI_CANDIDATE_FIELDS(X)                                                                                      \
    X(persistentID)                                                                                                    \
    X(currentName)                                                                                                     \
    X(currentArtist)                                                                                                   \
    X(currentAlbum)                                                                                                    \
    X(currentAlbumArtist)                                                                                              \
    X(sortAlbum)                                                                                                       \
    X(sortArtist)                                                                                                      \
    X(sortAlbumArtist)                                                                                                 \
    X(composer)                                                                                                        \
    X(trackNumber)                                                                                                     \
    X(discNumber)                                                                                                      \
    X(storeURL)                                                                                                        \
    X(compilation)                                                                                                     \
    X(duration)                                                                                                        \
    X(genre)                                                                                                           \
    X(cloudStatus)                                                                                                     \
    X(trackClass)                                                                                                      \
    X(sortAlbumMismatch)                                                                                               \
    X(runtimeIssueReason)                                                                                              \
    X(runtimeIssueCategory)                                                                                            \
    X(runtimeIssueCount)                                                                                               \
    X(runtimeIssueLastSeen)                                                                                            \
    X(lookupSkipReason)                                                                                                \
    X(correctName)                                                                                                     \
    X(correctArtist)                                                                                                   \
    X(correctAlbum)                                                                                                    \
    X(correctAlbumArtist)                                                                                              \
    X(correctComposer)                                                                                                 \
    X(rollbackOriginalCapturedAt)                                                                                      \
    X(resolvedTargetCode)                                                                                              \
    X(resolvedWithCodes)                                                                                               \
    X(sourceEnhancedMode)                                                                                              \
    X(lookupStatus)                                                                                                    \
    X(hasCompleteSourceSnapshot)                                                                                       \
    X(work)                                                                                                            \
    X(movement)                                                                                                        \
    X(movementNumber)                                                                                                  \
    X(movementCount)                                                                                                   \
    X(correctWork)                                                                                                     \
    X(correctMovement)                                                                                                 \
    X(correctMovementNumber)                                                                                           \
    X(correctMovementCount)                                                                                            \
    X(rollbackSourcePersistentID)

// The proposal, or the current value when nothing is proposed, trimmed,
// against the trimmed current value.
bool trimmedProposalDiffers(const std::optional<QString>& proposed, const QString& current)
{
    // An absent proposal falls back to the current value and so never differs. With current
    // "Abba", a proposal of " Abba " gives false, while an empty one gives true, because empty is
    // still a proposal.
    return !canonicallyEqual(proposed.value_or(current).trimmed(), current.trimmed());
}

// Classical fields compare exactly: any present proposal that differs counts.
bool exactProposalDiffers(const std::optional<QString>& proposed, const std::optional<QString>& current)
{
    // Nothing is trimmed: "Op. 1 " against "Op. 1" differs. Where the track has no current value,
    // a present proposal counts, even an empty one.
    return proposed && (!current || !canonicallyEqual(*proposed, *current));
}

} // namespace

bool DamageRepairCandidate::hasTrackLevelCorrection() const
{
    // Name, artist and composer have no absent state and go through the trimming check; the
    // classical fields are optional, where absent and empty are different values.
    return trimmedProposalDiffers(correctName, currentName) || trimmedProposalDiffers(correctArtist, currentArtist)
        || trimmedProposalDiffers(correctComposer, composer) || exactProposalDiffers(correctWork, work)
        || exactProposalDiffers(correctMovement, movement)
        || exactProposalDiffers(correctMovementNumber, movementNumber)
        || exactProposalDiffers(correctMovementCount, movementCount);
}

bool DamageRepairCandidate::hasAlbumLevelCorrection() const
{
    return trimmedProposalDiffers(correctAlbum, currentAlbum)
        || trimmedProposalDiffers(correctAlbumArtist, currentAlbumArtist);
}

// True when the runtime issue is the unknown classical work one, no found lookup offers a real
// change, and the sort album does not mismatch.
bool DamageRepairCandidate::isUnresolvedClassicalIdentity() const
{
    if (!runtimeIssueCategory)
        return false;
    // Case and outer white space do not matter, so " Classical_Work_Identity_Unknown " matches
    // too.
    if (runtimeIssueCategory->trimmed().toLower() != u"classical_work_identity_unknown")
        return false;
    // A found status alone is not enough: proposals that equal the current values do not settle
    // the identity. Nor do real changes under another status, such as error.
    if (lookupStatus.is(DamageLookupStatus::Kind::found) && (hasTrackLevelCorrection() || hasAlbumLevelCorrection()))
        return false;
    return !sortAlbumMismatch;
}

// Changes only this object and writes nothing to the Music app. Called before the write is known
// to have succeeded, it would make the candidate show values the track does not have.
void DamageRepairCandidate::adoptCorrections()
{
    auto adopt = [](std::optional<QString>& proposed, QString& current) {
        // The value is taken as proposed, outer white space included, and an absent proposal
        // leaves the current value alone. The reset matters because a proposal left behind would
        // still be stored and compared.
        if (proposed)
            current = *proposed;
        proposed.reset();
    };
    auto adoptOptional = [](std::optional<QString>& proposed, std::optional<QString>& current) {
        if (proposed)
            current = *proposed;
        proposed.reset();
    };
    adopt(correctName, currentName);
    adopt(correctArtist, currentArtist);
    adopt(correctAlbum, currentAlbum);
    adopt(correctAlbumArtist, currentAlbumArtist);
    adopt(correctComposer, composer);
    adoptOptional(correctWork, work);
    adoptOptional(correctMovement, movement);
    adoptOptional(correctMovementNumber, movementNumber);
    adoptOptional(correctMovementCount, movementCount);
    sortAlbumMismatch = false;
    // The old status described proposals that are now gone. Replacing it whole also drops an error
    // message.
    lookupStatus = DamageLookupStatus::noChange();
}

// Expands to toJson, fromJson and operator==. It stands in namespace sorvi, outside the unnamed
// one, because it defines the members and the friend that the struct declares.
SORVI_MODEL_RECORD(DamageRepairCandidate, SORVI_CANDIDATE_FIELDS)

size_t qHash(const DamageRepairCandidate& candidate, size_t seed)
{
// Each field's hash is the seed of the next, so the result depends on the order of the list. The
// hash helpers follow the same rules as the equality helpers, so candidates that compare equal get
// the same hash from the same seed.
#define SORVI_HASH(field) seed = modelfields::hash(candidate.field, seed);
    SORVI_CANDIDATE_FIELDS(SORVI_HASH)
#undef SORVI_HASH
    return seed;
}

} // namespace sorvi
