#pragma once

#include "MusicAutomation/MusicSelectionCollector.h"

#include <QList>
#include <QString>

namespace sorvi {

// What the collector row shows, computed from the collector alone.
struct SelectionCollectorPresentation
{
    // Collecting or starting to: the start button has turned into Stop.
    static bool isActive(const MusicSelectionCollector& collector)
    {
        return collector.isCollecting() || collector.isStarting();
    }
    // The summary button's text: failure, notice, basket, waiting, idle.
    static QString summaryText(const MusicSelectionCollector& collector);
    // The basket's items and tracks, each counted in words.
    static QString basketSummaryText(qsizetype items, qsizetype tracks);
    // The picker's playlists: all for a blank query, else those whose name
    // holds the trimmed query, ignoring case.
    static QList<MusicSelectionCollector::Playlist> filteredPlaylists(
        const QList<MusicSelectionCollector::Playlist>& playlists, const QString& query);
    // Heights in points of the basket list and the picker's list.
    static int basketListHeight(qsizetype groups) { return int(std::min<qsizetype>(320, 48 * groups)); }
    static int playlistListHeight(qsizetype playlists) { return int(std::min<qsizetype>(300, 30 * playlists)); }
    static QString symbolName(bool isCollecting)
    {
        return isCollecting ? QStringLiteral("record.circle") : QStringLiteral("tray.and.arrow.down");
    }
};

} // namespace sorvi
