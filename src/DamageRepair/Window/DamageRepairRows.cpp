// What the track rows, album headers and metadata details of the review
// list show, and what their region buttons and disclosures do: the region
// overrides and the single-track and album-group lookups they start.
#include "DamageRepair/Window/DamageRepairSheet.h"

#include "Common/AppLog.h"
#include "Common/Localization.h"
#include "DamageRepair/Engine/TextFolding.h"

#include <cmath>

namespace sorvi {
namespace {

const QString Dash = QStringLiteral("—");

QString text(const char* key) { return localizedString(QString::fromLatin1(key)); }

QString format(const char* key, const QStringList& values)
{
    return formatPlaceholders(localizedString(QString::fromLatin1(key)), values);
}

// The reason text, else the raw reason (a note nothing recognises still shows).
QString reasonOrRaw(const QString& reason) { return reasonText(reason).value_or(reason); }

std::optional<QString> nonEmpty(const std::optional<QString>& value)
{
    if (value && !value->isEmpty())
        return value;
    return std::nullopt;
}

} // namespace

// MARK: Track rows

StatusBadge DamageRepairSheet::statusBadge(bool unresolvedClassicalIdentity, const DamageLookupStatus& status)
{
    using Tone = StatusBadge::Tone;
    if (unresolvedClassicalIdentity)
        return {QStringLiteral("questionmark.circle"), Tone::secondary};
    switch (status.kind) {
    case DamageLookupStatus::Kind::pending:
        return {QStringLiteral("clock"), Tone::secondary};
    case DamageLookupStatus::Kind::searching:
        return {QString(), Tone::secondary};
    case DamageLookupStatus::Kind::found:
        return {QStringLiteral("checkmark.circle.fill"), Tone::green};
    case DamageLookupStatus::Kind::noChange:
        return {QStringLiteral("checkmark.circle"), Tone::secondary};
    case DamageLookupStatus::Kind::notFound:
        return {QStringLiteral("exclamationmark.circle"), Tone::orange};
    case DamageLookupStatus::Kind::error:
        break;
    }
    return {QStringLiteral("exclamationmark.triangle.fill"), Tone::red};
}

QString DamageRepairSheet::statusHelpText(
    const DamageLookupStatus& status, const std::optional<QString>& lookupSkipReason)
{
    // The error's own message is not repeated: the lookups put it into the
    // skip reason as well.
    const QString note = reasonText(lookupSkipReason).value_or(QString()).trimmed();
    const auto withNote = [&note](const char* plain, const char* noted) {
        return note.isEmpty() ? text(plain) : format(noted, {note});
    };
    switch (status.kind) {
    case DamageLookupStatus::Kind::pending:
        return text("damage_status_pending");
    case DamageLookupStatus::Kind::searching:
        return text("damage_status_searching");
    case DamageLookupStatus::Kind::found:
        return withNote("damage_status_found", "damage_status_found_with_note_format");
    case DamageLookupStatus::Kind::noChange:
        return withNote("damage_status_no_change", "damage_status_no_change_with_note_format");
    case DamageLookupStatus::Kind::notFound:
        return withNote("damage_status_not_found", "damage_status_not_found_with_note_format");
    case DamageLookupStatus::Kind::error:
        break;
    }
    return withNote("damage_status_error", "damage_status_error_with_note_format");
}

TrackRowContent DamageRepairSheet::trackRowContent(const DamageRepairCandidate& candidate) const
{
    const QString& id = candidate.persistentID;
    TrackRowContent row;
    row.persistentID = id;
    row.selectable = m_cache.isSelectableID(id);
    row.selected = m_selectedIDs.contains(id);
    row.checkboxAccessibleName = format("review_select_track", {candidate.currentName, candidate.currentArtist});
    row.currentName = candidate.currentName;
    row.currentArtist = candidate.currentArtist;
    row.currentAlbum = candidate.currentAlbum;

    row.showsStatus = mode() == DamageRepairMode::repair;
    if (row.showsStatus) {
        const bool unresolved = candidate.isUnresolvedClassicalIdentity();
        row.status = statusBadge(unresolved, candidate.lookupStatus);
        if (unresolved) {
            row.statusHelp = candidate.lookupSkipReason ? reasonOrRaw(*candidate.lookupSkipReason) : QString();
        } else {
            row.statusHelp = statusHelpText(candidate.lookupStatus, candidate.lookupSkipReason);
        }
        row.regionAccessibleName = format("review_track_region", {candidate.currentName});
        row.regionAccessibleValue = regionTitle(m_rowRegions.value(id, LookupRegion::followSettings));
        row.regionEnabled = !m_lookupInProgress && m_scopedLookups <= 0 && !m_repairInProgress;
    }

    row.showsProposal = isFoundWithCorrection(candidate);
    if (row.showsProposal) {
        row.proposedName = candidate.correctName.value_or(candidate.currentName);
        row.proposedArtist = candidate.correctArtist.value_or(candidate.currentArtist);
        row.proposedAlbum = candidate.correctAlbum.value_or(candidate.currentAlbum);
        const struct
        {
            const char* label;
            const std::optional<QString>& current;
            const std::optional<QString>& proposed;
        } classical[] = {
            {"classical_field_work", candidate.work, candidate.correctWork},
            {"classical_field_movement", candidate.movement, candidate.correctMovement},
            {"classical_field_movement_number", candidate.movementNumber, candidate.correctMovementNumber},
            {"classical_field_movement_count", candidate.movementCount, candidate.correctMovementCount},
        };
        for (const auto& field : classical) {
            if (field.proposed) {
                row.classicalChanges.append(
                    {text(field.label), field.current.value_or(Dash) + QStringLiteral(" → ") + *field.proposed});
            }
        }
        if (candidate.correctComposer)
            row.composerLine = QStringLiteral("Composer: ") + *candidate.correctComposer;
    }

    row.sortAlbumText = format("damage_sort_album_format", {candidate.sortAlbum});
    // Two forms of the length: m:ss and plain seconds; a table uses either.
    // A candidate that came without a length (a post-run review) shows none.
    if (std::isfinite(candidate.duration) && candidate.duration > 0)
        row.durationText = format("damage_duration_format",
            {trackDurationText(candidate.duration), QString::number(candidate.duration, 'f', 1)});
    if (candidate.runtimeIssueCount >= 1) {
        const QString reason = reasonText(candidate.runtimeIssueReason).value_or(text("damage_runtime_issue_unknown"));
        row.runtimeIssueText = format("damage_runtime_issue_recent_format", {reason});
        row.runtimeIssueCountText
            = format("damage_runtime_issue_count_format", {QString::number(candidate.runtimeIssueCount)});
    }
    if (const auto skip = nonEmpty(candidate.lookupSkipReason))
        row.lookupNoteText = format("damage_lookup_note_format", {reasonOrRaw(*skip)});
    if (candidate.rollbackOriginalCapturedAt && *candidate.rollbackOriginalCapturedAt > 0) {
        row.snapshotText = formatPlaceholders(localizedOr(QStringLiteral("damage_restore_available_format"),
                                                  QStringLiteral("Original metadata snapshot available (%1).")),
            {captureTimeText(*candidate.rollbackOriginalCapturedAt)});
    }
    row.detailLabel = text("review_metadata_details");
    row.detailAccessibleName = format("review_metadata_details_for", {candidate.currentName});
    row.expanded = m_expandedMetadataIDs.contains(id);
    return row;
}

// MARK: Album headers

AlbumHeaderContent DamageRepairSheet::albumHeaderContent(const PresentationGroup& group) const
{
    AlbumHeaderContent header;
    header.key = group.key;
    header.title = group.title;
    header.countText = localizedPlural(QStringLiteral("damage_group_count_format"), group.items.size());
    qsizetype selected = 0;
    for (const qsizetype index : group.items) {
        if (index < 0 || index >= m_cache.candidates.size())
            continue;
        const QString& id = m_cache.candidates[index].persistentID;
        if (m_cache.isSelectableID(id) && !header.visibleSelectableIDs.contains(id)) {
            header.visibleSelectableIDs.insert(id);
            selected += m_selectedIDs.contains(id) ? 1 : 0;
        }
    }
    header.showsCheckbox = !header.visibleSelectableIDs.isEmpty();
    header.checked = header.showsCheckbox && selected == header.visibleSelectableIDs.size();
    if (header.showsCheckbox) {
        header.checkboxAccessibleName = format("review_select_album", {group.title});
        header.checkboxAccessibleValue = format(
            "review_album_selection", {QString::number(selected), QString::number(header.visibleSelectableIDs.size())});
    }
    header.showsRegionButton = mode() == DamageRepairMode::repair;
    if (header.showsRegionButton) {
        header.regionAccessibleName = format("review_album_region", {group.title});
        header.regionAccessibleValue = regionTitle(m_albumRegions.value(group.key, LookupRegion::followSettings));
        header.regionEnabled = !m_lookupInProgress && m_scopedLookups <= 0 && !m_repairInProgress;
    }
    return header;
}

// MARK: Regions of rows and albums

void DamageRepairSheet::openRegionPicker(const RegionPickerTarget& target) { setActiveRegionPicker(target); }

void DamageRepairSheet::chooseTrackRegion(LookupRegion region, const QString& persistentID)
{
    const LookupRegion previous = m_rowRegions.value(persistentID, LookupRegion::followSettings);
    setRowLookupRegionOverride(persistentID, region);
    if (region != previous)
        startSingleTrackLookup(persistentID, region);
}

void DamageRepairSheet::chooseAlbumRegion(LookupRegion region, const QString& albumKey)
{
    const LookupRegion previous = m_albumRegions.value(albumKey, LookupRegion::followSettings);
    setAlbumLookupRegionOverride(albumKey, region);
    if (region != previous)
        startAlbumGroupLookup(albumKey, region);
}

QStringList DamageRepairSheet::scopedLookupLanguages(LookupRegion region) const
{
    if (const auto code = regionCode(region))
        return {*code};
    if (const auto code = regionCode(m_lookupRegion))
        return {*code};
    return normalizedLookupLanguages(settingsTargetCodes());
}

std::optional<QString> DamageRepairSheet::scopedForcedTargetRegion(LookupRegion region) const
{
    if (const auto code = regionCode(region))
        return code;
    if (const auto code = regionCode(m_lookupRegion))
        return code;
    // With the setting on, the settings' one target is the checked forced code.
    if (setting(QStringLiteral("forceTargetRegionEnabled"), false))
        return settingsTargetCodes().value(0, QStringLiteral("jp"));
    return std::nullopt;
}

void DamageRepairSheet::startSingleTrackLookup(const QString& persistentID, LookupRegion region)
{
    if (m_lookupInProgress || m_scopedLookups >= 1)
        return;
    const QList<DamageRepairCandidate>& list = candidates();
    qsizetype index = -1;
    for (qsizetype i = 0; i < list.size() && index < 0; ++i) {
        if (list[i].persistentID == persistentID)
            index = i;
    }
    if (index < 0)
        return;
    // Copied before the begin step clears its lookup fields; the worker
    // never reads the live list.
    const DamageRepairCandidate candidate = list[index];
    const QStringList languages = scopedLookupLanguages(region);
    const std::optional<QString> forced = scopedForcedTargetRegion(region);
    beginSingleTrackLookup(index);
    AppLog::write(QStringLiteral("[DamageRepair] Single-track lookup started: ") + candidate.currentName
        + QStringLiteral(" (") + persistentID + QStringLiteral(") languages=") + languages.join(QLatin1Char(',')));
    lookupSingleTrack(candidate, languages, forced);
}

void DamageRepairSheet::startAlbumGroupLookup(const QString& key, LookupRegion region)
{
    if (m_lookupInProgress || m_scopedLookups >= 1)
        return;
    const QList<DamageRepairCandidate>& list = candidates();
    QList<qsizetype> indices;
    QList<DamageRepairCandidate> group;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (albumKey(list[i]) == key) {
            indices.append(i);
            group.append(list[i]);
        }
    }
    if (indices.isEmpty())
        return;
    const QStringList languages = scopedLookupLanguages(region);
    const std::optional<QString> forced = scopedForcedTargetRegion(region);
    beginAlbumGroupLookup(indices);
    AppLog::write(QStringLiteral("[DamageRepair] Album-group lookup started: sort_album=\"") + key
        + QStringLiteral("\" tracks=") + QString::number(group.size()) + QStringLiteral(" languages=")
        + languages.join(QLatin1Char(',')));
    lookupAlbumGroup(group, languages, forced, key);
}

