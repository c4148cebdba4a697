/*
 * Turns a flat list of repair candidates into what the sheet shows: filtered, sorted, grouped by
 * album, with counts and selection sets. PresentationBuilder::build fills a PresentationCache,
 * whose entries refer to candidates by their position in its own list, so positions and list have
 * to change together. The builder keeps sort keys, ranks and the ID index between builds, so a
 * rebuild of a similar list is cheap. While a lookup changes statuses, patch updates an existing
 * cache in place; when it returns false, a build is needed. The free functions at the top hold the
 * rules that both paths share.
 */
#include "DamageRepair/Window/DamageRepairPresentation.h"

#include "Common/Localization.h"
#include "DamageRepair/Engine/TextFolding.h"

#include <algorithm>

namespace sorvi {

// The sort album wins over the shown album. Both are trimmed first, so a name made of blanks falls
// through to the next choice, and candidates without any album share one key.
QString albumKey(const DamageRepairCandidate& candidate)
{
    QString key = candidate.sortAlbum.trimmed();
    if (!key.isEmpty())
        return key;
    key = candidate.currentAlbum.trimmed();
    if (!key.isEmpty())
        return key;
    return QString::fromLatin1(UnknownAlbumKey);
}

// The placeholder key becomes localized text at this point and not in albumKey, so grouping
// doesn't depend on the interface language.
QString albumTitle(const QString& key)
{
    if (key == QLatin1String(UnknownAlbumKey))
        return localizedString(QStringLiteral("damage_unknown_album"));
    return key;
}

// A found result counts as a correction when it would change something at track or album level; a
// found result without either ranks much lower in lookupStatusRank.
bool isFoundWithCorrection(const DamageRepairCandidate& candidate)
{
    return candidate.lookupStatus.is(DamageLookupStatus::Kind::found)
        && (candidate.hasTrackLevelCorrection() || candidate.hasAlbumLevelCorrection());
}

// Smaller ranks sort first. A found result is split in two: with a correction it leads at 0,
// without one it gets 3, behind searching (1) and pending (2) but ahead of error (4).
int lookupStatusRank(const DamageRepairCandidate& candidate)
{
    switch (candidate.lookupStatus.kind) {
    case DamageLookupStatus::Kind::found:
        return isFoundWithCorrection(candidate) ? 0 : 3;
    case DamageLookupStatus::Kind::searching:
        return 1;
    case DamageLookupStatus::Kind::pending:
        return 2;
    case DamageLookupStatus::Kind::error:
        return 4;
    case DamageLookupStatus::Kind::notFound:
        return 5;
    case DamageLookupStatus::Kind::noChange:
        break;
    }
    return 6;
}

// The runtimeIssue filter goes by the issue count, the three category filters by the category
// name. A candidate without a category matches none of those three, even when its count is above
// zero.
bool matchesFilter(const DamageRepairCandidate& candidate, CandidateFilter filter)
{
    const auto category = [&](const char* name) {
        return candidate.runtimeIssueCategory && *candidate.runtimeIssueCategory == QLatin1String(name);
    };
    switch (filter) {
    case CandidateFilter::all:
        return true;
    case CandidateFilter::sortAlbumMismatch:
        return candidate.sortAlbumMismatch;
    case CandidateFilter::runtimeIssue:
        return candidate.runtimeIssueCount > 0;
    case CandidateFilter::identityGuard:
        return category("identity_guard");
    case CandidateFilter::resolverFailure:
        return category("resolver_failure");
    case CandidateFilter::notFound:
        break;
    }
    return category("not_found");
}

// Outside the history mode there is no restriction. In history mode a candidate needs either a
// captured original or a correction that was found.
bool isSelectable(const DamageRepairCandidate& candidate, DamageRepairMode mode)
{
    if (mode != DamageRepairMode::modificationHistory)
        return true;
    return candidate.rollbackOriginalCapturedAt.has_value() || isFoundWithCorrection(candidate);
}

// The field is compared in lower case, but an unknown one is returned with the case it came in.
QString reasonFieldLabel(const QString& field)
{
    const QString lowered = field.toLower();
    if (lowered == u"artist")
        return localizedString(QStringLiteral("damage_reason_field_artist"));
    if (lowered == u"album_artist")
        return localizedString(QStringLiteral("damage_reason_field_album_artist"));
    if (lowered == u"title")
        return localizedString(QStringLiteral("damage_reason_field_title"));
    return field;
}

// Tries the most specific forms first: the drift prefix, then the historical drift sentence, then
// the needle table. A missing or blank reason gives no text, and a reason that nothing matches is
// shown trimmed but otherwise as it is.
std::optional<QString> reasonText(const std::optional<QString>& reason)
{
    if (!reason)
        return std::nullopt;
    const QString trimmed = reason->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const auto driftText = [](const QString& field) {
        return formatPlaceholders(
            localizedString(QStringLiteral("damage_reason_language_drift_format")), {reasonFieldLabel(field)});
    };
    static const QString driftPrefix = QStringLiteral("language_drift:");
    // For example "language_drift:title" leaves "title", which reasonFieldLabel turns into the
    // localized field name.
    if (trimmed.startsWith(driftPrefix))
        return driftText(trimmed.mid(driftPrefix.size()));
    const QString lowered = trimmed.toLower();
    if (lowered.startsWith(u"historical sorvi update + display/sort script drift")) {
        // The field name stands in parentheses: from "... drift (artist)" the text between them,
        // "artist", is taken. Positions come from the trimmed text and not its lower-case copy, so
        // an unknown field keeps its case. If either parenthesis is missing, close is -1 and the
        // generic text is used.
        const qsizetype open = trimmed.indexOf(QLatin1Char('('));
        const qsizetype close = open < 0 ? -1 : trimmed.indexOf(QLatin1Char(')'), open + 1);
        if (close < 0)
            return localizedString(QStringLiteral("damage_reason_language_drift_generic"));
        return driftText(trimmed.mid(open + 1, close - open - 1));
    }
    struct Rule
    {
        QStringList needles;
        const char* key;
    };
    // The first rule with a matching needle wins, so the order matters: "failed to resolve: too
    // many requests" gives the resolver text, not the rate limit. Needles have to be lower case,
    // as they are searched in the lowered reason. The blank in " 403" keeps a number such as 1403
    // from matching.
    static const QList<Rule> rules = {
        {{"no target metadata matched"}, "damage_reason_no_target_metadata_matched"},
        {{"definitive genre target not enabled", "region not enabled"},
            "damage_reason_definitive_genre_target_not_enabled"},
        {{"album rejected (heuristic)"}, "damage_reason_album_rejected_heuristic"},
        {{"track identity mismatch"}, "damage_reason_track_identity_mismatch"},
        {{"artist mismatch"}, "damage_reason_artist_mismatch"},
        {{"failed to resolve"}, "damage_reason_resolver_failed"},
        {{"lookup failed"}, "damage_reason_lookup_failed"},
        {{"rate-limited", "too many requests", " 403"}, "damage_reason_rate_limited"},
    };
    for (const Rule& rule : rules) {
        for (const QString& needle : rule.needles) {
            if (lowered.contains(needle))
                return localizedString(QString::fromLatin1(rule.key));
        }
    }
    return trimmed;
}

// MARK: Cache

QString LargeListRow::id() const
{
    // A row without an item index is a group header and its key is the album key; otherwise the
    // key is the candidate's persistent ID. fillRows sets them that way.
    return itemIndex ? PresentationCache::candidateRowID(key) : PresentationCache::headerRowID(key);
}

// When several candidates share an ID, this gives the last of them, as the index keeps the last
// position. The pointer leads into the cache's own list, so it must not be held across a change of
// that list.
const DamageRepairCandidate* PresentationCache::candidate(const QString& persistentID) const
{
    const auto found = candidateIndexByPID.constFind(persistentID);
    return found == candidateIndexByPID.cend() ? nullptr : &candidates[*found];
}

bool PresentationCache::isSelectableID(const QString& persistentID) const
{
    // The index leads to the last copy of the ID; selectableEarlierCopies counts the selectable
    // copies before it.
    const auto found = candidateIndexByPID.constFind(persistentID);
    if (found == candidateIndexByPID.cend())
        return false;
    // Every copy of a shared ID counts: any selectable one makes it selectable.
    return selectable[size_t(*found)]
        || (!selectableEarlierCopies.isEmpty() && selectableEarlierCopies.value(persistentID) > 0);
}

QList<DamageRepairCandidate> PresentationCache::filteredCandidates() const
{
    QList<DamageRepairCandidate> list;
    list.reserve(filtered.size());
    for (qsizetype index : filtered)
        list.append(candidates[index]);
    return list;
}

QList<DamageRepairAlbumGroup> PresentationCache::groupedCandidates() const
{
    QList<DamageRepairAlbumGroup> list;
    list.reserve(groups.size());
    for (const PresentationGroup& group : groups) {
        DamageRepairAlbumGroup album{group.key, group.title, {}};
        album.items.reserve(group.items.size());
        for (qsizetype index : group.items)
            album.items.append(candidates[index]);
        list.append(std::move(album));
    }
    return list;
}

// Walks the index and not the candidates, so a shared ID is tested once. The result has
// selectableCount entries.
QSet<QString> PresentationCache::selectableIDs() const
{
    QSet<QString> ids;
    ids.reserve(selectableCount);
    for (auto it = candidateIndexByPID.cbegin(); it != candidateIndexByPID.cend(); ++it) {
        if (isSelectableID(it.key()))
            ids.insert(it.key());
    }
    return ids;
}

QSet<QString> PresentationCache::visibleSelectableIDs() const { return visibleSelectableSet; }

// The index has to be the position of a candidate with this ID. A group number of -1 means that
// this copy is filtered out.
bool PresentationCache::isFilteredID(const QString& persistentID, qsizetype index) const
{
    if (groupOfCandidate[size_t(index)] >= 0)
        return true;
    // Another copy of a shared ID may be the one shown.
    if (candidateIndexByPID.size() == candidates.size())
        return false;
    // This scan of the shown rows is reached only when the index has fewer entries than the list,
    // which means that some IDs repeat.
    return std::any_of(filtered.cbegin(), filtered.cend(),
        [&](qsizetype other) { return candidates[other].persistentID == persistentID; });
}

// An unknown group key gives an empty set. Selectability is asked per ID and not per row, so a
// shown copy that isn't selectable itself still counts when another copy is.
QSet<QString> PresentationCache::visibleSelectableIDs(const QString& groupKey) const
{
    QSet<QString> ids;
    for (const PresentationGroup& group : groups) {
        if (group.key != groupKey)
            continue;
        for (qsizetype index : group.items) {
            if (isSelectableID(candidates[index].persistentID))
                ids.insert(candidates[index].persistentID);
        }
    }
    return ids;
}

// MARK: Builder

namespace {

// A quick test for two strings that share one buffer. True proves them equal; false proves
// nothing, as equal text may sit in two buffers, so callers need a fallback that is still right
// after a false.
bool sameText(const QString& a, const QString& b) { return a.constData() == b.constData() && a.size() == b.size(); }

} // namespace

PresentationBuilder::PresentationBuilder(const QLocale& locale)
    : m_collator(caseInsensitiveCollator(locale))
{ }

// Gives each distinct text a small number that is also its place in m_sortKeys, so the costly sort
// key is made once per text. Album keys and track names share the numbering. A new number has no
// rank until rankKeys has run.
int PresentationBuilder::keyID(const QString& text)
{
    const auto found = m_keyIDs.constFind(text);
    if (found != m_keyIDs.cend())
        return *found;
    const int id = int(m_sortKeys.size());
    m_sortKeys.push_back(m_collator.sortKey(text));
    m_keyIDs.insert(text, id);
    return id;
}

int PresentationBuilder::compare(const QString& a, const QString& b) const { return m_collator.compare(a, b); }

// Turns sort keys into plain integers, so that sorting candidates needs no text collation. With
// three keys where the second is smallest and the other two are equal, the ranks by id become 1,
// 0, 1.
void PresentationBuilder::rankKeys()
{
    const size_t ranked = m_keysInOrder.size();
    const size_t total = m_sortKeys.size();
    // Without new keys the earlier ranks still hold.
    if (ranked == total)
        return;
    const auto less = [this](int a, int b) { return m_sortKeys[size_t(a)].compare(m_sortKeys[size_t(b)]) < 0; };
    // Only the new keys are sorted; the rest are merged in order.
    for (size_t id = ranked; id < total; ++id)
        m_keysInOrder.push_back(int(id));
    // Taken after the appends, since growing the vector may invalidate iterators.
    const auto split = m_keysInOrder.begin() + qsizetype(ranked);
    std::sort(split, m_keysInOrder.end(), less);
    std::inplace_merge(m_keysInOrder.begin(), split, m_keysInOrder.end(), less);
    // A new key can land between old ones and shift their ranks, so the whole table is numbered
    // again.
    m_keyRank.resize(total);
    int rank = 0;
    for (size_t i = 0; i < total; ++i) {
        // Equal keys share a rank, which lets the later sort criteria decide between them.
        if (i > 0 && m_sortKeys[size_t(m_keysInOrder[i - 1])].compare(m_sortKeys[size_t(m_keysInOrder[i])]) != 0)
            ++rank;
        m_keyRank[size_t(m_keysInOrder[i])] = rank;
    }
}

// Reuses the previous index when the IDs are the same in the same order, which is the usual case
// while only statuses change.
void PresentationBuilder::indexByPID(PresentationCache& cache)
{
    const QList<DamageRepairCandidate>& list = cache.candidates;
    bool same = list.size() == m_indexedCandidates.size() && !m_indexByPID.isEmpty();
    // The same data pointer means the same list: the builder holds a reference to the old one, so
    // a change elsewhere would have detached into a new buffer.
    if (same && list.constData() != m_indexedCandidates.constData()) {
        for (qsizetype i = 0; same && i < list.size(); ++i) {
            const QString& now = list[i].persistentID;
            const QString& before = m_indexedCandidates.at(i).persistentID;
            same = sameText(now, before) || now == before;
        }
    }
    if (!same) {
        m_indexByPID = {};
        m_indexByPID.reserve(list.size());
        m_pids.clear();
        m_pids.reserve(size_t(list.size()));
        for (qsizetype i = 0; i < list.size(); ++i) {
            // A later copy replaces an earlier one, so a shared ID ends up at its last position.
            // The copy counting in build and patch relies on this.
            m_indexByPID.insert(list[i].persistentID, i);
            m_pids.push_back(list[i].persistentID);
        }
    }
    // Stored even when the index was reused, so the next call can again succeed on the pointer
    // comparison alone.
    m_indexedCandidates = list;
    cache.candidateIndexByPID = m_indexByPID;
}

// Remembers the album key and key ids by list position, and works them out again when one of the
// three texts has another buffer. m_resolved must already have the size of the list.
const PresentationBuilder::Resolved& PresentationBuilder::resolve(qsizetype index, const DamageRepairCandidate& c)
{
    Resolved& r = m_resolved[size_t(index)];
    // An empty key marks a slot that hasn't been filled yet.
    if (!r.key.isEmpty() && sameText(r.sortAlbum, c.sortAlbum) && sameText(r.album, c.currentAlbum)
        && sameText(r.name, c.currentName))
        return r;
    // These copies also keep the buffers alive, so an address seen by sameText can't have been
    // freed and reused for other text.
    r.sortAlbum = c.sortAlbum;
    r.album = c.currentAlbum;
    r.name = c.currentName;
    r.key = albumKey(c);
    r.keyID = keyID(r.key);
    r.nameID = keyID(r.name);
    return r;
}

// Makes one pass for counts and filtering, then ranks the keys, sorts the entries, collects them
// into groups and orders those. The steps depend on each other: ranks need all the keys, and the
// selection set needs the finished flags.
PresentationCache PresentationBuilder::build(
    const QList<DamageRepairCandidate>& candidates, CandidateFilter filter, DamageRepairMode mode, bool statusOrder)
{
    const qsizetype n = candidates.size();
    // Keys of long-gone candidates would otherwise pile up.
    if (qsizetype(m_sortKeys.size()) > 4 * n + 4096) {
        // These five go together, as ids point into the key tables and m_resolved stores ids. A
        // build needs at most two keys per candidate, so the limit leaves room: with 1000
        // candidates the tables are dropped above 8096 keys.
        m_keyIDs.clear();
        m_sortKeys.clear();
        m_keysInOrder.clear();
        m_keyRank.clear();
        m_resolved.clear();
    }
    m_resolved.resize(size_t(n));

    PresentationCache cache;
    cache.isBuilt = true;
    cache.candidates = candidates;
    cache.statusOrder = statusOrder;
    cache.filter = filter;
    cache.mode = mode;
    // Has to run before the loop below, which asks the index whether a candidate is the last copy
    // of its ID.
    indexByPID(cache);
    // Only a list with repeated IDs has earlier copies to look for.
    const bool shared = cache.candidateIndexByPID.size() != n;
    cache.selectable.assign(size_t(n), false);
    cache.foundWithCorrection.assign(size_t(n), false);
    // A value of -1 stays for candidates that the filter hides; orderGroups fills in the others.
    cache.groupOfCandidate.assign(size_t(n), -1);

    // Album and name hold the ids of their sort keys until the keys are
    // ranked, then their ranks.
    struct Entry
    {
        int rank;
        int album;
        int name;
        int index;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(n));
    for (qsizetype i = 0; i < n; ++i) {
        const DamageRepairCandidate& c = candidates[i];
        const bool corrected = isFoundWithCorrection(c);
        cache.foundWithCorrection[size_t(i)] = corrected;
        if (isSelectable(c, mode)) {
            cache.selectable[size_t(i)] = true;
            // Selectable IDs are counted once. If an ID stands at positions 2 and 5, the index
            // holds 5: position 5 raises the count, while position 2 goes into the map of earlier
            // copies.
            if (shared && cache.candidateIndexByPID.value(c.persistentID) != i)
                ++cache.selectableEarlierCopies[c.persistentID];
            else
                ++cache.selectableCount;
        }
        // These totals are taken before the filter check, so they cover hidden candidates too.
        if (c.runtimeIssueCount > 0)
            ++cache.runtimeIssueCandidateCount;
        if (corrected)
            ++cache.correctionCandidateCount;
        if (c.lookupStatus.is(DamageLookupStatus::Kind::pending)
            || c.lookupStatus.is(DamageLookupStatus::Kind::searching))
            ++cache.pendingLookupCount;
        if (!matchesFilter(c, filter))
            continue;
        const Resolved& r = resolve(i, c);
        // Without status order the rank is 0 for everyone and drops out of the comparison.
        const int rank = !statusOrder ? 0 : corrected ? 0 : lookupStatusRank(c);
        entries.push_back({rank, r.keyID, r.nameID, int(i)});
    }
    // An ID whose only selectable copies are earlier ones counts once too.
    for (auto it = cache.selectableEarlierCopies.cbegin(); it != cache.selectableEarlierCopies.cend(); ++it) {
        if (!cache.selectable[size_t(cache.candidateIndexByPID.value(it.key()))])
            ++cache.selectableCount;
    }
    // Runs after the loop has requested its last key id; the ids in the entries are then swapped
    // for ranks.
    rankKeys();
    for (Entry& entry : entries) {
        entry.album = m_keyRank[size_t(entry.album)];
        entry.name = m_keyRank[size_t(entry.name)];
    }

    // The list position as the last criterion makes this a strict total order, so the result is
    // fixed although std::sort isn't stable.
    const auto less = [&](const Entry& a, const Entry& b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        if (a.album != b.album)
            return a.album < b.album;
        if (a.name != b.name)
            return a.name < b.name;
        const int order = compareCodePoints(candidates[a.index].persistentID, candidates[b.index].persistentID);
        if (order != 0)
            return order < 0;
        return a.index < b.index;
    };
    std::sort(entries.begin(), entries.end(), less);

    cache.filtered.reserve(qsizetype(entries.size()));
    // Maps a key id to its group in this build, with -1 for none yet. This finds a group without a
    // text lookup.
    m_groupOfKey.assign(m_sortKeys.size(), -1);
    for (const Entry& entry : entries) {
        cache.filtered.append(entry.index);
        const Resolved& r = m_resolved[size_t(entry.index)];
        int& slot = m_groupOfKey[size_t(r.keyID)];
        if (slot < 0) {
            slot = int(cache.groups.size());
            // bestRank starts at INT_MAX so that the first entry's rank replaces it. Without
            // status order it stays there and orderGroups doesn't read it.
            cache.groups.append({r.key, albumTitle(r.key), {}, r.keyID, INT_MAX, 0});
        }
        PresentationGroup& group = cache.groups[slot];
        // Entries arrive sorted, so the items within a group are in order without another sort.
        group.items.append(entry.index);
        if (statusOrder)
            group.bestRank = std::min(group.bestRank, entry.rank);
        if (cache.foundWithCorrection[size_t(entry.index)])
            ++group.correctionCount;
        // This counts rows, not IDs: two shown selectable copies of one ID add 2 here but give one
        // entry in visibleSelectableSet.
        if (cache.selectable[size_t(entry.index)])
            ++cache.visibleSelectableCount;
    }
    orderGroups(cache);
    cache.visibleSelectableSet.reserve(cache.visibleSelectableCount);
    // Read through a const list: a write access would detach the list it
    // shares with the sheet into a copy of every candidate.
    for (qsizetype index : std::as_const(cache.filtered)) {
        const QString& id = cache.candidates.at(index).persistentID;
        if (cache.isSelectableID(id))
            cache.visibleSelectableSet.insert(id);
    }
    return cache;
}

// Puts groups with the best status first when status order is on, then those with more
// corrections, then goes by album name. It needs current ranks, so rankKeys has to come before it.
void PresentationBuilder::orderGroups(PresentationCache& cache) const
{
    const bool statusOrder = cache.statusOrder;
    std::sort(cache.groups.begin(), cache.groups.end(), [&](const PresentationGroup& a, const PresentationGroup& b) {
        if (statusOrder && a.bestRank != b.bestRank)
            return a.bestRank < b.bestRank;
        if (a.correctionCount != b.correctionCount)
            return a.correctionCount > b.correctionCount;
        if (const int ra = m_keyRank[size_t(a.keyID)], rb = m_keyRank[size_t(b.keyID)]; ra != rb)
            return ra < rb;
        // Different keys can have the same rank when the collator sees them as equal; code points
        // then settle the order.
        return compareCodePoints(a.key, b.key) < 0;
    });
    // Group numbers are positions in the sorted list, so they can be written only after the sort.
    for (qsizetype g = 0; g < cache.groups.size(); ++g) {
        for (qsizetype index : std::as_const(cache.groups[g].items))
            cache.groupOfCandidate[size_t(index)] = int(g);
    }
    fillRows(cache);
}

// Flattens the groups into one row list, a header followed by its items, once the shown rows
// exceed the threshold; otherwise the list stays empty. Groups of 2 and 1 items would give 5 rows.
void PresentationBuilder::fillRows(PresentationCache& cache) const
{
    cache.largeListRows.clear();
    if (cache.filtered.size() <= PresentationCache::LargeListThreshold)
        return;
    cache.largeListRows.reserve(cache.filtered.size() + cache.groups.size());
    for (qsizetype g = 0; g < cache.groups.size(); ++g) {
        const PresentationGroup& group = cache.groups[g];
        cache.largeListRows.append({group.key, int(g), std::nullopt});
        for (qsizetype item = 0; item < group.items.size(); ++item) {
            // The IDs come from m_pids, which indexByPID filled, so the cache must have the same
            // IDs in the same places as the list last indexed.
            cache.largeListRows.append({m_pids[size_t(group.items[item])], int(g), int(item)});
        }
    }
}

// Updates a cache when only details such as the lookup status changed, keeping rows and groups
// where they are. Status order is refused, as a new status could move rows there. The IDs added to
// changedIDs belong to candidates that differ from the cached ones.
bool PresentationBuilder::patch(PresentationCache& cache, const QList<DamageRepairCandidate>& candidates,
    CandidateFilter filter, DamageRepairMode mode, bool statusOrder, QSet<QString>* changedIDs)
{
    if (!cache.isBuilt || statusOrder || cache.statusOrder || cache.filter != filter || cache.mode != mode
        || candidates.size() != cache.candidates.size())
        return false;
    const auto pendingOf = [](const DamageRepairCandidate& c) {
        return c.lookupStatus.is(DamageLookupStatus::Kind::pending)
            || c.lookupStatus.is(DamageLookupStatus::Kind::searching);
    };
    // Changes are collected first and applied afterwards, so a return of false halfway leaves the
    // cache and changedIDs as they were.
    std::vector<qsizetype> changed;
    int pendingDelta = 0;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const DamageRepairCandidate& before = cache.candidates.at(i);
        const DamageRepairCandidate& now = candidates[i];
        if (before == now)
            continue;
        // Anything the order, the grouping or the filter reads needs a build.
        if (before.persistentID != now.persistentID || before.sortAlbum != now.sortAlbum
            || before.currentAlbum != now.currentAlbum || before.currentName != now.currentName
            || before.sortAlbumMismatch != now.sortAlbumMismatch
            || (before.runtimeIssueCount > 0) != (now.runtimeIssueCount > 0)
            || before.runtimeIssueCategory != now.runtimeIssueCategory)
            return false;
        // Going from pending to found gives -1, from pending to searching 0, as both count as
        // pending.
        pendingDelta += int(pendingOf(now)) - int(pendingOf(before));
        changed.push_back(i);
    }
    // Replaced only now, because the loop above compares against the old list. The ID index stays
    // valid, since no ID has changed place.
    cache.candidates = candidates;
    cache.pendingLookupCount += pendingDelta;
    for (qsizetype i : changed) {
        const DamageRepairCandidate& c = candidates[i];
        if (changedIDs)
            changedIDs->insert(c.persistentID);
        const bool corrected = isFoundWithCorrection(c);
        // A value of -1 means hidden: the overall counts below still change, but those of groups
        // and shown rows don't.
        const int group = cache.groupOfCandidate[size_t(i)];
        if (corrected != cache.foundWithCorrection[size_t(i)]) {
            cache.foundWithCorrection[size_t(i)] = corrected;
            cache.correctionCandidateCount += corrected ? 1 : -1;
            // The groups keep their places until the lookup ends, as the
            // rows within them do.
            if (group >= 0)
                cache.groups[group].correctionCount += corrected ? 1 : -1;
        }
        // In modes other than history isSelectable returns true for everything, so this flag can
        // change only in history mode.
        const bool selectable = isSelectable(c, mode);
        if (selectable != cache.selectable[size_t(i)]) {
            // Read before the flag and the copy count change, for the before-and-after comparison
            // below.
            const bool idWasSelectable = cache.isSelectableID(c.persistentID);
            cache.selectable[size_t(i)] = selectable;
            if (cache.candidateIndexByPID.value(c.persistentID) != i) {
                // The subscript creates a missing entry with 0. Entries that fall back to 0 are
                // removed, so an empty map keeps meaning that there are no selectable earlier
                // copies.
                int& copies = cache.selectableEarlierCopies[c.persistentID];
                copies += selectable ? 1 : -1;
                if (copies <= 0)
                    cache.selectableEarlierCopies.remove(c.persistentID);
            }
            // Changes the count by the ID's own change, not the row's. If one of two selectable
            // copies is switched off, the ID stays selectable and this adds 1 - 1 = 0.
            cache.selectableCount += int(cache.isSelectableID(c.persistentID)) - int(idWasSelectable);
            if (group >= 0)
                cache.visibleSelectableCount += selectable ? 1 : -1;
            // As a build decides it: any selectable copy makes the ID
            // selectable, and it is visible when any copy is shown.
            if (cache.isSelectableID(c.persistentID) && cache.isFilteredID(c.persistentID, i))
                cache.visibleSelectableSet.insert(c.persistentID);
            else
                cache.visibleSelectableSet.remove(c.persistentID);
        }
    }
    return true;
}

} // namespace sorvi
