/*
 * Decides which tracks belong together as one album and returns this as a plan, without changing
 * any track. plan indexes the tracks by PID and by album identity, then walks the sorted targets
 * and puts each album into the plan, counts it as unsplit, or notes why it was skipped. Selection
 * mode trusts the user's choice further than the automatic mode does. The album map, from PID to
 * album, tells which tracks already sit together.
 */
#include "Common/DecimalInteger.h"
#include "MusicAutomation/AlbumRegroupService.h"

#include <QSet>

#include <algorithm>
#include <map>
#include <set>

namespace sorvi {
namespace {

// Composed and decomposed forms of the same accented letter become equal, so they do not split an
// album; upper and lower case still differ.
QString normalizedText(const QString& text) { return text.normalized(QString::NormalizationForm_C).trimmed(); }

void sortByPID(QList<RegroupTrack>& tracks)
{
    std::stable_sort(
        tracks.begin(), tracks.end(), [](const RegroupTrack& a, const RegroupTrack& b) { return a.pid < b.pid; });
}

// A missing, unreadable or low disc number counts as disc 1, so such tracks share their positions
// with those marked "1".
int discIndex(const RegroupTrack& track)
{
    const auto disc = parseDecimalInteger(track.field(QStringLiteral("discNumber")));
    return disc && *disc >= 2 ? static_cast<int>(*disc) : 1;
}

std::optional<std::pair<int, qint64>> trackPosition(const RegroupTrack& track)
{
    const auto number = parseDecimalInteger(track.field(QStringLiteral("trackNumber")));
    if (!number || *number < 1)
        return std::nullopt;
    return std::pair{discIndex(track), *number};
}

// An empty or "0" count says nothing, so it cannot contradict another.
bool counts(const QString& value) { return !value.isEmpty() && value != QLatin1String("0"); }

// A group is ambiguous if a PID or position occurs twice, if a track in a group of two or more has
// no position, or if the stated counts disagree. Track 3 without a disc and track 3 on disc 1 both
// give {1, 3} and clash.
bool isAmbiguous(const QList<RegroupTrack>& group)
{
    QSet<QString> pids;
    QSet<QString> discCounts;
    std::map<int, QSet<QString>> trackCounts;
    std::set<std::pair<int, qint64>> positions;
    for (const RegroupTrack& track : group) {
        if (pids.contains(track.pid))
            return true;
        pids.insert(track.pid);
        const auto position = trackPosition(track);
        if (!position) {
            // A lone track needs no number, as there is nothing it could clash with.
            if (group.size() >= 2)
                return true;
        } else if (!positions.insert(*position).second) {
            return true;
        }
        const QString discCount = track.field(QStringLiteral("discCount"));
        if (counts(discCount))
            discCounts.insert(discCount);
        const QString trackCount = track.field(QStringLiteral("trackCount"));
        // Kept per disc: 12 tracks on disc 1 and 10 on disc 2 agree, but 12 and 13 on disc 1 do
        // not.
        if (counts(trackCount))
            trackCounts[discIndex(track)].insert(trackCount);
    }
    if (discCounts.size() >= 2)
        return true;
    return std::any_of(
        trackCounts.begin(), trackCounts.end(), [](const auto& entry) { return entry.second.size() >= 2; });
}

} // namespace

// Prefers the album artist, then the compilation flag, then the track artist. The keys have two,
// three or four parts, so an album artist never matches an equal track artist. Without a title, or
// with none of the three, there is no identity.
std::optional<QStringList> AlbumRegroupService::albumIdentity(const RegroupTrack& track)
{
    const QString title = normalizedText(track.field(QStringLiteral("album")));
    if (title.isEmpty())
        return std::nullopt;
    const QString albumArtist = normalizedText(track.field(QStringLiteral("albumArtist")));
    if (!albumArtist.isEmpty())
        return QStringList{title, albumArtist};
    if (track.field(QStringLiteral("compilation")) == QLatin1String("true"))
        return QStringList{title, QString(), QStringLiteral("compilation")};
    const QString artist = normalizedText(track.field(QStringLiteral("artist")));
    if (artist.isEmpty())
        return std::nullopt;
    return QStringList{title, QString(), QStringLiteral("artist"), artist};
}

// Tracks absent from the map are ignored, so an album with fewer than two mapped tracks is not
// split.
bool AlbumRegroupService::isStillSplit(const QList<RegroupTrack>& album, const AlbumMap& albumMap)
{
    QSet<QString> albums;
    for (const RegroupTrack& track : album) {
        const auto it = albumMap.constFind(track.pid);
        if (it != albumMap.constEnd())
            albums.insert(*it);
    }
    return albums.size() > 1;
}

std::optional<QString> AlbumRegroupService::mostFrequent(const QHash<QString, int>& counts)
{
    std::optional<QString> best;
    int bestCount = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        // A tie goes to the smaller key, as the hash has no fixed order: with b = 2, a = 2 and c =
        // 1 the result is a.
        if (!best || it.value() > bestCount || (it.value() == bestCount && it.key() < *best)) {
            best = it.key();
            bestCount = it.value();
        }
    }
    return best;
}

