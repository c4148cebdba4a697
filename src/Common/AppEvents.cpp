#include "Common/AppEvents.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace sorvi {

AppEvents& AppEvents::instance()
{
    static AppEvents* events = [] {
        auto* created = new AppEvents();
        if (auto* app = QCoreApplication::instance())
            created->moveToThread(app->thread());
        return created;
    }();
    return *events;
}

template <typename Emit> void AppEvents::postOnMain(Emit emitter)
{
    AppEvents* events = &instance();
    QMetaObject::invokeMethod(
        events, [events, emitter] { emitter(events); }, Qt::QueuedConnection);
}

void AppEvents::postPersistentStoreVersionMismatch(const QString& message)
{
    postOnMain([message](AppEvents* events) { emit events->persistentStoreVersionMismatch(message); });
}

void AppEvents::postReviewDecisionsChanged()
{
    postOnMain([](AppEvents* events) { emit events->reviewDecisionsChanged(); });
}

void AppEvents::postSettingsQuickActionRequested()
{
    postOnMain([](AppEvents* events) { emit events->settingsQuickActionRequested(); });
}

void AppEvents::postWindowVisibilityChanged(const QVariantMap& userInfo)
{
    postOnMain([userInfo](AppEvents* events) { emit events->windowVisibilityChanged(userInfo); });
}

} // namespace sorvi
