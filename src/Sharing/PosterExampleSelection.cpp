#include "Sharing/PosterExampleSelection.h"

#include <QSet>

#include <algorithm>

namespace sorvi {
namespace {

constexpr double FreshSeconds = 259'200;
constexpr double FutureToleranceSeconds = 300;
constexpr qsizetype PosterExampleCount = 3;

using Entry = ShareChartIndex::Entry;

// True when candidate ranks above best.
bool isBetterEntry(const Entry& candidate, const Entry& best, bool fresh)
{
    if (fresh && (candidate.currentRank || best.currentRank)) {
        if (!best.currentRank)
            return true;
        if (!candidate.currentRank)
            return false;
        if (*candidate.currentRank != *best.currentRank)
            return *candidate.currentRank < *best.currentRank;
        return candidate.lastChartedAt > best.lastChartedAt;
    }
    if (candidate.bestRank != best.bestRank)
        return candidate.bestRank < best.bestRank;
    return candidate.lastChartedAt > best.lastChartedAt;
}

struct Ranked
{
    ShareRestorationExample example;
    const Entry* entry = nullptr;
};

bool posterExampleOrder(const Ranked& a, const Ranked& b, bool fresh)
{
    if ((a.entry != nullptr) != (b.entry != nullptr))
        return a.entry != nullptr;
    if (a.entry && b.entry) {
        const Entry& x = *a.entry;
        const Entry& y = *b.entry;
        if (fresh && (x.currentRank.has_value() != y.currentRank.has_value()))
            return x.currentRank.has_value();
        const bool byCurrent = fresh && x.currentRank && y.currentRank;
        const qint64 rankX = byCurrent ? *x.currentRank : x.bestRank;
        const qint64 rankY = byCurrent ? *y.currentRank : y.bestRank;
        if (rankX != rankY)
            return rankX < rankY;
        if (x.lastChartedAt != y.lastChartedAt)
            return x.lastChartedAt > y.lastChartedAt;
    }
    if (a.example.updatedAt != b.example.updatedAt)
        return a.example.updatedAt > b.example.updatedAt;
    return a.example.id < b.example.id;
}

void addKey(QHash<QString, QList<qsizetype>>& table, const std::optional<QString>& key, qsizetype position)
{
    if (key)
        table[*key].append(position);
}

std::optional<QString> artworkFromPlacements(const ShareRestorationExample& example, const Entry& entry)
{
    const bool namesKnown = !example.album.isEmpty() && !example.artist.isEmpty();
    const QString album = namesKnown ? chartMatchText(example.album) : QString();
    const QString artist = namesKnown ? chartMatchText(example.artist) : QString();
    for (const ShareChartIndex::Placement& placement : entry.placements) {
        const bool sameTrack = example.catalogID && placement.trackID == *example.catalogID;
        const bool sameAlbum = namesKnown && chartMatchText(placement.album.value_or(QString())) == album
            && chartMatchText(placement.artist.value_or(QString())) == artist;
        if (sameTrack || sameAlbum)
            return placement.artworkURL;
    }
    return std::nullopt;
}

} // namespace

ChartLookup ChartLookup::build(const ShareChartIndex& index)
{
    ChartLookup lookup;
    for (qsizetype i = 0; i < index.entries.size(); ++i) {
        const Entry& entry = index.entries[i];
        if (entry.isrc && !entry.isrc->isEmpty())
            lookup.byISRC[entry.isrc->toUpper()].append(i);
        addKey(lookup.byIdentity, chartIdentityKey(entry.title, entry.artist, entry.album), i);
        for (const ShareChartIndex::Placement& placement : entry.placements) {
            lookup.byTrack[placement.trackID].append(i);
            addKey(lookup.byIdentity, chartIdentityKey(placement.title, placement.artist, placement.album), i);
        }
    }
    return lookup;
}

bool chartIndexIsFresh(const ShareChartIndex& index, const QDateTime& now)
{
    const double seconds = now.toMSecsSinceEpoch() / 1000.0;
    return seconds - index.fetchedAt <= FreshSeconds && index.fetchedAt <= seconds + FutureToleranceSeconds;
}

std::optional<qsizetype> matchChartEntry(const ShareRestorationExample& example, const ChartLookup& lookup,
    const QList<ShareChartIndex::Entry>& entries, bool fresh)
{
    QSet<qsizetype> candidates;
    auto collect = [&candidates](const QHash<QString, QList<qsizetype>>& table, const std::optional<QString>& key) {
        if (!key)
            return;
        for (qsizetype position : table.value(*key))
            candidates.insert(position);
    };
    collect(lookup.byTrack, example.catalogID);
    collect(lookup.byISRC, example.isrc ? std::optional(example.isrc->toUpper()) : std::nullopt);
    collect(lookup.byIdentity, chartIdentityKey(example.title, example.artist, example.album));
    collect(lookup.byIdentity, chartIdentityKey(example.previousTitle, example.previousArtist, example.previousAlbum));
    std::optional<qsizetype> best;
    for (qsizetype candidate : std::as_const(candidates)) {
        if (!best || isBetterEntry(entries[candidate], entries[*best], fresh))
            best = candidate;
    }
    return best;
}

QList<ShareRestorationExample> selectPosterExamples(
    const QList<ShareRestorationExample>& examples, const QDateTime& now, const ShareChartIndex& index)
{
    const bool fresh = chartIndexIsFresh(index, now);
    const ChartLookup lookup = ChartLookup::build(index);
    QList<Ranked> ranked;
    ranked.reserve(examples.size());
    for (const ShareRestorationExample& example : examples) {
        Ranked pair{example, nullptr};
        if (const auto position = matchChartEntry(example, lookup, index.entries, fresh))
            pair.entry = &index.entries[*position];
        if (!pair.example.artworkURL && pair.entry)
            pair.example.artworkURL = artworkFromPlacements(pair.example, *pair.entry);
        ranked.append(std::move(pair));
    }
    std::sort(ranked.begin(), ranked.end(),
        [fresh](const Ranked& a, const Ranked& b) { return posterExampleOrder(a, b, fresh); });
    QList<ShareRestorationExample> chosen;
    for (qsizetype i = 0; i < std::min(PosterExampleCount, ranked.size()); ++i)
        chosen.append(ranked[i].example);
    return chosen;
}

} // namespace sorvi
