#pragma once

#include "Sharing/RunShareReport.h"
#include "Sharing/ShareChartIndex.h"

#include <QDateTime>
#include <QHash>
#include <QList>

#include <optional>

namespace sorvi {

// Entry positions of a chart index by catalogue track, by upper-case ISRC
// and by identity key, built once per selection.
struct ChartLookup
{
    QHash<QString, QList<qsizetype>> byTrack;
    QHash<QString, QList<qsizetype>> byISRC;
    QHash<QString, QList<qsizetype>> byIdentity;
    static ChartLookup build(const ShareChartIndex& index);
};

// Current ranks count only for an index at most three days old and not
// more than five minutes ahead of now.
bool chartIndexIsFresh(const ShareChartIndex& index, const QDateTime& now);

std::optional<qsizetype> matchChartEntry(const ShareRestorationExample& example, const ChartLookup& lookup,
    const QList<ShareChartIndex::Entry>& entries, bool fresh);

// The poster's three examples: charting songs first, best placed first, then
// the most recently written. Examples without artwork take a matching
// placement's.
QList<ShareRestorationExample> selectPosterExamples(
    const QList<ShareRestorationExample>& examples, const QDateTime& now, const ShareChartIndex& index);

} // namespace sorvi
