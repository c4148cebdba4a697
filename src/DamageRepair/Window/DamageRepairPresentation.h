#pragma once

#include "DamageRepair/Engine/DamageRepairAlbumGroup.h"
#include "DamageRepair/Window/DamageRepairSheetTypes.h"

#include <QCollator>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QSet>
#include <QString>

#include <climits>
#include <optional>
#include <vector>

namespace sorvi {

inline constexpr auto UnknownAlbumKey = "__sorvi_unknown_album__";

// Trimmed sort album, else trimmed album, else the unknown-album key.
QString albumKey(const DamageRepairCandidate& candidate);
// The unknown-album key reads as its localised title.
QString albumTitle(const QString& key);
bool isFoundWithCorrection(const DamageRepairCandidate& candidate);
// Smaller is shown first: found with a correction, searching, pending, found
// without one, error, not found, no change.
int lookupStatusRank(const DamageRepairCandidate& candidate);
bool matchesFilter(const DamageRepairCandidate& candidate, CandidateFilter filter);
bool isSelectable(const DamageRepairCandidate& candidate, DamageRepairMode mode);
QString reasonFieldLabel(const QString& field);
// The user text of a runtime-issue reason; none for a blank one.
std::optional<QString> reasonText(const std::optional<QString>& reason);

// A row of the flat list: an album header or a candidate of a group. Its
// id is made from the album key or persistent ID when asked for.
struct LargeListRow
{
    QString key; // the album key of a header, the persistent ID of a candidate
    int groupIndex = 0;
    std::optional<int> itemIndex;

    QString id() const;
    friend bool operator==(const LargeListRow&, const LargeListRow&) = default;
};

// An album group of the cache: items are indices into the cache's candidates.
struct PresentationGroup
{
    QString key;
    QString title;
    QList<qsizetype> items;
    int keyID = 0;
    int bestRank = INT_MAX;
    int correctionCount = 0;
};

// Everything the list, the toolbar and the selection read, derived from the
// candidates, the filter, the mode and whether a lookup runs. It shares the
// candidate list it was built from; rows refer to it by index.
struct PresentationCache
{
    bool isBuilt = false;
    QList<DamageRepairCandidate> candidates;
    QList<qsizetype> filtered; // display order
    QList<PresentationGroup> groups;
    QList<LargeListRow> largeListRows; // only above LargeListThreshold filtered candidates
    QHash<QString, qsizetype> candidateIndexByPID; // the later duplicate wins
    // By candidate index.
    std::vector<bool> selectable;
    // IDs shared by several candidates: how many copies other than the one
    // the map holds are selectable. An ID is selectable when any copy is.
    QHash<QString, int> selectableEarlierCopies;
    std::vector<bool> foundWithCorrection;
    std::vector<int> groupOfCandidate; // -1: filtered out
    qsizetype selectableCount = 0; // selectable IDs
    qsizetype visibleSelectableCount = 0;
    // The selectable IDs among the filtered candidates, kept whole: the
    // sheet's body reads them at every refresh.
    QSet<QString> visibleSelectableSet;
    int runtimeIssueCandidateCount = 0;
    int correctionCandidateCount = 0;
    int pendingLookupCount = 0;
    bool statusOrder = true;
    CandidateFilter filter = CandidateFilter::all;
    DamageRepairMode mode = DamageRepairMode::repair;

    static constexpr qsizetype LargeListThreshold = 1000;

    bool lookupDone() const { return pendingLookupCount == 0; }
    const DamageRepairCandidate* candidate(const QString& persistentID) const;
    bool isSelectableID(const QString& persistentID) const;
    QList<DamageRepairCandidate> filteredCandidates() const;
    QList<DamageRepairAlbumGroup> groupedCandidates() const;
    QSet<QString> selectableIDs() const;
    QSet<QString> visibleSelectableIDs() const;
    // Whether the candidate at index, or another copy of its ID, is filtered in.
    bool isFilteredID(const QString& persistentID, qsizetype index) const;
    // None when the group has no selectable item.
    QSet<QString> visibleSelectableIDs(const QString& groupKey) const;
    static QString headerRowID(const QString& groupKey) { return QStringLiteral("header:") + groupKey; }
    static QString candidateRowID(const QString& persistentID) { return QStringLiteral("candidate:") + persistentID; }
};

// Builds presentation caches. Keeps the collation sort keys of the album
// keys and titles it has seen, and what each candidate index resolved to
// last time, so a rebuild over mostly unchanged candidates sorts by
// precomputed keys. While the order is frozen (a lookup runs) a new list
// with the same tracks in the same places is patched row by row instead, and
// rows and groups keep their places until the lookup ends.
class PresentationBuilder
{
public:
    explicit PresentationBuilder(const QLocale& locale = QLocale());

    PresentationCache build(const QList<DamageRepairCandidate>& candidates, CandidateFilter filter,
        DamageRepairMode mode, bool statusOrder);
    // The candidate list changed while the order stays frozen: patches the
    // changed rows in place when only lookup results changed. False (and
    // the cache untouched) when a full build is needed. changedIDs gets the
    // persistent IDs of the rows that changed.
    bool patch(PresentationCache& cache, const QList<DamageRepairCandidate>& candidates, CandidateFilter filter,
        DamageRepairMode mode, bool statusOrder, QSet<QString>* changedIDs = nullptr);

    // Localised, case-insensitive order of two texts.
    int compare(const QString& a, const QString& b) const;
    qsizetype cachedKeyCount() const { return qsizetype(m_sortKeys.size()); }

private:
    struct Resolved
    {
        QString sortAlbum;
        QString album;
        QString name;
        QString key;
        int keyID = 0;
        int nameID = 0;
    };

    int keyID(const QString& text);
    const Resolved& resolve(qsizetype index, const DamageRepairCandidate& candidate);
    void rankKeys();
    void indexByPID(PresentationCache& cache);
    void orderGroups(PresentationCache& cache) const;
    void fillRows(PresentationCache& cache) const;

    QCollator m_collator;
    QHash<QString, int> m_keyIDs;
    std::vector<QCollatorSortKey> m_sortKeys;
    // Each key's place in the collation order (equal keys share one), so
    // sorting compares integers; kept up to date as keys arrive.
    std::vector<int> m_keysInOrder;
    std::vector<int> m_keyRank;
    std::vector<Resolved> m_resolved;
    std::vector<int> m_groupOfKey;
    // The last list indexed and its index: a rebuild over the same tracks
    // in the same places shares it instead of hashing every ID again.
    QList<DamageRepairCandidate> m_indexedCandidates;
    QHash<QString, qsizetype> m_indexByPID;
    // Their IDs by index, packed: the flat rows read them in display order.
    std::vector<QString> m_pids;
};

} // namespace sorvi
