#include "DamageRepair/Window/DamageRepairSheet.h"

#include "Common/AppLog.h"
#include "Common/Localization.h"
#include "Common/RunOptionValues.h"
#include "Common/SettingDefaults.h"
#include "DamageRepair/Engine/TextFolding.h"
#include "DamageRepair/Window/DamageRepairWindowSession.h"

#include <algorithm>

namespace sorvi {

// MARK: Ignore and AI review

QList<DamageRepairCandidate> DamageRepairSheet::selectedCandidates() const
{
    QList<DamageRepairCandidate> selected;
    for (const DamageRepairCandidate& candidate : candidates()) {
        if (m_selectedIDs.contains(candidate.persistentID))
            selected.append(candidate);
    }
    return selected;
}

void DamageRepairSheet::saveIgnoreDecisions()
{
    if (m_closed)
        return;
    const QList<DamageRepairCandidate> selected = selectedCandidates();
    if (selected.isEmpty())
        return;
    setActiveConfirmation(std::nullopt);
    inBackground(
        [record = m_services.recordIgnoreDecisions, selected, scope = persistenceScope()]() -> IgnoreOutcome {
            if (!record)
                return {};
            try {
                return {std::nullopt, record(selected, scope)};
            } catch (const std::exception& error) {
                return {QString::fromUtf8(error.what()), std::nullopt};
            }
        },
        [selected](
            DamageRepairSheet& sheet, IgnoreOutcome outcome) { sheet.finishIgnoreDecisions(selected, outcome); });
}

void DamageRepairSheet::finishIgnoreDecisions(
    const QList<DamageRepairCandidate>& selected, const IgnoreOutcome& outcome)
{
    if (const std::optional<QString>& failure = outcome.failure) {
        AppLog::write(QStringLiteral("[DamageRepair] Ignore decisions not saved: ") + *failure);
        setRepairSummary(
            formatPlaceholders(localizedOr(QStringLiteral("damage_ignore_failed_format"),
                                   QStringLiteral("Could not save Ignore: %1. The selected results were kept.")),
                {*failure}));
        return;
    }
    QSet<QString> ids;
    for (const DamageRepairCandidate& candidate : selected)
        ids.insert(candidate.persistentID);
    deselect(ids);
    removeCandidates(ids);
    persistPendingCandidates();
    QString summary = localizedPlural(QStringLiteral("damage_ignore_summary_format"), selected.size());
    // What was ignored before could not be read: it may be offered again.
    if (outcome.keptAside)
        summary += QLatin1Char(' ')
            + formatPlaceholders(localizedOr(QStringLiteral("damage_ignore_earlier_kept_aside_format"),
                                     QStringLiteral("Earlier ignore decisions could not be read and were kept aside as "
                                                    "%1; results ignored before may be offered again.")),
                {*outcome.keptAside});
    setRepairSummary(summary);
}

void DamageRepairSheet::openAIReview()
{
    if (m_closed)
        return;
    const quint64 token = ++m_aiReviewToken;
    struct Sources
    {
        QStringList shared;
        QStringList recent;
    };
    inBackground(
        [recent = m_services.recentIssuesByPID, shared = m_services.sharedAIReviewSessionPIDs] {
            Sources sources;
            if (recent)
                sources.recent = recent(ReviewRetentionDays).keys();
            if (shared)
                sources.shared = shared();
            return sources;
        },
        [token](DamageRepairSheet& sheet, Sources sources) {
            if (token != sheet.m_aiReviewToken)
                return;
            // The selection as it is now: it may have changed during the read.
            QStringList ids(sheet.m_selectedIDs.cbegin(), sheet.m_selectedIDs.cend());
            if (ids.isEmpty())
                ids = sources.shared;
            if (ids.isEmpty())
                ids = sources.recent;
            if (ids.isEmpty()) {
                for (const DamageRepairCandidate& candidate : sheet.candidates())
                    ids.append(candidate.persistentID);
            }
            sheet.presentAIReview(std::move(ids));
        });
}

void DamageRepairSheet::presentAIReview(QStringList ids)
{
    // A track listed twice would be reviewed and counted twice.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (ids != m_aiReviewPIDs) {
        m_aiReviewPIDs = std::move(ids);
        emit aiReviewPIDsChanged();
    }
    setShowsAIReview(true);
}

void DamageRepairSheet::setShowsAIReview(bool shown)
{
    if (shown == m_showsAIReview)
        return;
    m_showsAIReview = shown;
    emit showsAIReviewChanged();
}

DamageRepairSheet::AIReviewSheetContent DamageRepairSheet::aiReviewSheetContent()
{
    AIReviewSheetContent content;
    content.pids = m_aiReviewPIDs;
    content.languages = settingsTargetCodes();
    content.enhanced = setting(QString::fromLatin1(SettingKey::enhancedMode), false);
    content.hanFamilyMode
        = m_services.defaults ? storedHanFamilyModeRaw(*m_services.defaults) : rawValue(HanFamilyMode::smart);
    // The AI review sheet may outlive this sheet.
    content.onApplied = [self = QPointer<DamageRepairSheet>(this)](const QString& persistentID, bool applied) {
        if (self)
            self->handleAIReviewApplied(persistentID, applied);
    };
    return content;
}

void DamageRepairSheet::handleAIReviewApplied(const QString& persistentID, bool applied)
{
    const QSet<QString> ids{persistentID};
    // The stores first, then the history window hears of it.
    m_services.runInBackground(
        [self = QPointer<DamageRepairSheet>(this), ids, applied, scope = persistenceScope(),
            invalidate = m_services.invalidateModeResults, removeIssues = m_services.removeRuntimeIssues,
            removeReviews = m_services.removeReviewRecords] {
            if (invalidate)
                invalidate(ids);
            if (applied && removeIssues)
                removeIssues(ids);
            if (applied && removeReviews)
                removeReviews(ids, scope, ReviewRetentionDays);
            postToMain(self, [](DamageRepairSheet& sheet) {
                if (const auto& changed = sheet.m_session.onModificationHistoryChanged())
                    changed();
            });
        });
    if (!applied)
        return;
    removeCandidate(persistentID);
    deselect(ids);
}

void DamageRepairSheet::removeCandidate(const QString& persistentID) { removeCandidates({persistentID}); }

void DamageRepairSheet::removeCandidates(const QSet<QString>& persistentIDs)
{
    if (persistentIDs.isEmpty())
        return;
    QList<DamageRepairCandidate> kept;
    for (const DamageRepairCandidate& candidate : candidates()) {
        if (!persistentIDs.contains(candidate.persistentID))
            kept.append(candidate);
    }
    if (kept.size() != candidates().size())
        setCandidates(kept);
}

} // namespace sorvi
