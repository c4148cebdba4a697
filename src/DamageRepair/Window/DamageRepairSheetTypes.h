#pragma once

#include "DamageRepair/Model/DamageRepairCandidate.h"
#include "Stores/RollbackMetadataSnapshot.h"
#include "Stores/WriteRollbackJournalEntry.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace sorvi {

// The small value types of the repair review sheet and the helpers several
// of its parts share.

enum class DamageRepairMode { repair, restoreOnly, modificationHistory };

QString modeTitle(DamageRepairMode mode);
QString modeEmptyMessage(DamageRepairMode mode);
QString modeLoadingMessage(DamageRepairMode mode);

enum class CandidateFilter { all, sortAlbumMismatch, runtimeIssue, identityGuard, resolverFailure, notFound };

const QList<CandidateFilter>& allCandidateFilters();
QString rawValue(CandidateFilter filter);
std::optional<CandidateFilter> candidateFilterFromRawValue(const QString& raw);
QString filterTitle(CandidateFilter filter);

enum class LookupRegion { followSettings, jp, kr, zhHans, zhHant, zhHantTW, th, us, gb, de, fr, es };

QString rawValue(LookupRegion region);
std::optional<LookupRegion> lookupRegionFromRawValue(const QString& raw);
// None for followSettings.
std::optional<QString> regionCode(LookupRegion region);
QString regionTitle(LookupRegion region);
// jp … es.
const QList<LookupRegion>& concreteRegions();
// followSettings, then the concrete ones.
const QList<LookupRegion>& pickerRegions();
// The region whose code equals the lower-cased code; followSettings never.
std::optional<LookupRegion> lookupRegionCode(const std::optional<QString>& code);

// The runner flagged the track as a history input conflict.
bool hasHistoryConflict(const DamageRepairCandidate& candidate);

// The lookup regions a review window opens with, per row (persistent ID) and
// per album text; none where no codes came. Read from their codes where the
// review is prepared, off the GUI thread: a large run has one a row.
struct InitialLookupRegions
{
    std::optional<QHash<QString, LookupRegion>> rows;
    std::optional<QHash<QString, LookupRegion>> albums;
};
// Codes of no region are left out; an album text that stands for no album
// becomes the unknown album's key.
InitialLookupRegions initialLookupRegions(
    const QHash<QString, QString>& rowCodes, const QHash<QString, QString>& albumCodes);

// The codes lower-cased, empties and repeats dropped; ["jp"] when none is left.
QStringList normalizedLookupLanguages(const QStringList& codes);

// The row or album whose region picker is open.
struct RegionPickerTarget
{
    enum class Kind { track, album };
    Kind kind = Kind::track;
    QString text;
    friend bool operator==(const RegionPickerTarget&, const RegionPickerTarget&) = default;
};

// One album whose album-level fix is selected for only part of its tracks.
struct PartialAlbumRepairConflict
{
    QString albumKey;
    QString albumTitle;
    QString albumArtist;
    int selectedCount = 0;
    int totalCount = 0;

    const QString& id() const { return albumKey; }
    friend bool operator==(const PartialAlbumRepairConflict&, const PartialAlbumRepairConflict&) = default;
};

// The confirmation the sheet is showing.
struct ConfirmationState
{
    enum class Kind { apply, partialAlbum, restore, undoLastWrite, acceptCurrent };
    Kind kind = Kind::apply;
    int selectionCount = 0;
    QList<PartialAlbumRepairConflict> conflicts;
    QList<WriteRollbackJournalEntry> entries;
    QStringList persistentIDs;

    static ConfirmationState apply(int count) { return {Kind::apply, count, {}, {}, {}}; }
    static ConfirmationState partialAlbum(QList<PartialAlbumRepairConflict> conflicts)
    {
        return {Kind::partialAlbum, 0, std::move(conflicts), {}, {}};
    }
    static ConfirmationState restore(int count) { return {Kind::restore, count, {}, {}, {}}; }
    static ConfirmationState undoLastWrite(QList<WriteRollbackJournalEntry> entries)
    {
        return {Kind::undoLastWrite, 0, {}, std::move(entries), {}};
    }
    static ConfirmationState acceptCurrent(QStringList ids) { return {Kind::acceptCurrent, 0, {}, {}, std::move(ids)}; }
};

// What Apply writes: the items in list order and how many selected tracks
// had their album-level fields withheld.
struct PreparedRepairOperation
{
    QList<DamageRepairCandidate> items;
    int suppressedAlbumLevelTrackCount = 0;
};

// The album of a candidate for the partial-album check: album and album
// artist, trimmed, folded (case, diacritics, width) and joined by U+001F.
QString albumConflictKey(const DamageRepairCandidate& candidate);
// Candidates by albumConflictKey, each list in input order.
QHash<QString, QList<DamageRepairCandidate>> candidatesByAlbumKey(const QList<DamageRepairCandidate>& candidates);

// Trimmed and upper-cased.
QString normalizedPID(const QString& id);
QStringList normalizedPIDs(const QSet<QString>& ids);

// The metadata each candidate had before its write chain: the journal entry
// under the source ID, else under the normalised source ID (latest wins).
QHash<QString, RollbackMetadataSnapshot> originalSnapshotsByCandidate(
    const QHash<QString, QString>& sourceByCandidate, const QHash<QString, WriteRollbackJournalEntry>& latestEntries);

// localizedString with an English text for a key the tables lack.
QString localizedOr(const QString& key, const QString& english);

} // namespace sorvi
