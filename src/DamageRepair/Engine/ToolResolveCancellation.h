#pragma once

#include <QString>

#include <QMutex>
#include <QWaitCondition>

#include <exception>
#include <functional>
#include <map>

namespace sorvi {

// Lets the owner of a lookup stop its resolver from any thread: once
// cancelled, a running resolver call stops its process group and throws
// ToolResolveCancelled, and a later call throws before starting anything.
// Cancelling is for good.
class ToolResolveCancellation
{
public:
    void cancel();
    bool isCancelled() const;

    // Calls onCancel once when cancel() comes (on the cancelling thread), at
    // once when it already came. Answers an id for unsubscribe.
    quint64 subscribe(std::function<void()> onCancel);
    // After it returns, the callback is not running and never will.
    void unsubscribe(quint64 id);

    // Throws ToolResolveCancelled when cancelled.
    void check() const;

private:
    mutable QMutex m_mutex;
    QWaitCondition m_idle;
    bool m_cancelled = false;
    bool m_notifying = false;
    quint64 m_nextID = 0;
    std::map<quint64, std::function<void()>> m_subscribers;
};

// Thrown by a resolver call whose lookup was cancelled.
class ToolResolveCancelled : public std::exception
{
public:
    QString localizedDescription() const;
    const char* what() const noexcept override { return "The repair lookup was cancelled."; }
};

} // namespace sorvi
