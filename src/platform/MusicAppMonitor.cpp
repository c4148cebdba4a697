#include "platform/MusicAppMonitor.h"

#include <QPointer>

namespace sorvi::platform {
namespace {
QPointer<MusicAppMonitor> installed;
} // namespace

MusicAppMonitor& musicAppMonitor()
{
    static NullMusicAppMonitor* none = new NullMusicAppMonitor;
    return installed ? *installed : *none;
}

void setMusicAppMonitor(MusicAppMonitor* monitor) { installed = monitor; }

} // namespace sorvi::platform