// MARK: Metadata detail

void DamageRepairSheet::toggleMetadataDetail(const QString& persistentID)
{
    QSet<QString> expanded = m_expandedMetadataIDs;
    if (!expanded.remove(persistentID))
        expanded.insert(persistentID);
    setExpandedMetadataIDs(expanded);
}

QList<MetadataDetail> DamageRepairSheet::metadataDetails(const DamageRepairCandidate& candidate)
{
    const std::optional<QString> none;
    return {
        {QStringLiteral("title"), candidate.currentName, candidate.correctName},
        {QStringLiteral("artist"), candidate.currentArtist, candidate.correctArtist},
        {QStringLiteral("album"), candidate.currentAlbum, candidate.correctAlbum},
        {QStringLiteral("album_artist"), candidate.currentAlbumArtist, candidate.correctAlbumArtist},
        {QStringLiteral("composer"), candidate.composer, candidate.correctComposer},
        {QStringLiteral("sort_album"), candidate.sortAlbum, none},
        {QStringLiteral("sort_artist"), candidate.sortArtist, none},
        {QStringLiteral("sort_album_artist"), candidate.sortAlbumArtist, none},
        {QStringLiteral("track_number"), candidate.trackNumber, none},
        {QStringLiteral("disc_number"), candidate.discNumber, none},
        {QStringLiteral("genre"), candidate.genre, none},
    };
}

