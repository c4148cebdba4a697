#include "MusicAutomation/SelectionCollectorPresentation.h"

#include "Common/Localization.h"

namespace sorvi {

QString SelectionCollectorPresentation::summaryText(const MusicSelectionCollector& collector)
{
    if (const auto& failure = collector.failure()) {
        return localizedString(failure->kind == MusicSelectionCollector::Failure::Kind::unavailable
                ? QStringLiteral("collect_failed")
                : QStringLiteral("collect_not_authorized"));
    }
    if (const auto& notice = collector.notice())
        return *notice;
    if (!collector.basket().groups().isEmpty()) {
        return basketSummaryText(collector.basket().groups().size(), collector.totalTrackCount());
    }
    return localizedString(
        isActive(collector) ? QStringLiteral("collect_waiting") : QStringLiteral("collect_uses_music_selection"));
}

QString SelectionCollectorPresentation::basketSummaryText(qsizetype items, qsizetype tracks)
{
    return fillPlaceholders(localizedString(QStringLiteral("collect_summary_format")),
        {localizedPlural(QStringLiteral("collect_item_count_format"), items),
            localizedPlural(QStringLiteral("collect_track_count_format"), tracks)});
}

QList<MusicSelectionCollector::Playlist> SelectionCollectorPresentation::filteredPlaylists(
    const QList<MusicSelectionCollector::Playlist>& playlists, const QString& query)
{
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        return playlists;
    QList<MusicSelectionCollector::Playlist> kept;
    for (const auto& playlist : playlists) {
        if (playlist.name.contains(trimmed, Qt::CaseInsensitive))
            kept.append(playlist);
    }
    return kept;
}

} // namespace sorvi
