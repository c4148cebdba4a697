#pragma once

#include "Runner/RunConfig.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace sorvi {

// Runs started by dropping tracks on the home window, in arrival order. An
// album drop waits (not ready) until its tracks are captured and holds back
// everything behind it. Exact repeats of a drop, and tracks the chain has
// already run, are not run again.
struct DroppedRunQueue
{
    struct Entry
    {
        QUuid id;
        RunConfig config;
        bool ready = true;
    };

    QList<Entry> entries;
    QSet<QString> seenPIDs; // upper case
    QSet<QString> seenRequests;

    // The queued configuration of a drop made while base was running.
    static RunConfig copyConfig(const RunConfig& drop, const RunConfig& base);
    static QString requestKey(const RunConfig& config);

    void uppercasedPIDs(const QStringList& ids);
    bool updateEntry(const QUuid& id, const QStringList& persistentIDs);
    void removeEntry(const QUuid& id);
    // The next runnable configuration, or none when the queue is empty or
    // its head still waits for a capture.
    std::optional<RunConfig> takeNextReadyRun();
};

} // namespace sorvi
