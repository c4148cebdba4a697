/*
 * Paces artwork presentation. enqueue() fills a bounded waiting list, nextPresentation() decides
 * whether its head may be shown now, and scheduleNextPresentation() hands that item to the
 * callback and arms a single-shot timer that runs it again for the rest. Enqueueing alone arms no
 * timer. A change of running, paused or visible stops the timer and schedules afresh from the new
 * state.
 */
#include "Runner/ArtworkCarousel.h"

#include <QElapsedTimer>

#include <cmath>

namespace sorvi {

void ArtworkCarouselState::enqueue(const ArtworkItem& item)
{
    if (!isRunning || !item.url || (current && current->url == item.url) || recentURLs.contains(*item.url))
        return;
    for (auto& waiting : pending) {
        if (waiting.url == item.url) {
            // A waiting duplicate keeps its place in the queue but takes the newer texts.
            waiting = item;
            return;
        }
    }
    pending.append(item);
    // The oldest give way: a 13th waiting item pushes out the first.
    if (pending.size() > MaxPending)
        pending.remove(0, pending.size() - MaxPending);
}

std::optional<ArtworkItem> ArtworkCarouselState::nextPresentation(double now)
{
    if (!hasSomethingToShow() || (lastPresentation && now - *lastPresentation < MinimumDisplaySeconds))
        return std::nullopt;
    const ArtworkItem item = pending.takeFirst();
    // A URL becomes recent only when its item is replaced; until then enqueue() refuses it through
    // current.
    if (current && current->url) {
        recentURLs.append(*current->url);
        if (recentURLs.size() > MaxRecent)
            recentURLs.remove(0, recentURLs.size() - MaxRecent);
    }
    current = item;
    lastPresentation = now;
    return item;
}

ArtworkCarousel::ArtworkCarousel(Present present, std::function<double()> uptime)
    : m_present(std::move(present))
    , m_uptime(std::move(uptime))
{
    if (!m_uptime) {
        m_uptime = [] {
            static QElapsedTimer clock = [] {
                QElapsedTimer t;
                t.start();
                return t;
            }();
            return double(clock.nsecsElapsed()) / 1e9;
        };
    }
    m_scheduled.setSingleShot(true);
    m_scheduled.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_scheduled, &QTimer::timeout, &m_scheduled, [this] { scheduleNextPresentation(); });
}

void ArtworkCarousel::scheduleNextPresentation()
{
    if (m_scheduled.isActive())
        return;
    const double now = m_uptime();
    if (const auto item = m_state.nextPresentation(now))
        m_present(*item);
    if (!m_state.hasSomethingToShow())
        return;
    // Shown at 10.0 and called at 11.5, this waits 2.5 s; a time already past gives 0.
    const double delay = m_state.lastPresentation
        ? std::max(*m_state.lastPresentation + ArtworkCarouselState::MinimumDisplaySeconds - now, 0.0)
        : 0.0;
    // Rounded up, since a timer firing a fraction early would find the minimum time not yet over.
    m_scheduled.start(int(std::ceil(delay * 1000)));
}

void ArtworkCarousel::reset()
{
    cancelScheduled();
    const bool visible = m_state.isVisible;
    // This clears isRunning too, so enqueue() refuses items until setRunning() turns it on again.
    m_state = {};
    m_state.isVisible = visible;
}

void ArtworkCarousel::setRunning(bool isRunning, bool isPaused)
{
    if (isRunning == m_state.isRunning && isPaused == m_state.isPaused)
        return;
    m_state.isRunning = isRunning;
    m_state.isPaused = isPaused;
    // A pause keeps the waiting items; only a stop drops them.
    if (!isRunning)
        m_state.pending.clear();
    cancelScheduled();
    scheduleNextPresentation();
}

void ArtworkCarousel::setVisible(bool visible)
{
    if (visible == m_state.isVisible)
        return;
    m_state.isVisible = visible;
    cancelScheduled();
    scheduleNextPresentation();
}

} // namespace sorvi
