#pragma once

#include <QObject>

namespace sorvi::platform {

// Whether the music app runs, and a notice when it quits. The desktop
// implementation watches the player's bus name; tests drive a fake.
class MusicAppMonitor : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool isMusicAppRunning() const = 0;

signals:
    // Emitted on the main thread when the music app has quit.
    void musicAppTerminated();
};

// The default until one is installed: with nothing to watch, the app is
// taken to run (its scripts fail on their own when it does not), so the
// automatic runs that wait for it are not held back for ever. It never
// reports the app quitting.
class NullMusicAppMonitor final : public MusicAppMonitor
{
    Q_OBJECT
public:
    using MusicAppMonitor::MusicAppMonitor;
    bool isMusicAppRunning() const override { return true; }
};

MusicAppMonitor& musicAppMonitor();
// nullptr restores the default.
void setMusicAppMonitor(MusicAppMonitor* monitor);

} // namespace sorvi::platform
