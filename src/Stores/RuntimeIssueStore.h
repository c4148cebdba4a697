#pragma once

#include "Stores/RuntimeIssueRecord.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace sorvi {

class SerialQueue;

// The tracks the runner reported as issues, at most one record per track,
// in runtime_issues.json. Every operation runs synchronously on the store's
// own serial queue; never call one from inside another store's operation.
class RuntimeIssueStore
{
public:
    static constexpr auto FileName = "runtime_issues.json";
    static constexpr auto QueueLabel = "SorviMusicGUI.RuntimeIssueStore";
    static constexpr auto GuardLabel = "runtime issue store";

    static QString fileURL();

    // Issues last seen within the window (at least one day), keyed by their
    // stored persistent ID.
    static QHash<QString, RuntimeIssueRecord> load(int retentionDays);

    // Merges reports into the stored issues (counts add up, newest texts win).
    static void record(const QList<RuntimeIssueRecord>& records);

    // Removes every issue of the given tracks (trimmed, exact match).
    static void removeIssues(const QSet<QString>& persistentIDs);

    // Removes the issues and repair-workflow reviews of tracks missing from a
    // complete library snapshot; returns the removed IDs as stored. Hops onto
    // this store's queue and then the review store's, never nested.
    static QSet<QString> pruneDeletedTracks(qint64 trackCount, const QStringList& snapshotIDs,
        const QSet<QString>& extraCandidates = {}, const std::optional<QSet<QString>>& limitTo = std::nullopt,
        const QSet<QString>& alsoPresent = {});

    static SerialQueue& queue();
};

// Tracks that currently have a runtime issue or a pending repair review.
QSet<QString> pendingIssuePersistentIDs();

} // namespace sorvi
