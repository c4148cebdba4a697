#include "DamageRepair/Window/DamageRepairSheetTypes.h"

#include "Common/Localization.h"
#include "DamageRepair/Engine/TextFolding.h"
#include "DamageRepair/Window/DamageRepairPresentation.h"

namespace sorvi {

QString localizedOr(const QString& key, const QString& english)
{
    const QString text = localizedString(key);
    return text == key ? english : text;
}

QString modeTitle(DamageRepairMode mode)
{
    switch (mode) {
    case DamageRepairMode::repair:
        return localizedString(QStringLiteral("damage_tools_label"));
    case DamageRepairMode::restoreOnly:
        return localizedOr(QStringLiteral("damage_restore_tools_label"), QStringLiteral("Restore Original Metadata"));
    case DamageRepairMode::modificationHistory:
        break;
    }
    return localizedOr(QStringLiteral("modification_history_title"), QStringLiteral("Modification History"));
}

QString modeEmptyMessage(DamageRepairMode mode)
{
    switch (mode) {
    case DamageRepairMode::repair:
        return formatPlaceholders(localizedString(QStringLiteral("damage_no_candidates_message_format")),
            {localizedString(QStringLiteral("damage_scan_button"))});
    case DamageRepairMode::restoreOnly:
        return localizedOr(QStringLiteral("damage_restore_no_candidates_message"),
            QStringLiteral("No original metadata snapshots are currently available to restore."));
    case DamageRepairMode::modificationHistory:
        break;
    }
    return localizedOr(QStringLiteral("modification_history_no_candidates_message"),
        QStringLiteral("No recent Sorvi metadata changes are currently available to restore."));
}

QString modeLoadingMessage(DamageRepairMode mode)
{
    switch (mode) {
    case DamageRepairMode::repair:
        return localizedString(QStringLiteral("damage_status_searching"));
    case DamageRepairMode::restoreOnly:
        return localizedOr(
            QStringLiteral("damage_restore_loading"), QStringLiteral("Loading original metadata snapshots…"));
    case DamageRepairMode::modificationHistory:
        break;
    }
    return localizedOr(
        QStringLiteral("modification_history_loading"), QStringLiteral("Loading Sorvi modification history…"));
}

namespace {

struct FilterInfo
{
    CandidateFilter filter;
    const char* raw;
    const char* titleKey;
};

constexpr FilterInfo filterTable[] = {
    {CandidateFilter::all, "all", "damage_filter_all"},
    {CandidateFilter::sortAlbumMismatch, "sortAlbumMismatch", "damage_filter_sort_album_mismatch"},
    {CandidateFilter::runtimeIssue, "runtimeIssue", "damage_filter_runtime_issue"},
    {CandidateFilter::identityGuard, "identityGuard", "damage_filter_identity_guard"},
    {CandidateFilter::resolverFailure, "resolverFailure", "damage_filter_resolver_failure"},
    {CandidateFilter::notFound, "notFound", "damage_filter_not_found"},
};

struct RegionInfo
{
    LookupRegion region;
    const char* raw;
    const char* code;
    const char* titleKey;
};

constexpr RegionInfo regionTable[] = {
    {LookupRegion::followSettings, "followSettings", nullptr, "damage_region_follow_settings"},
    {LookupRegion::jp, "jp", "jp", "toggle_fix_japanese"},
    {LookupRegion::kr, "kr", "kr", "toggle_fix_korean"},
    {LookupRegion::zhHans, "zhHans", "zh-hans", "toggle_fix_zh_hans"},
    {LookupRegion::zhHant, "zhHant", "zh-hant", "toggle_fix_zh_hant"},
    {LookupRegion::zhHantTW, "zhHantTW", "zh-hant-tw", "toggle_fix_zh_hant_tw"},
    {LookupRegion::th, "th", "th", "toggle_fix_thai"},
    {LookupRegion::us, "us", "us", "toggle_fix_english_us"},
    {LookupRegion::gb, "gb", "gb", "toggle_fix_english_uk"},
    {LookupRegion::de, "de", "de", "toggle_fix_german"},
    {LookupRegion::fr, "fr", "fr", "toggle_fix_french"},
    {LookupRegion::es, "es", "es", "toggle_fix_spanish_spain"},
};

const RegionInfo& info(LookupRegion region) { return regionTable[static_cast<int>(region)]; }

} // namespace

const QList<CandidateFilter>& allCandidateFilters()
{
    static const QList<CandidateFilter> all = [] {
        QList<CandidateFilter> list;
        for (const FilterInfo& entry : filterTable)
            list.append(entry.filter);
        return list;
    }();
    return all;
}

QString rawValue(CandidateFilter filter) { return QString::fromLatin1(filterTable[static_cast<int>(filter)].raw); }

std::optional<CandidateFilter> candidateFilterFromRawValue(const QString& raw)
{
    for (const FilterInfo& entry : filterTable) {
        if (raw == QLatin1String(entry.raw))
            return entry.filter;
    }
    return std::nullopt;
}

QString filterTitle(CandidateFilter filter)
{
    return localizedString(QString::fromLatin1(filterTable[static_cast<int>(filter)].titleKey));
}

QString rawValue(LookupRegion region) { return QString::fromLatin1(info(region).raw); }

std::optional<LookupRegion> lookupRegionFromRawValue(const QString& raw)
{
    for (const RegionInfo& entry : regionTable) {
        if (raw == QLatin1String(entry.raw))
            return entry.region;
    }
    return std::nullopt;
}

std::optional<QString> regionCode(LookupRegion region)
{
    const char* code = info(region).code;
    if (!code)
        return std::nullopt;
    return QString::fromLatin1(code);
}

QString regionTitle(LookupRegion region) { return localizedString(QString::fromLatin1(info(region).titleKey)); }

const QList<LookupRegion>& concreteRegions()
{
    static const QList<LookupRegion> regions = pickerRegions().mid(1);
    return regions;
}

const QList<LookupRegion>& pickerRegions()
{
    static const QList<LookupRegion> regions = [] {
        QList<LookupRegion> list;
        for (const RegionInfo& entry : regionTable)
            list.append(entry.region);
        return list;
    }();
    return regions;
}

std::optional<LookupRegion> lookupRegionCode(const std::optional<QString>& code)
{
    if (!code)
        return std::nullopt;
    const QString lowered = code->toLower();
    for (const RegionInfo& entry : regionTable) {
        if (entry.code && lowered == QLatin1String(entry.code))
            return entry.region;
    }
    return std::nullopt;
}

bool hasHistoryConflict(const DamageRepairCandidate& candidate)
{
    return candidate.runtimeIssueCategory && *candidate.runtimeIssueCategory == QLatin1String("history_input_conflict");
}

InitialLookupRegions initialLookupRegions(
    const QHash<QString, QString>& rowCodes, const QHash<QString, QString>& albumCodes)
{
    InitialLookupRegions regions;
    // Few distinct codes stand for every row: each is read once.
    QHash<QString, std::optional<LookupRegion>> read;
    const auto region = [&read](const QString& code) {
        auto known = read.constFind(code);
        if (known == read.cend())
            known = read.insert(code, lookupRegionCode(code));
        return *known;
    };
    if (!rowCodes.isEmpty()) {
        QHash<QString, LookupRegion>& rows = regions.rows.emplace();
        rows.reserve(rowCodes.size());
        for (auto it = rowCodes.cbegin(); it != rowCodes.cend(); ++it) {
            if (const auto found = region(it.value()))
                rows.insert(it.key(), *found);
        }
    }
    if (!albumCodes.isEmpty()) {
        QHash<QString, LookupRegion>& albums = regions.albums.emplace();
        const QString unknownKey = QString::fromLatin1(UnknownAlbumKey);
        const QString unknownText = localizedString(QStringLiteral("damage_unknown_album"));
        for (auto it = albumCodes.cbegin(); it != albumCodes.cend(); ++it) {
            const auto found = region(it.value());
            if (!found)
                continue;
            QString key = it.key().trimmed();
            if (key.isEmpty() || key == unknownKey || key == u"Unknown Album" || key == unknownText)
                key = unknownKey;
            albums.insert(key, *found);
        }
    }
    return regions;
}

QStringList normalizedLookupLanguages(const QStringList& codes)
{
    QStringList result;
    for (const QString& code : codes) {
        const QString lowered = code.toLower();
        if (!lowered.isEmpty() && !result.contains(lowered))
            result.append(lowered);
    }
    if (result.isEmpty())
        result.append(QStringLiteral("jp"));
    return result;
}

QString albumConflictKey(const DamageRepairCandidate& candidate)
{
    return foldedForMatching(candidate.currentAlbum.trimmed()).toLower() + QChar(0x1F)
        + foldedForMatching(candidate.currentAlbumArtist.trimmed()).toLower();
}

QHash<QString, QList<DamageRepairCandidate>> candidatesByAlbumKey(const QList<DamageRepairCandidate>& candidates)
{
    QHash<QString, QList<DamageRepairCandidate>> groups;
    for (const DamageRepairCandidate& candidate : candidates)
        groups[albumConflictKey(candidate)].append(candidate);
    return groups;
}

QString normalizedPID(const QString& id) { return id.trimmed().toUpper(); }

QStringList normalizedPIDs(const QSet<QString>& ids)
{
    QStringList result;
    result.reserve(ids.size());
    for (const QString& id : ids)
        result.append(normalizedPID(id));
    return result;
}

QHash<QString, RollbackMetadataSnapshot> originalSnapshotsByCandidate(
    const QHash<QString, QString>& sourceByCandidate, const QHash<QString, WriteRollbackJournalEntry>& latestEntries)
{
    QHash<QString, const WriteRollbackJournalEntry*> index;
    for (auto it = latestEntries.cbegin(); it != latestEntries.cend(); ++it) {
        const QString key = normalizedPID(it->persistentID);
        if (key.isEmpty())
            continue;
        const auto existing = index.constFind(key);
        if (existing == index.cend() || (*existing)->timestamp <= it->timestamp)
            index.insert(key, &*it);
    }
    QHash<QString, RollbackMetadataSnapshot> snapshots;
    for (auto it = sourceByCandidate.cbegin(); it != sourceByCandidate.cend(); ++it) {
        const WriteRollbackJournalEntry* entry = nullptr;
        const auto exact = latestEntries.constFind(it.value());
        if (exact != latestEntries.cend())
            entry = &*exact;
        else
            entry = index.value(normalizedPID(it.value()), nullptr);
        if (entry)
            snapshots.insert(it.key(), entry->rootBefore.value_or(entry->before));
    }
    return snapshots;
}

} // namespace sorvi