// With tracks 1 and 2 in X, 3 in Y and 4 not in the map, the result is 3 and 4. If no track is
// mapped there is no majority and the whole album is returned.
QList<RegroupTrack> AlbumRegroupService::minorityTracks(const QList<RegroupTrack>& album, const AlbumMap& albumMap)
{
    QHash<QString, int> counts;
    for (const RegroupTrack& track : album) {
        const auto it = albumMap.constFind(track.pid);
        if (it != albumMap.constEnd())
            ++counts[*it];
    }
    const auto majority = mostFrequent(counts);
    if (!majority)
        return album;
    QList<RegroupTrack> minority;
    for (const RegroupTrack& track : album) {
        const auto it = albumMap.constFind(track.pid);
        if (it == albumMap.constEnd() || *it != *majority)
            minority.append(track);
    }
    return minority;
}

RegroupPlan AlbumRegroupService::plan(const QList<RegroupTrack>& tracks, const QStringList& targets, bool selectionMode,
    const std::optional<AlbumMap>& albumMap)
{
    RegroupPlan plan;
    QHash<QString, QList<RegroupTrack>> byPID;
    QHash<QStringList, QList<RegroupTrack>> byIdentity;
    for (const RegroupTrack& track : tracks) {
        // A list, so that a PID which occurs twice can be noticed and refused below.
        byPID[track.pid].append(track);
        if (const auto key = albumIdentity(track))
            byIdentity[*key].append(track);
    }

    // Sorted, so phase B (and the plan) come out in ascending PID order.
    QSet<QString> targetSet;
    // Spellings of a PID that differ in case or outer spaces become one target. The lookup is
    // exact, so track PIDs must already be in upper case.
    for (const QString& target : targets)
        targetSet.insert(target.trimmed().toUpper());
    QStringList normalizedTargets(targetSet.cbegin(), targetSet.cend());
    std::sort(normalizedTargets.begin(), normalizedTargets.end());

    QSet<QString> handled;
    if (selectionMode) {
        // Phase A: selected tracks that share a title but carry no album
        // artist. Titles are visited in sorted order so plans repeat.
        std::map<QString, QList<RegroupTrack>> byTitle;
        for (const QString& pid : normalizedTargets) {
            const auto found = byPID.constFind(pid);
            if (found != byPID.constEnd() && found->size() == 1)
                byTitle[normalizedText(found->first().field(QStringLiteral("album")))].append(found->first());
        }
        for (auto& [title, group] : byTitle) {
            if (title.isEmpty() || group.size() < 2)
                continue;
            const bool hasAlbumArtist = std::any_of(group.cbegin(), group.cend(),
                [](const RegroupTrack& track) { return !track.field(QStringLiteral("albumArtist")).isEmpty(); });
            if (hasAlbumArtist)
                continue;
            QSet<QStringList> keys;
            for (const RegroupTrack& track : group) {
                if (const auto key = albumIdentity(track))
                    keys.insert(*key);
            }
            // With a single identity the tracks need no joining by title; phase B finds them by
            // that identity.
            if (keys.size() < 2)
                continue;
            sortByPID(group);
            plan.albums.append(group);
            // Keeps phase B from planning these tracks a second time.
            for (const RegroupTrack& track : group)
                handled.insert(track.pid);
            plan.notes.append(
                title + QStringLiteral(": using the explicitly selected tracks; album artist is unavailable."));
        }
    }

    // Several targets may belong to one album; only the first of them plans it.
    QSet<QStringList> seenKeys;
    for (const QString& pid : normalizedTargets) {
        if (handled.contains(pid))
            continue;
        const auto found = byPID.constFind(pid);
        if (found == byPID.constEnd() || found->size() != 1) {
            plan.skipped.append(QStringLiteral("PID ") + pid + QStringLiteral(": missing or ambiguous"));
            continue;
        }
        const RegroupTrack& track = found->first();
        const auto key = albumIdentity(track);
        if (!key) {
            // A selected track without an identity is planned on its own, while the automatic mode
            // skips it.
            if (selectionMode)
                plan.albums.append({track});
            else
                plan.skipped.append(track.field(QStringLiteral("name")) + QStringLiteral(": album unavailable"));
            continue;
        }
        if (seenKeys.contains(*key))
            continue;
        seenKeys.insert(*key);
        QList<RegroupTrack> group = byIdentity.value(*key);
        sortByPID(group);
        // Without a map this check is left out and the album is planned even if it is already
        // together.
        if (albumMap && !isStillSplit(group, *albumMap)) {
            ++plan.unsplit;
            continue;
        }
        const QString& title = key->first();
        if (isAmbiguous(group)) {
            // A selection settles the doubt: only the selected members are planned and the others
            // are left alone.
            if (selectionMode) {
                QList<RegroupTrack> selected;
                for (const RegroupTrack& member : group) {
                    if (targetSet.contains(member.pid))
                        selected.append(member);
                }
                plan.albums.append(selected);
                plan.notes.append(
                    title + QStringLiteral(": using selected tracks only; other same-name tracks are ambiguous."));
            } else {
                plan.skipped.append(title + QStringLiteral(": ambiguous edition, numbering, or duplicate IDs"));
            }
            continue;
        }
        // Outside selection mode a single track has nothing to be joined with and is dropped
        // without a note.
        if (selectionMode || group.size() >= 2)
            plan.albums.append(group);
    }
    return plan;
}

} // namespace sorvi
