#pragma once

#include "Stores/RecentWriteRecord.h"

#include <QList>
#include <QString>

namespace sorvi {

class SerialQueue;

// The tracks most recently written to the Music library, newest first, in
// recent_written_tracks.json. Operations run synchronously on the store's
// own serial queue.
class RecentWriteStore
{
public:
    static constexpr auto FileName = "recent_written_tracks.json";
    static constexpr auto QueueLabel = "SorviMusicGUI.RecentWriteStore";
    static constexpr auto GuardLabel = "recent write store";

    static QString fileURL();

    // Replaces the stored list (records without an ID dropped, no merging).
    static void save(const QList<RecentWriteRecord>& records);
    // Merges records into the stored list, newest per track wins, keeping at
    // most limit records.
    static void merge(const QList<RecentWriteRecord>& records, int limit);

    static SerialQueue& queue();
};

} // namespace sorvi
