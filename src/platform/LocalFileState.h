#pragma once

#include <QString>

namespace sorvi::platform {

// What a refused write's diagnosis tells about a track's file.
struct LocalFileState
{
    bool exists = false;
    // This user may write it (always true for root, who skips the check).
    bool writable = false;
    // The immutable attribute (chattr +i); false when it cannot be read.
    bool locked = false;
    // The mount point of the file system that holds the path.
    QString volume;
};

LocalFileState localFileState(const QString& path);

} // namespace sorvi::platform
