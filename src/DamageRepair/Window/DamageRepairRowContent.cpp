#include "DamageRepair/Window/DamageRepairRowContent.h"

#include "DamageRepair/Model/DamageRepairCandidate.h"
#include "DamageRepair/Window/DamageRepairPresentation.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace sorvi {

const QStringList& metadataDetailKeys()
{
    static const QStringList keys = {QStringLiteral("title"), QStringLiteral("artist"), QStringLiteral("album"),
        QStringLiteral("album_artist"), QStringLiteral("composer"), QStringLiteral("sort_album"),
        QStringLiteral("sort_artist"), QStringLiteral("sort_album_artist"), QStringLiteral("track_number"),
        QStringLiteral("disc_number"), QStringLiteral("genre")};
    return keys;
}

TrackRowLines trackRowLines(const DamageRepairCandidate& candidate, bool showsStatus, bool expanded)
{
    TrackRowLines lines;
    lines.status = showsStatus;
    lines.proposal = isFoundWithCorrection(candidate);
    if (lines.proposal) {
        for (const auto* proposed : {&candidate.correctWork, &candidate.correctMovement,
                 &candidate.correctMovementNumber, &candidate.correctMovementCount}) {
            lines.classicalChanges += proposed->has_value() ? 1 : 0;
        }
        lines.composer = candidate.correctComposer.has_value();
    }
    lines.runtimeIssue = candidate.runtimeIssueCount >= 1;
    lines.lookupNote = candidate.lookupSkipReason && !candidate.lookupSkipReason->isEmpty();
    lines.snapshot = candidate.rollbackOriginalCapturedAt && *candidate.rollbackOriginalCapturedAt > 0;
    lines.expanded = expanded;
    return lines;
}

TrackRowLines trackRowLines(const TrackRowContent& content)
{
    TrackRowLines lines;
    lines.status = content.showsStatus;
    lines.proposal = content.showsProposal;
    lines.classicalChanges = int(content.classicalChanges.size());
    lines.composer = content.composerLine.has_value();
    lines.runtimeIssue = content.runtimeIssueText.has_value();
    lines.lookupNote = content.lookupNoteText.has_value();
    lines.snapshot = content.snapshotText.has_value();
    lines.expanded = content.expanded;
    return lines;
}

QString trackDurationText(double seconds)
{
    // Rounded to whole seconds, as the Music app shows lengths.
    const qint64 total = std::isfinite(seconds) && seconds > 0 ? qint64(std::llround(seconds)) : 0;
    const qint64 hours = total / 3600;
    const qint64 minutes = (total / 60) % 60;
    const QString secondsText = QStringLiteral("%1").arg(total % 60, 2, 10, QLatin1Char('0'));
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(secondsText);
    return QStringLiteral("%1:%2").arg(minutes).arg(secondsText);
}

QString captureTimeText(double secondsSince1970, const QLocale& locale)
{
    // A corrupt journal time must not overflow the conversion.
    const double bounded = std::isfinite(secondsSince1970) ? std::clamp(secondsSince1970, -1e12, 1e12) : 0.0;
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(bounded * 1000.0)));
    return locale.toString(date.toLocalTime(), QLocale::ShortFormat);
}

} // namespace sorvi
