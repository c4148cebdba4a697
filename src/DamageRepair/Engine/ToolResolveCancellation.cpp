#include "DamageRepair/Engine/ToolResolveCancellation.h"

#include "Common/Localization.h"

namespace sorvi {

void ToolResolveCancellation::cancel()
{
    std::map<quint64, std::function<void()>> callbacks;
    {
        QMutexLocker lock(&m_mutex);
        if (m_cancelled)
            return;
        m_cancelled = true;
        m_notifying = true;
        callbacks.swap(m_subscribers);
    }
    for (auto& [id, callback] : callbacks)
        callback();
    QMutexLocker lock(&m_mutex);
    m_notifying = false;
    m_idle.wakeAll();
}

bool ToolResolveCancellation::isCancelled() const
{
    QMutexLocker lock(&m_mutex);
    return m_cancelled;
}

quint64 ToolResolveCancellation::subscribe(std::function<void()> onCancel)
{
    QMutexLocker lock(&m_mutex);
    const quint64 id = ++m_nextID;
    if (!m_cancelled) {
        m_subscribers.emplace(id, std::move(onCancel));
        return id;
    }
    lock.unlock();
    onCancel();
    return id;
}

void ToolResolveCancellation::unsubscribe(quint64 id)
{
    QMutexLocker lock(&m_mutex);
    m_subscribers.erase(id);
    // A cancel on another thread may be calling it right now.
    while (m_notifying)
        m_idle.wait(&m_mutex);
}

void ToolResolveCancellation::check() const
{
    if (isCancelled())
        throw ToolResolveCancelled();
}

QString ToolResolveCancelled::localizedDescription() const
{
    return localizedStringWithDefault(
        QStringLiteral("tool_resolve_cancelled"), std::nullopt, QStringLiteral("The lookup was cancelled."));
}

} // namespace sorvi
