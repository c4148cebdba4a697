// The sheet's confirmations: partial-album conflicts, the prepared Apply,
// the alert texts and buttons, and the four operation starts.
#include "Common/AppLog.h"
#include "Common/Localization.h"
#include "DamageRepair/Engine/RestoreAlbumPreview.h"
#include "DamageRepair/Engine/TextFolding.h"
#include "DamageRepair/Window/DamageRepairSheet.h"
#include "DamageRepair/Window/DamageRepairWindowSession.h"

#include <QJsonObject>

#include <algorithm>

namespace sorvi {
namespace {

QString lowerUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

} // namespace

void DamageRepairSheet::setActiveConfirmation(const std::optional<ConfirmationState>& state)
{
    if (!state && !m_activeConfirmation)
        return;
    m_activeConfirmation = state;
    emit confirmationChanged();
}

void DamageRepairSheet::setConfirmationPresented(bool presented)
{
    if (!presented)
        setActiveConfirmation(std::nullopt);
}

QList<PartialAlbumRepairConflict> DamageRepairSheet::partialAlbumConflicts(
    const QList<DamageRepairCandidate>& selected) const
{
    QSet<QString> selectedIDs;
    for (const DamageRepairCandidate& candidate : selected)
        selectedIDs.insert(candidate.persistentID);
    QList<QString> albumOrder;
    QHash<QString, QList<const DamageRepairCandidate*>> albumLevel;
    for (const DamageRepairCandidate& candidate : selected) {
        if (!candidate.hasAlbumLevelCorrection())
            continue;
        const QString key = albumConflictKey(candidate);
        auto& list = albumLevel[key];
        if (list.isEmpty())
            albumOrder.append(key);
        list.append(&candidate);
    }
    if (albumLevel.isEmpty())
        return {};
    QHash<QString, int> totals;
    QHash<QString, int> unselected;
    for (const DamageRepairCandidate& candidate : candidates()) {
        const QString key = albumConflictKey(candidate);
        if (!albumLevel.contains(key))
            continue;
        ++totals[key];
        if (!selectedIDs.contains(candidate.persistentID))
            ++unselected[key];
    }
    QList<PartialAlbumRepairConflict> conflicts;
    for (const QString& key : std::as_const(albumOrder)) {
        if (unselected.value(key) == 0)
            continue;
        const DamageRepairCandidate& first = *albumLevel[key].first();
        QString title = first.currentAlbum.trimmed();
        if (title.isEmpty()) {
            title = albumKey(first);
            if (title == QLatin1String(UnknownAlbumKey))
                title = localizedString(QStringLiteral("damage_unknown_album"));
        }
        conflicts.append({key, title, first.currentAlbumArtist.trimmed(), int(albumLevel[key].size()), totals[key]});
    }
    std::stable_sort(conflicts.begin(), conflicts.end(),
        [this](const PartialAlbumRepairConflict& a, const PartialAlbumRepairConflict& b) {
            const int byTitle = m_builder.compare(a.albumTitle, b.albumTitle);
            if (byTitle != 0)
                return byTitle < 0;
            return m_builder.compare(a.albumArtist, b.albumArtist) < 0;
        });
    return conflicts;
}

QString DamageRepairSheet::partialAlbumConflictSummary(const QList<PartialAlbumRepairConflict>& conflicts)
{
    QStringList entries;
    for (const PartialAlbumRepairConflict& conflict : conflicts.mid(0, 3)) {
        QString entry = conflict.albumTitle;
        if (!conflict.albumArtist.isEmpty())
            entry += QStringLiteral(" / ") + conflict.albumArtist;
        entry += QStringLiteral(" (%1/%2)").arg(conflict.selectedCount).arg(conflict.totalCount);
        entries.append(entry);
    }
    QString summary = entries.join(QStringLiteral(", "));
    if (conflicts.size() > 3)
        summary += QStringLiteral(", +%1").arg(conflicts.size() - 3);
    return summary;
}

PreparedRepairOperation DamageRepairSheet::prepareRepairOperation(bool trackLevelOnly) const
{
    const QList<DamageRepairCandidate> items = selectedCorrectionCandidates();
    if (!trackLevelOnly)
        return {items, 0};
    QSet<QString> partial;
    for (const PartialAlbumRepairConflict& conflict : partialAlbumConflicts(items))
        partial.insert(conflict.albumKey);
    if (partial.isEmpty())
        return {items, 0};
    PreparedRepairOperation prepared;
    for (const DamageRepairCandidate& item : items) {
        if (!item.hasAlbumLevelCorrection() || !partial.contains(albumConflictKey(item))) {
            prepared.items.append(item);
            continue;
        }
        ++prepared.suppressedAlbumLevelTrackCount;
        DamageRepairCandidate trackOnly = item;
        trackOnly.correctAlbum.reset();
        trackOnly.correctAlbumArtist.reset();
        if (trackOnly.lookupStatus.is(DamageLookupStatus::Kind::found) && trackOnly.hasTrackLevelCorrection())
            prepared.items.append(trackOnly);
    }
    return prepared;
}

void DamageRepairSheet::requestApply()
{
    const QList<DamageRepairCandidate> selected = selectedCorrectionCandidates();
    if (selected.isEmpty())
        return;
    const QList<PartialAlbumRepairConflict> conflicts = partialAlbumConflicts(selected);
    setActiveConfirmation(conflicts.isEmpty() ? ConfirmationState::apply(int(selected.size()))
                                              : ConfirmationState::partialAlbum(conflicts));
}

QString DamageRepairSheet::confirmationTitle() const
{
    if (!m_activeConfirmation)
        return {};
    switch (m_activeConfirmation->kind) {
    case ConfirmationState::Kind::apply:
        return localizedString(QStringLiteral("damage_apply_alert_title"));
    case ConfirmationState::Kind::partialAlbum:
        return localizedOr(
            QStringLiteral("damage_partial_album_alert_title"), QStringLiteral("Album Metadata Needs Full Album"));
    case ConfirmationState::Kind::restore:
        return localizedOr(QStringLiteral("damage_restore_alert_title"), QStringLiteral("Restore Original Metadata?"));
    case ConfirmationState::Kind::undoLastWrite:
        return localizedOr(QStringLiteral("damage_restore_undo_last_alert_title"), QStringLiteral("Undo Last Write?"));
    case ConfirmationState::Kind::acceptCurrent:
        break;
    }
    return localizedOr(QStringLiteral("damage_accept_current_alert_title"), QStringLiteral("Accept Current Values?"));
}

QString DamageRepairSheet::confirmationMessage(const ConfirmationState& state)
{
    switch (state.kind) {
    case ConfirmationState::Kind::apply:
        return localizedPlural(QStringLiteral("damage_apply_alert_message_format"), state.selectionCount);
    case ConfirmationState::Kind::partialAlbum:
        return formatPlaceholders(localizedOr(QStringLiteral("damage_partial_album_alert_message_format"),
                                      QStringLiteral("Some selected repairs would change album-level metadata for "
                                                     "only part of an album, which can split Album view in Music. "
                                                     "Affected albums: %1. Select the full album first, or apply "
                                                     "track-level fields only.")),
            {partialAlbumConflictSummary(state.conflicts)});
    case ConfirmationState::Kind::restore:
        return localizedPlural(QStringLiteral("damage_restore_alert_message_format"), state.selectionCount);
    case ConfirmationState::Kind::undoLastWrite:
        return undoLastWriteMessage(state.entries);
    case ConfirmationState::Kind::acceptCurrent:
        break;
    }
    return localizedPlural(QStringLiteral("damage_accept_current_alert_message_format"), state.persistentIDs.size());
}

QString DamageRepairSheet::undoLastWriteMessage(const QList<WriteRollbackJournalEntry>& entries)
{
    const QString text
        = localizedPlural(QStringLiteral("damage_restore_undo_last_alert_message_format"), entries.size());
    const QString preview = undoConfirmationAlbumPreview(entries);
    return preview.isEmpty() ? text : text + QStringLiteral("\n\n") + preview;
}

QList<DamageRepairSheet::ConfirmationButton> DamageRepairSheet::confirmationButtons(const ConfirmationState& state)
{
    using Role = ConfirmationButton::Role;
    const ConfirmationButton cancel{localizedString(QStringLiteral("button_cancel")), Role::cancel, {}};
    switch (state.kind) {
    case ConfirmationState::Kind::apply:
        return {cancel,
            {localizedPlural(QStringLiteral("damage_apply_alert_button_format"), state.selectionCount),
                Role::destructive, [this] { startApply(false); }}};
    case ConfirmationState::Kind::partialAlbum:
        return {
            {localizedOr(QStringLiteral("damage_partial_album_track_only_button"), QStringLiteral("Track-Level Only")),
                Role::none, [this] { startApply(true); }},
            {localizedOr(QStringLiteral("damage_partial_album_continue_button"), QStringLiteral("Apply Anyway")),
                Role::destructive, [this] { startApply(false); }},
            cancel};
    case ConfirmationState::Kind::restore:
        return {cancel,
            {localizedPlural(QStringLiteral("damage_restore_alert_button_format"), state.selectionCount),
                Role::destructive, [this] { startRestoreOriginal(); }}};
    case ConfirmationState::Kind::undoLastWrite:
        return {cancel,
            {localizedPlural(QStringLiteral("damage_restore_undo_last_alert_button_format"), state.entries.size()),
                Role::destructive, [this, entries = state.entries] { startUndoLastWrite(entries); }}};
    case ConfirmationState::Kind::acceptCurrent:
        break;
    }
    return {cancel,
        {localizedPlural(QStringLiteral("damage_accept_current_alert_button_format"), state.persistentIDs.size()),
            Role::none, [this, ids = state.persistentIDs] { startAcceptCurrent(ids); }}};
}

// MARK: Starts

void DamageRepairSheet::run(const std::function<void(DamageRepairOperations&, DamageRepairSheet&)>& start)
{
    if (m_services.operations)
        start(*m_services.operations, *this);
    else
        endRepair(localizedString(QStringLiteral("damage_operation_unavailable")));
}

void DamageRepairSheet::handOver(
    const QString& label, int total, const std::function<void(DamageRepairOperations&, DamageRepairSheet&)>& start)
{
    setRepairInProgress(true);
    setRepairSummary(QStringLiteral("%1 (0/%2)").arg(label).arg(total));
    run(start);
}

void DamageRepairSheet::startApply(bool trackLevelOnly)
{
    setActiveConfirmation(std::nullopt);
    // Two writes at once would race on the same tracks and the journal.
    if (m_repairInProgress)
        return;
    const PreparedRepairOperation prepared = prepareRepairOperation(trackLevelOnly);
    if (prepared.items.isEmpty()) {
        if (trackLevelOnly)
            setRepairSummary(localizedOr(QStringLiteral("damage_partial_album_track_only_empty"),
                QStringLiteral("Only album-level changes are selected for partial albums. Select the full album "
                               "before applying those fixes.")));
        return;
    }
    setRepairInProgress(true);
    setRepairSummary(localizedString(QStringLiteral("damage_repair_in_progress")));
    DamageRepairApplyRequest request;
    request.operationID = QStringLiteral("repair_apply:") + lowerUuid();
    request.prepared = prepared;
    AppLog::diagnostic(QStringLiteral("repair_apply_start"), request.operationID,
        QJsonObject{{QStringLiteral("selected_count"), int(prepared.items.size())}});
    AppLog::write(QStringLiteral("[DamageRepair] Apply started for %1 selected tracks.").arg(prepared.items.size()));
    const bool reports = setting(QStringLiteral("enhancedMode"), false)
        && std::any_of(prepared.items.cbegin(), prepared.items.cend(),
            [](const DamageRepairCandidate& item) { return item.sourceEnhancedMode.value_or(false); });
    if (m_services.beginExperienceRun)
        request.experienceRunToken = m_services.beginExperienceRun(reports);
    request.strictIdMatch = setting(QStringLiteral("strictIdMatch"), true);
    run([request](DamageRepairOperations& operations, DamageRepairSheet& sheet) { operations.apply(sheet, request); });
}

std::optional<WriteRollbackJournalEntry> DamageRepairSheet::restoreEntriesForSelection(
    const DamageRepairCandidate& candidate, const QHash<QString, WriteRollbackJournalEntry>& latest,
    const QHash<QString, WriteRollbackJournalEntry>& latestByNormalizedID)
{
    const QString key = candidate.rollbackSourcePersistentID.value_or(candidate.persistentID);
    auto found = latest.constFind(key);
    if (found == latest.cend()) {
        found = latestByNormalizedID.constFind(normalizedPID(key));
        if (found == latestByNormalizedID.cend())
            return std::nullopt;
    }
    WriteRollbackJournalEntry entry = *found;
    entry.persistentID = candidate.persistentID.trimmed();
    if (entry.rootBefore)
        entry.before = *entry.rootBefore;
    return entry;
}

void DamageRepairSheet::startRestoreOriginal()
{
    const QList<DamageRepairCandidate> selected = selectedCandidates();
    if (selected.isEmpty())
        return;
    setActiveConfirmation(std::nullopt);
    if (m_repairInProgress || !m_services.latestJournalEntries)
        return;
    // The journal is read on a worker; a newer start makes this one stale.
    const quint64 token = ++m_restoreToken;
    inBackground([latest = m_services.latestJournalEntries] { return latest(); },
        [token, selected](DamageRepairSheet& sheet, QHash<QString, WriteRollbackJournalEntry> latest) {
            sheet.finishRestoreStart(token, selected, latest);
        });
}

void DamageRepairSheet::finishRestoreStart(quint64 token, const QList<DamageRepairCandidate>& selected,
    const QHash<QString, WriteRollbackJournalEntry>& latest)
{
    if (token != m_restoreToken || m_repairInProgress)
        return;
    QHash<QString, WriteRollbackJournalEntry> byNormalized;
    for (const WriteRollbackJournalEntry& entry : latest) {
        const QString key = normalizedPID(entry.persistentID);
        if (key.isEmpty())
            continue;
        const auto existing = byNormalized.constFind(key);
        if (existing == byNormalized.cend() || existing->timestamp <= entry.timestamp)
            byNormalized.insert(key, entry);
    }
    QList<WriteRollbackJournalEntry> entries;
    for (const DamageRepairCandidate& candidate : selected) {
        if (auto entry = restoreEntriesForSelection(candidate, latest, byNormalized))
            entries.append(*entry);
    }
    if (entries.isEmpty()) {
        setRepairSummary(localizedOr(QStringLiteral("damage_restore_missing_snapshot"),
            QStringLiteral("No stored original metadata snapshot is available for the selected tracks.")));
        return;
    }
    DamageRepairRestoreRequest request;
    request.action = QStringLiteral("restore_original");
    request.entries = entries;
    request.logPrefix = QStringLiteral("Damage restore");
    request.progressLabel
        = localizedOr(QStringLiteral("damage_restore_in_progress"), QStringLiteral("Restoring original metadata…"));
    request.reviewScopes = {persistenceScope()};
    request.historyChanged = mode() == DamageRepairMode::modificationHistory;
    handOver(request.progressLabel, int(entries.size()),
        [request](
            DamageRepairOperations& operations, DamageRepairSheet& sheet) { operations.restore(sheet, request); });
}

void DamageRepairSheet::startUndoLastWrite(const QList<WriteRollbackJournalEntry>& entries)
{
    if (entries.isEmpty() || m_repairInProgress)
        return;
    setActiveConfirmation(std::nullopt);
    DamageRepairRestoreRequest request;
    request.action = QStringLiteral("undo_last_write");
    request.entries = entries;
    request.logPrefix = QStringLiteral("Undo last write");
    request.progressLabel
        = localizedOr(QStringLiteral("damage_restore_undo_last_in_progress"), QStringLiteral("Undoing last write…"));
    request.reviewScopes = {DamageRepairReviewScope::repairWorkflow, DamageRepairReviewScope::restoreWorkflow,
        DamageRepairReviewScope::modificationHistory, DamageRepairReviewScope::dryRunReview};
    request.historyChanged = true;
    handOver(request.progressLabel, int(entries.size()),
        [request](
            DamageRepairOperations& operations, DamageRepairSheet& sheet) { operations.restore(sheet, request); });
}

void DamageRepairSheet::startAcceptCurrent(const QStringList& persistentIDs)
{
    if (persistentIDs.isEmpty() || m_repairInProgress)
        return;
    setActiveConfirmation(std::nullopt);
    DamageRepairAcceptCurrentRequest request;
    request.persistentIDs = persistentIDs;
    request.progressLabel
        = localizedOr(QStringLiteral("damage_accept_current_progress"), QStringLiteral("Recording current values"));
    handOver(request.progressLabel, int(persistentIDs.size()),
        [request](DamageRepairOperations& operations, DamageRepairSheet& sheet) {
            operations.acceptCurrent(sheet, request);
        });
}

} // namespace sorvi
