#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace sorvi {

// The application's in-process notifications. Signals are always emitted on
// the main thread; post* may be called from any thread and return at once.
class AppEvents : public QObject
{
    Q_OBJECT

public:
    static AppEvents& instance();

    static void postPersistentStoreVersionMismatch(const QString& message);
    static void postReviewDecisionsChanged();
    static void postSettingsQuickActionRequested();
    static void postWindowVisibilityChanged(const QVariantMap& userInfo);

signals:
    void persistentStoreVersionMismatch(const QString& message);
    void reviewDecisionsChanged();
    void settingsQuickActionRequested();
    void windowVisibilityChanged(const QVariantMap& userInfo);

private:
    AppEvents() = default;
    template <typename Emit> static void postOnMain(Emit emitter);
};

} // namespace sorvi
