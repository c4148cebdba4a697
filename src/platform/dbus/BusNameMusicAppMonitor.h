#pragma once

#include "platform/MusicAppMonitor.h"

#include <QDBusServiceWatcher>
#include <QString>

namespace sorvi::platform {

// Follows the music app by its name on the session bus (for example its
// media-player name): registered means running, a vanished name is its quit
// notice. The first state is asked for without waiting.
class BusNameMusicAppMonitor final : public MusicAppMonitor
{
    Q_OBJECT
public:
    explicit BusNameMusicAppMonitor(const QString& busName, QObject* parent = nullptr);
    bool isMusicAppRunning() const override { return m_running; }

private:
    QDBusServiceWatcher m_watcher;
    bool m_running = false;
};

} // namespace sorvi::platform
