/*
 * Filters the window's UpdateRequest events to space out its repaints. A request that comes too
 * early is swallowed and a one-shot timer covers the rest of the interval; deliver() then sends
 * the window a new one.
 */
#include "Home/Widgets/Visuals/FrameRateLimiter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace sorvi {

FrameRateLimiter::FrameRateLimiter(QWidget* window, int intervalMs)
    : QObject(window)
    , m_window(window)
    , m_intervalMs(intervalMs)
{
    m_deferred.setSingleShot(true);
    m_deferred.setTimerType(Qt::PreciseTimer);
    connect(&m_deferred, &QTimer::timeout, this, &FrameRateLimiter::deliver);
    window->installEventFilter(this);
}

qint64 FrameRateLimiter::frameIntervalNs() const
{
    if (m_intervalMs > 0)
        return qint64(m_intervalMs) * 1000000;
    const QScreen* screen = m_window ? m_window->screen() : nullptr;
    // Without a screen, or with a rate below 1, 60 Hz is assumed: 16666666 ns a frame.
    const double rate = screen && screen->refreshRate() >= 1 ? screen->refreshRate() : 60.0;
    return qint64(1e9 / rate);
}

bool FrameRateLimiter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window || event->type() != QEvent::UpdateRequest || m_delivering)
        return false;
    // Qt asks again only once this request is served: held back, it stands
    // for every repaint asked for until the next frame.
    const qint64 interval = frameIntervalNs();
    const qint64 since = m_sinceFrame.isValid() ? m_sinceFrame.nsecsElapsed() : interval;
    if (since < interval) {
        // Rounded up so the timer does not aim short of the frame: 6.2 ms left starts 7 ms.
        if (!m_deferred.isActive())
            m_deferred.start(int(std::ceil(double(interval - since) / 1e6)));
        return true;
    }
    m_sinceFrame.start();
    return false;
}

void FrameRateLimiter::deliver()
{
    if (!m_window)
        return;
    m_sinceFrame.start();
    // sendEvent passes through eventFilter() before it returns; the clock has just restarted, so
    // without this flag the request would be held again.
    m_delivering = true;
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(m_window, &request);
    m_delivering = false;
}

} // namespace sorvi
