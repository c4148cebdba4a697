#include "platform/LocalFileState.h"

#include <QFile>
#include <QStorageInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvi::platform {

LocalFileState localFileState(const QString& path)
{
    LocalFileState state;
    const QByteArray native = QFile::encodeName(path);
    struct statx attributes = {};
    state.exists = ::statx(AT_FDCWD, native.constData(), 0, STATX_BASIC_STATS, &attributes) == 0;
    state.writable = state.exists && ::access(native.constData(), W_OK) == 0;
    state.locked = state.exists && (attributes.stx_attributes_mask & STATX_ATTR_IMMUTABLE)
        && (attributes.stx_attributes & STATX_ATTR_IMMUTABLE);
    state.volume = QStorageInfo(path).rootPath();
    return state;
}

} // namespace sorvi::platform
