#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <utility>

namespace sorvi {

// Hands call(receiver) to the main thread, where the receiver lives; the
// guard is only read there, so a receiver deleted meanwhile is seen as gone
// and the call dropped.
template <typename T, typename F> void postToMain(const QPointer<T>& receiver, F&& call)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [receiver, call = std::forward<F>(call)]() mutable {
            if (receiver)
                call(*receiver);
        },
        Qt::QueuedConnection);
}

} // namespace sorvi