MetadataDetailContent DamageRepairSheet::metadataDetailContent(const DamageRepairCandidate& candidate) const
{
    const QString& id = candidate.persistentID;
    std::optional<RollbackMetadataSnapshot> snapshot;
    if (const auto found = m_originalSnapshots.constFind(id); found != m_originalSnapshots.constEnd())
        snapshot = *found;

    MetadataDetailContent content;
    content.showsOriginalColumn
        = mode() != DamageRepairMode::repair || candidate.rollbackOriginalCapturedAt.has_value() || snapshot;
    content.showsProposedColumn = isFoundWithCorrection(candidate);
    content.currentHeading = text("review_current_metadata");
    content.originalHeading = text("review_original_snapshot");
    content.originalHelp = text("review_original_snapshot_help");
    content.proposedHeading = text("review_proposed_changes");

    const QString loading = QStringLiteral("…");
    const QString notRecorded = text("review_history_not_recorded");
    const QString emptyValue = text("review_history_empty_value");
    for (const MetadataDetail& detail : metadataDetails(candidate)) {
        MetadataDetailRow row;
        row.label = localizedString(QStringLiteral("damage_restore_field_") + detail.key);
        row.current = detail.current.isEmpty() ? Dash : detail.current;
        // Until the load ends nothing is known about the original.
        const std::optional<QString> original
            = m_originalSnapshotsLoaded ? capturedSnapshotValue(snapshot, detail.key) : std::nullopt;
        row.originalPresent = original.has_value();
        row.originalDiffers = original && *original != detail.current;
        if (!m_originalSnapshotsLoaded)
            row.original = loading;
        else if (!original)
            row.original = notRecorded;
        else
            row.original = original->isEmpty() ? emptyValue : *original;
        row.proposed = detail.proposed.value_or(Dash);
        content.rows.append(row);
    }
    if (const auto skip = nonEmpty(candidate.lookupSkipReason))
        content.lookupNote = format("damage_lookup_note_format", {reasonOrRaw(*skip)});
    if (const auto issue = nonEmpty(candidate.runtimeIssueReason))
        content.runtimeIssue = format("damage_runtime_issue_recent_format", {reasonOrRaw(*issue)});
    return content;
}

} // namespace sorvi
