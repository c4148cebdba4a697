#pragma once

#include "Runner/ArtworkItem.h"

#include <QList>
#include <QTimer>

#include <functional>
#include <optional>

namespace sorvi {

// What the carousel shows and waits to show; times are seconds of uptime.
struct ArtworkCarouselState
{
    static constexpr int MaxPending = 12;
    static constexpr int MaxRecent = 12;
    static constexpr double MinimumDisplaySeconds = 4.0;

    std::optional<ArtworkItem> current;
    QList<ArtworkItem> pending;
    QList<QUrl> recentURLs;
    std::optional<double> lastPresentation;
    bool isRunning = false;
    bool isPaused = false;
    bool isVisible = true;

    void enqueue(const ArtworkItem& item);
    std::optional<ArtworkItem> nextPresentation(double now);
    bool hasSomethingToShow() const { return isRunning && !isPaused && isVisible && !pending.isEmpty(); }
};

// Paces the artwork of a run: each for at least 4 s, only while the run
// runs unpaused and the home window is visible. Main thread.
class ArtworkCarousel
{
public:
    using Present = std::function<void(const ArtworkItem&)>;
    // uptime: seconds of a monotonic clock (default: the process's).
    explicit ArtworkCarousel(Present present, std::function<double()> uptime = {});

    const ArtworkCarouselState& state() const { return m_state; }
    void enqueue(const ArtworkItem& item) { m_state.enqueue(item); }
    void scheduleNextPresentation();
    void reset();
    void setRunning(bool isRunning, bool isPaused);
    void setVisible(bool visible);
    bool hasScheduledPresentation() const { return m_scheduled.isActive(); }

private:
    void cancelScheduled() { m_scheduled.stop(); }

    ArtworkCarouselState m_state;
    Present m_present;
    std::function<double()> m_uptime;
    QTimer m_scheduled;
};

} // namespace sorvi
