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

// A monitor that never sees the app; the default until one is installed.
class NullMusicAppMonitor final : public MusicAppMonitor
{
    Q_OBJECT
public:
    using MusicAppMonitor::MusicAppMonitor;
    bool isMusicAppRunning() const override { return false; }
};

MusicAppMonitor& musicAppMonitor();
// nullptr restores the default.
void setMusicAppMonitor(MusicAppMonitor* monitor);

} // namespace sorvi::platform
