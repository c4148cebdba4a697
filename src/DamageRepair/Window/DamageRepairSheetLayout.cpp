#include "DamageRepair/Window/DamageRepairSheetLayout.h"

#include "Common/Localization.h"
#include "DamageRepair/Engine/TextFolding.h"
#include "DamageRepair/Window/DamageRepairSheet.h"
#include "DamageRepair/Window/DamageRepairWindowSession.h"

#include <algorithm>

namespace sorvi {
namespace {

QString counted(const QString& key, const QString& english, qsizetype count)
{
    return formatPlaceholders(localizedOr(key, english), {QString::number(count)});
}

DamageRepairButtonLayout button(bool visible, bool enabled, QString text, QString toolTip = {})
{
    return {visible, visible && enabled, std::move(text), std::move(toolTip)};
}

// Every selected correction is still found with its correction in the cache.
bool canApply(const QSet<QString>& selectedCorrectionIDs, const PresentationCache& cache)
{
    if (selectedCorrectionIDs.isEmpty())
        return false;
    return std::all_of(selectedCorrectionIDs.cbegin(), selectedCorrectionIDs.cend(), [&cache](const QString& id) {
        const DamageRepairCandidate* candidate = cache.candidate(id);
        return candidate && isFoundWithCorrection(*candidate);
    });
}

} // namespace

DamageRepairSheetLayout DamageRepairSheetLayout::of(const DamageRepairSheet& sheet)
{
    DamageRepairSheetLayout layout;
    const DamageRepairWindowSession& session = sheet.session();
    const PresentationCache& cache = sheet.builtPresentation();
    const DamageRepairMode mode = sheet.mode();
    const bool repair = mode == DamageRepairMode::repair;
    const bool loading = session.isLoading();
    const QList<DamageRepairCandidate>& candidates = sheet.candidates();
    const bool repairRunning = sheet.repairInProgress();
    layout.busy = repairRunning || sheet.lookupInProgress() || sheet.scopedLookupInProgressCount() > 0;
    const bool idle = !layout.busy;

    // Header row.
    layout.title = modeTitle(mode);
    layout.loadingText = modeLoadingMessage(mode);
    layout.showsRefreshIndicator = loading && !candidates.isEmpty();
    layout.showsLookupProgress = repair && sheet.lookupInProgress();
    layout.lookupProgress = sheet.lookupProgress();
    layout.lookupProgressMaximum = std::max(1, sheet.lookupTotal());
    const QStringList progressValues{QString::number(sheet.lookupProgress()), QString::number(sheet.lookupTotal())};
    layout.lookupProgressText = formatPlaceholders(
        localizedOr(QStringLiteral("review_lookup_progress_count_format"), QStringLiteral("%1/%2")), progressValues);
    layout.lookupProgressAccessibleValue = formatPlaceholders(
        localizedOr(QStringLiteral("review_lookup_progress_value_format"), QStringLiteral("%1 / %2")), progressValues);
    layout.lookupProgressAccessibleName = localizedString(QStringLiteral("review_lookup_progress"));
    layout.aiReview = button(repair, !loading && idle, localizedString(QStringLiteral("ai_review_title")));
    layout.lookupAll = button(
        repair, !candidates.isEmpty() && !loading && idle, localizedString(QStringLiteral("damage_lookup_all")));

    // Action row.
    const QSet<QString>& selected = sheet.selectedIDs();
    layout.ignoreNextTime = button(mode != DamageRepairMode::modificationHistory, !selected.isEmpty() && !repairRunning,
        counted(
            QStringLiteral("damage_ignore_selected_format"), QStringLiteral("Ignore Next Time (%1)"), selected.size()));
    layout.undoLastWrite = button(mode == DamageRepairMode::modificationHistory, idle && !loading,
        localizedOr(QStringLiteral("damage_restore_undo_last_button"), QStringLiteral("Undo Last Write")));
    layout.acceptSet = DamageRepairSheet::acceptCurrentSelection(selected, cache);
    layout.acceptCurrent = button(sheet.hasHistoryInputConflict(), !layout.acceptSet.isEmpty() && idle,
        counted(QStringLiteral("damage_accept_current_selected_format"), QStringLiteral("Accept Current (%1)"),
            layout.acceptSet.size()),
        localizedOr(QStringLiteral("damage_accept_current_help"),
            QStringLiteral("Keep the selected tracks as they are now in Music and record those values as the new "
                           "history baseline.")));
    const QSet<QString>& restores = sheet.selectedRestoreIDs();
    layout.restoreOriginal = button(true, !restores.isEmpty() && idle,
        counted(QStringLiteral("damage_restore_selected_format"), QStringLiteral("Restore Original (%1)"),
            restores.size()));
    layout.apply = button(repair, canApply(sheet.selectedCorrectionIDs(), cache) && !repairRunning,
        counted(QStringLiteral("damage_apply_selected_format"), QStringLiteral("Apply Selected (%1)"),
            sheet.selectedCorrectionIDs().size()));

    // Selection and filter card.
    layout.visibleSelectableIDs = cache.visibleSelectableIDs();
    const int visibleCount = int(layout.visibleSelectableIDs.size());
    layout.visibleSelectionClears
        = !layout.visibleSelectableIDs.isEmpty() && selected.contains(layout.visibleSelectableIDs);
    layout.selectVisibleText = DamageRepairSheet::visibleSelectionButtonTitle(false, visibleCount);
    layout.clearVisibleText = DamageRepairSheet::visibleSelectionButtonTitle(true, visibleCount);
    layout.visibleSelection = button(!layout.visibleSelectableIDs.isEmpty(), idle,
        layout.visibleSelectionClears ? layout.clearVisibleText : layout.selectVisibleText);
    layout.showsLookupControls = repair && !candidates.isEmpty();
    layout.showsSelectionCard = layout.visibleSelection.visible || layout.showsLookupControls;
    layout.regionLabel = localizedString(QStringLiteral("damage_lookup_region_label"));
    layout.regionOptions = sheet.regionPickerOptions();
    layout.lookupRegion = sheet.lookupRegion();
    layout.filterLabel = localizedString(QStringLiteral("damage_filter_label"));
    layout.activeFilter = sheet.activeFilter();
    layout.selectedCount = int(selected.size());
    const QString badgeFormat = localizedString(QStringLiteral("damage_candidates_selected_format"));
    layout.badgeText = formatPlaceholders(badgeFormat, {QString::number(layout.selectedCount)});
    const qsizetype reference = std::max<qsizetype>(cache.selectableCount, layout.selectedCount);
    layout.badgeReferenceText = formatPlaceholders(badgeFormat, {QString::number(reference)});

    // Content area: the first that applies.
    if (loading && candidates.isEmpty()) {
        layout.content = Content::loading;
        layout.contentText = layout.loadingText;
    } else if (!cache.isBuilt) {
        layout.content = Content::preparing;
    } else if (candidates.isEmpty()) {
        layout.content = Content::empty;
        layout.contentSymbol = QStringLiteral("doc.text.magnifyingglass");
        // A repair review of the library can scan it again from here; its
        // text names the button only then.
        const bool scans = repair && sheet.persistenceScope() == DamageRepairReviewScope::repairWorkflow;
        const QString scanTitle = localizedString(QStringLiteral("damage_scan_button"));
        layout.scanLibrary = button(scans, true, scanTitle);
        if (const std::optional<QString> override = session.emptyMessageOverride()) {
            layout.contentText = *override;
            if (scans)
                layout.contentText += QLatin1Char(' ')
                    + formatPlaceholders(localizedOr(QStringLiteral("damage_scan_again_format"),
                                             QStringLiteral("Use %1 to check the library again.")),
                        {scanTitle});
        } else if (repair && !scans) {
            layout.contentText
                = localizedOr(QStringLiteral("damage_no_candidates_message"), QStringLiteral("No tracks need review."));
        } else {
            layout.contentText = modeEmptyMessage(mode);
        }
    } else if (cache.filtered.isEmpty()) {
        layout.content = Content::noMatch;
        layout.contentText = localizedString(QStringLiteral("damage_no_tracks_match_filter"));
        layout.contentSymbol = QStringLiteral("line.3.horizontal.decrease.circle");
    } else {
        layout.content = Content::list;
    }

    // Summary card.
    layout.counters.append(formatPlaceholders(
        localizedString(QStringLiteral("damage_candidates_format")), {QString::number(candidates.size())}));
    if (cache.isBuilt && cache.filtered.size() != candidates.size())
        layout.counters.append(formatPlaceholders(
            localizedString(QStringLiteral("damage_showing_count_format")), {QString::number(cache.filtered.size())}));
    if (cache.runtimeIssueCandidateCount >= 1)
        // The scan summary uses the same text after a sentence.
        layout.counters.append(formatPlaceholders(localizedString(QStringLiteral("damage_issue_linked_count_format")),
            {QString::number(cache.runtimeIssueCandidateCount)})
                                   .trimmed());
    if (repair && cache.correctionCandidateCount >= 1)
        layout.counters.append(
            formatPlaceholders(localizedString(QStringLiteral("damage_candidates_with_corrections_format")),
                {QString::number(cache.correctionCandidateCount)}));
    if (sheet.persistenceScope() == DamageRepairReviewScope::repairWorkflow
        && sheet.unmatchedCatalogDiagnosticCount() >= 1)
        layout.unmatchedDiagnostics = counted(QStringLiteral("damage_unmatched_diagnostics_format"),
            QStringLiteral("%1 unresolved catalog lookups kept in diagnostics; no repair evidence."),
            sheet.unmatchedCatalogDiagnosticCount());
    layout.summary = sheet.repairSummaryText();
    return layout;
}

} // namespace sorvi
