#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace sorvi::platform {

// A timer armed through the timer service; destroying it disarms it.
class TimerHandle
{
public:
    virtual ~TimerHandle() = default;
};

// Arms coarse timers that keep wall-clock deadlines: a machine that slept or
// a clock that was set is caught up with when SystemTimeEvents reports it.
// Tests install a fake that records delays and tolerances and fires on
// demand.
class TimerService
{
public:
    virtual ~TimerService() = default;
    // onFire runs on the calling thread's event loop; a repeating timer fires
    // every delayMs until its handle is gone.
    virtual std::unique_ptr<TimerHandle> start(
        qint64 delayMs, qint64 toleranceMs, bool repeating, std::function<void()> onFire)
        = 0;
};

class QtTimerService final : public TimerService
{
public:
    std::unique_ptr<TimerHandle> start(
        qint64 delayMs, qint64 toleranceMs, bool repeating, std::function<void()> onFire) override;
};

TimerService& timerService();
void setTimerService(TimerService* replacement);

// Tells wall-clock timers that the machine woke up, or that the clock or
// the time zone changed, so they measure their deadlines again.
class SystemTimeEvents : public QObject
{
    Q_OBJECT

public:
    static SystemTimeEvents& instance();

    // Watches for the clock being set (a kernel notification). Called once
    // by the application; the resume and time-zone notices come from the
    // desktop services.
    void watchClockChanges();
    void notifyChanged() { emit changed(); }

signals:
    void changed();

private:
    SystemTimeEvents() = default;
    int m_clockFd = -1;
};

} // namespace sorvi::platform
