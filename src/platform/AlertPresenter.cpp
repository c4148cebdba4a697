#include "platform/AlertPresenter.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <memory>

namespace sorvi::platform {
namespace {

class DismissingAlertPresenter final : public AlertPresenter
{
public:
    int present(const AlertRequest&) override { return -1; }
};

DismissingAlertPresenter dismissingPresenter;
std::atomic<AlertPresenter*> installed{nullptr};

struct Handover
{
    enum class State { waiting, taken, withdrawn };
    QMutex mutex;
    State state = State::waiting;
    QSemaphore taken;
    QSemaphore answered;
    int answer = -1;
};

} // namespace

AlertPresenter& alertPresenter()
{
    AlertPresenter* presenter = installed.load();
    return presenter ? *presenter : dismissingPresenter;
}

void setAlertPresenter(AlertPresenter* replacement) { installed.store(replacement); }

std::optional<int> presentAlertFromAnyThread(const AlertRequest& request, int pickUpLimitMs)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return std::nullopt;
    if (QThread::currentThread() == application->thread())
        return alertPresenter().present(request);

    auto handover = std::make_shared<Handover>();
    QMetaObject::invokeMethod(
        application,
        [handover, request] {
            {
                QMutexLocker locker(&handover->mutex);
                if (handover->state == Handover::State::withdrawn)
                    return;
                handover->state = Handover::State::taken;
            }
            handover->taken.release();
            handover->answer = alertPresenter().present(request);
            handover->answered.release();
        },
        Qt::QueuedConnection);

    if (!handover->taken.tryAcquire(1, pickUpLimitMs)) {
        QMutexLocker locker(&handover->mutex);
        if (handover->state == Handover::State::waiting) {
            handover->state = Handover::State::withdrawn;
            return std::nullopt;
        }
    }
    handover->answered.acquire();
    return handover->answer;
}

} // namespace sorvi::platform
