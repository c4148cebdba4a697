#include "platform/TimerService.h"

#include "platform/Clock.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <sys/timerfd.h>
#include <unistd.h>

namespace sorvi::platform {
namespace {

std::atomic<TimerService*> installed{nullptr};

// QTimer counts monotonic time, which stands still while the machine
// sleeps, and holds at most INT_MAX ms; long waits are chained in steps and
// every step measures the wall-clock deadline afresh.
constexpr qint64 longestStepMs = 6LL * 60 * 60 * 1000;

class WallClockTimer final : public QObject
{
public:
    WallClockTimer(qint64 delayMs, qint64 toleranceMs, bool repeating, std::function<void()> onFire)
        : m_periodMs(std::max<qint64>(0, delayMs))
        , m_repeating(repeating)
        , m_onFire(std::move(onFire))
    {
        m_timer.setSingleShot(true);
        // Coarse timers may be late by about 5 %, which is what the
        // tolerances ask for; a precise timer is used when none is allowed.
        m_timer.setTimerType(toleranceMs > 0 ? Qt::CoarseTimer : Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &WallClockTimer::step);
        connect(&SystemTimeEvents::instance(), &SystemTimeEvents::changed, this, &WallClockTimer::arm);
        m_deadlineMs = nowMs() + m_periodMs;
        arm();
    }

    void cancel()
    {
        m_timer.stop();
        m_onFire = nullptr;
    }

private:
    static qint64 nowMs() { return clock().now().toMSecsSinceEpoch(); }

    void arm()
    {
        const qint64 remaining = std::clamp<qint64>(m_deadlineMs - nowMs(), 0, longestStepMs);
        m_timer.start(static_cast<int>(remaining));
    }

    void step()
    {
        if (nowMs() < m_deadlineMs) {
            arm();
            return;
        }
        if (m_repeating) {
            m_deadlineMs = nowMs() + std::max<qint64>(m_periodMs, 1);
            arm();
        }
        // The callback may drop this timer's handle; the copy outlives that.
        if (auto onFire = m_onFire)
            onFire();
    }

    QTimer m_timer;
    qint64 m_periodMs;
    qint64 m_deadlineMs = 0;
    bool m_repeating;
    std::function<void()> m_onFire;
};

// Dropping a handle may happen inside the timer's own callback, so the timer
// object goes away later, from the event loop.
class WallClockTimerHandle final : public TimerHandle
{
public:
    explicit WallClockTimerHandle(WallClockTimer* timer)
        : m_timer(timer)
    { }
    ~WallClockTimerHandle() override
    {
        m_timer->cancel();
        m_timer->deleteLater();
    }

private:
    WallClockTimer* m_timer;
};

} // namespace

std::unique_ptr<TimerHandle> QtTimerService::start(
    qint64 delayMs, qint64 toleranceMs, bool repeating, std::function<void()> onFire)
{
    return std::make_unique<WallClockTimerHandle>(
        new WallClockTimer(delayMs, toleranceMs, repeating, std::move(onFire)));
}

TimerService& timerService()
{
    static QtTimerService real;
    TimerService* current = installed.load();
    return current ? *current : real;
}

void setTimerService(TimerService* replacement) { installed.store(replacement); }

SystemTimeEvents& SystemTimeEvents::instance()
{
    static auto* events = new SystemTimeEvents;
    return *events;
}

void SystemTimeEvents::watchClockChanges()
{
    if (m_clockFd >= 0)
        return;
    // A timer on the real-time clock that is cancelled whenever the clock is
    // set: its descriptor turns readable with ECANCELED.
    m_clockFd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_clockFd < 0)
        return;
    auto armFarAway = [fd = m_clockFd] {
        itimerspec spec{};
        spec.it_value.tv_sec = std::numeric_limits<time_t>::max() / 2;
        ::timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr);
    };
    armFarAway();
    auto* notifier = new QSocketNotifier(m_clockFd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, armFarAway] {
        std::uint64_t expirations = 0;
        [[maybe_unused]] const auto ignored = ::read(m_clockFd, &expirations, sizeof expirations);
        armFarAway();
        emit changed();
    });
}

} // namespace sorvi::platform
