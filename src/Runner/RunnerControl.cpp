// Pause and resume of a running run.
#include "Runner/Runner.h"
#include "Runner/RunnerOutputReader.h"

#include <QEventLoop>
#include <QTimer>

#include <csignal>
#include <utility>

namespace sorvi {

void Runner::writeRunLogLine(const QString& line)
{
    m_logQueue.async([this, line] { m_runLog.write(line); });
}

void Runner::setArtworkCarouselVisible(bool visible) { artwork().setVisible(visible); }

void Runner::stopForQuit(int limitMs)
{
    onRunCompleted = nullptr;
    finalizeWrites = nullptr;
    const auto busy = [this] { return m_isRunning || m_processSerial != 0 || m_isStarting; };
    if (!busy())
        return;
    QEventLoop loop;
    QTimer check;
    connect(&check, &QTimer::timeout, &loop, [&loop, busy] {
        if (!busy())
            loop.quit();
    });
    check.start(20);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    // A start still probing is called off; a child is stopped.
    ++m_startAttempt;
    m_heldLaunch = nullptr;
    if (m_isStarting && m_processSerial == 0) {
        abandonStart(QStringLiteral("cancelled"));
        setRunning(false);
    }
    stop();
    if (busy())
        loop.exec();
}

void Runner::pause()
{
    if (!m_isRunning || m_isPaused || m_isFinalizing)
        return;
    setPaused(true);
    setStatus({RunnerStatus::Kind::paused, 0});
    // A child still being launched gets the signal right after its launch.
    if (m_processSerial != 0)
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
    if (m_processSerial != 0)
        QMetaObject::invokeMethod(
            m_reader, [reader = m_reader] { reader->signalGroup(SIGUSR2); }, Qt::QueuedConnection);
    estimation().resumed();
    // A launch held by the pause goes on; a chain that ended a run or a
    // capture meanwhile starts its next run.
    if (auto held = std::exchange(m_heldLaunch, {}))
        held();
    startNextDroppedRun();
}

} // namespace sorvi
