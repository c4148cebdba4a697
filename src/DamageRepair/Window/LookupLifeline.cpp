#include "DamageRepair/Window/LookupLifeline.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <future>

namespace sorvi {

struct LookupLifeline::Waiter
{
    std::promise<bool> promise;
    std::atomic<bool> settled = false;

    void settle(bool ran)
    {
        if (!settled.exchange(true))
            promise.set_value(ran);
    }
};

namespace {

// Travels with a posted step: when the step is dropped unrun (abandoned, or
// the application's queue torn down), its waiter hears so.
template <typename Waiter> struct Delivery
{
    explicit Delivery(std::shared_ptr<Waiter> waiter)
        : waiter(std::move(waiter))
    { }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;
    ~Delivery() { waiter->settle(false); }
    std::shared_ptr<Waiter> waiter;
};

bool onMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

LookupLifeline::LookupLifeline()
    : m_cancellation(std::make_shared<ToolResolveCancellation>())
{ }

void LookupLifeline::abandon()
{
    std::set<std::shared_ptr<Waiter>> waiters;
    {
        QMutexLocker lock(&m_mutex);
        if (m_abandoned)
            return;
        m_abandoned = true;
        waiters.swap(m_waiters);
    }
    for (const auto& waiter : waiters)
        waiter->settle(false);
    m_cancellation->cancel();
}

bool LookupLifeline::isAbandoned() const
{
    QMutexLocker lock(&m_mutex);
    return m_abandoned;
}

bool LookupLifeline::runOnMainAndWait(std::function<void()> step)
{
    if (onMainThread()) {
        if (isAbandoned())
            return false;
        step();
        return true;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    auto waiter = std::make_shared<Waiter>();
    std::future<bool> answer = waiter->promise.get_future();
    {
        QMutexLocker lock(&m_mutex);
        if (m_abandoned)
            return false;
        m_waiters.insert(waiter);
    }
    auto delivery = std::make_shared<Delivery<Waiter>>(waiter);
    QMetaObject::invokeMethod(
        app,
        [self = shared_from_this(), step = std::move(step), delivery]() {
            if (self->isAbandoned())
                return;
            step();
            delivery->waiter->settle(true);
        },
        Qt::QueuedConnection);
    // From here only the posted step holds the delivery.
    delivery.reset();
    const bool ran = answer.get();
    QMutexLocker lock(&m_mutex);
    m_waiters.erase(waiter);
    return ran && !m_abandoned;
}

void LookupLifeline::postToMain(std::function<void()> step)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [self = shared_from_this(), step = std::move(step)]() {
            if (!self->isAbandoned())
                step();
        },
        Qt::QueuedConnection);
}

} // namespace sorvi
