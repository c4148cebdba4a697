#include "Automation/PowerHelperCalls.h"

#include <QMetaObject>
#include <QMutex>

namespace sorvi {

namespace {
QMutex sharedMutex;
PowerHelperCalls* sharedOverride = nullptr;
} // namespace

PowerHelperCalls::PowerHelperCalls(PowerHelperBackend* backend)
    : m_ownBackend(backend ? nullptr : std::make_unique<SystemPowerHelperBackend>())
    , m_backend(backend ? backend : m_ownBackend.get())
{ }

PowerHelperCalls::~PowerHelperCalls() { m_queue.drain(); }

void PowerHelperCalls::start(qint32 processID, const QString& sessionID, QObject* context, StartCompletion completion)
{
    {
        std::lock_guard lock(m_mutex);
        m_waitingStarts.insert(sessionID);
    }
    m_queue.async([this, processID, sessionID, guard = QPointer<QObject>(context), completion = std::move(completion)] {
        StartResult result;
        bool cancelled = false;
        {
            std::lock_guard lock(m_mutex);
            m_waitingStarts.remove(sessionID);
            cancelled = m_cancelledStarts.contains(sessionID);
        }
        if (cancelled) {
            result.outcome = StartResult::Outcome::cancelled;
        } else {
            try {
                m_backend->startSession(processID, sessionID);
            } catch (const SorviPowerHelperClient::HelperError& error) {
                result.outcome = StartResult::Outcome::failed;
                result.error = error;
            }
        }
        if (guard && completion) {
            QMetaObject::invokeMethod(
                guard.data(),
                [guard, completion, result] {
                    if (guard)
                        completion(result);
                },
                Qt::QueuedConnection);
        }
    });
}

void PowerHelperCalls::stop(const QString& sessionID)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_waitingStarts.contains(sessionID))
            m_cancelledStarts.insert(sessionID);
    }
    m_queue.async([this, sessionID] {
        bool neverStarted = false;
        {
            std::lock_guard lock(m_mutex);
            neverStarted = m_cancelledStarts.remove(sessionID);
        }
        if (!neverStarted)
            m_backend->stopSession(sessionID);
    });
}

PowerHelperCalls& PowerHelperCalls::shared()
{
    QMutexLocker lock(&sharedMutex);
    if (sharedOverride)
        return *sharedOverride;
    static PowerHelperCalls calls;
    return calls;
}

void PowerHelperCalls::setShared(PowerHelperCalls* calls)
{
    QMutexLocker lock(&sharedMutex);
    sharedOverride = calls;
}

} // namespace sorvi
