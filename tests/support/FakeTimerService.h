#pragma once

#include "platform/TimerService.h"

#include <QList>

#include <memory>

namespace sorvi::test {

// Records every timer armed through the service; a test fires them by hand.
// Installed for its scope.
class FakeTimerService final : public platform::TimerService
{
public:
    struct Timer
    {
        qint64 delayMs = 0;
        qint64 toleranceMs = 0;
        bool repeating = false;
        bool armed = true;
        std::function<void()> onFire;
    };

    FakeTimerService() { platform::setTimerService(this); }
    ~FakeTimerService() override { platform::setTimerService(nullptr); }

    std::unique_ptr<platform::TimerHandle> start(
        qint64 delayMs, qint64 toleranceMs, bool repeating, std::function<void()> onFire) override
    {
        auto timer = std::make_shared<Timer>(Timer{delayMs, toleranceMs, repeating, true, std::move(onFire)});
        m_timers.append(timer);
        return std::make_unique<Handle>(timer);
    }

    const QList<std::shared_ptr<Timer>>& all() const { return m_timers; }
    QList<std::shared_ptr<Timer>> armed() const
    {
        QList<std::shared_ptr<Timer>> result;
        for (const auto& timer : m_timers)
            if (timer->armed)
                result.append(timer);
        return result;
    }
    // Fires an armed timer as its deadline would; a one-shot one disarms.
    static void fire(const std::shared_ptr<Timer>& timer)
    {
        if (!timer->armed)
            return;
        if (!timer->repeating)
            timer->armed = false;
        auto onFire = timer->onFire;
        onFire();
    }

private:
    struct Handle final : platform::TimerHandle
    {
        explicit Handle(std::shared_ptr<Timer> timer)
            : timer(std::move(timer))
        { }
        ~Handle() override { timer->armed = false; }
        std::shared_ptr<Timer> timer;
    };

    QList<std::shared_ptr<Timer>> m_timers;
};

} // namespace sorvi::test
