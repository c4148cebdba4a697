// Pause and resume of a running run.
#include "Runner/Runner.h"
#include "Runner/RunnerOutputReader.h"

#include <csignal>

namespace sorvi {

void Runner::writeRunLogLine(const QString& line)
{
    m_logQueue.async([this, line] { m_runLog.write(line); });
}

void Runner::setArtworkCarouselVisible(bool visible) { artwork().setVisible(visible); }

void Runner::pause()
{
    if (!m_isRunning || m_isPaused || m_isFinalizing)
        return;
    setPaused(true);
    setStatus({RunnerStatus::Kind::paused, 0});
    if (m_processSerial != 0 && m_processPid > 0)
        QMetaObject::invokeMethod(
            m_reader, [reader = m_reader] { reader->signalGroup(SIGUSR1); }, Qt::QueuedConnection);
    estimation().paused();
}

void Runner::resume()
{
    if (!m_isRunning || !m_isPaused || m_isFinalizing)
        return;
    setPaused(false);
    setStatus({RunnerStatus::Kind::running, 0});
    if (m_processSerial != 0 && m_processPid > 0)
        QMetaObject::invokeMethod(
            m_reader, [reader = m_reader] { reader->signalGroup(SIGUSR2); }, Qt::QueuedConnection);
    estimation().resumed();
}

} // namespace sorvi
