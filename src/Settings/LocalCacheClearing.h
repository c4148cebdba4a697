#pragma once

#include "Common/FileIO.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace sorvi {

// What a clear of the local caches found: paths removed, paths that were not
// there, and paths that could not be removed (with why).
struct LocalCacheClearReport
{
    QStringList removed;
    QStringList missing;
    QList<PathRemoval> failed;

    bool succeeded() const { return failed.isEmpty(); }
    // "path (why)" for each failure, one per line.
    QString failureLines() const;
};

// Only "version", "producer_version" and "producer_build", unchanged.
QJsonObject keepStoreVersionKeys(const QJsonObject& root);

// Throws away the application's cache folder (the artwork and the
// resolver's compiled modules among what it holds), the runner's cache,
// run-state and incremental-state files (and their temporary twins) in the
// data folder and the legacy folder, and the pending review queues (through
// the review store). The two per-mode result caches keep their
// "run_time_memory" in an otherwise empty file. Logs what it found. Walks
// and deletes folders: worker threads only.
LocalCacheClearReport clearLocalCacheFiles();

} // namespace sorvi
