/*
 * Decides whether a child process starts with the user's token, without it, or not at all. The
 * token is tried first; if that fails, the error text is carried through an approval remembered
 * for the process, then an alert, then a notification. An alert button maps by its position to a
 * choice, so the alert and its mapping must change together. Requests for the settings can come
 * from a worker thread and are passed to the application's thread, where a flag is set and a
 * signal emitted.
 */
#include "Prerequisites/AppleDeveloperLaunch.h"

#include "Common/Localization.h"
#include "Common/NotificationManager.h"
#include "Prerequisites/AppleDeveloperCredentials.h"
#include "Prerequisites/AppleDeveloperTokenSigning.h"
#include "platform/AlertPresenter.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace sorvi {

PrerequisiteEvents& PrerequisiteEvents::instance()
{
    // The first caller may be a worker thread, so the object is moved to the application's thread;
    // moveToThread must run on the thread that owns the object, which here is the creating one. It
    // is never deleted, so it stays usable during shutdown.
    static PrerequisiteEvents* events = [] {
        auto* created = new PrerequisiteEvents();
        if (QCoreApplication* application = QCoreApplication::instance())
            created->moveToThread(application->thread());
        return created;
    }();
    return *events;
}

namespace AppleDeveloperToken {
namespace {

platform::AlertRequest fallbackAlert(const QString& errorText)
{
    // The button order is what choiceFor relies on: 0 uses the official way, 1 opens the settings,
    // 2 cancels.
    return {localizedString(QStringLiteral("apple_token_fallback_title")),
        localizedString(QStringLiteral("apple_token_fallback_body")).arg(errorText),
        {localizedString(QStringLiteral("apple_token_fallback_use_official")),
            localizedString(QStringLiteral("apple_token_fallback_open_settings")),
            localizedStringWithDefault(QStringLiteral("button_cancel"), std::nullopt, QStringLiteral("Cancel"))}};
}

OfficialFallbackChoice choiceFor(int button)
{
    // An index other than 0 and 1 counts as cancel, so an unexpected answer never approves a
    // launch without the token.
    switch (button) {
    case 0:
        return OfficialFallbackChoice::useOfficial;
    case 1:
        return OfficialFallbackChoice::openSettings;
    default:
        return OfficialFallbackChoice::cancel;
    }
}

void openTokenSettingsNow()
{
    // The flag is set before the signal, so a receiver that opens the settings already finds the
    // advanced section switched on.
    platform::UserDefaults::standard().set(QString::fromLatin1(ShowAdvancedSettingsKey), true);
    emit PrerequisiteEvents::instance().openAppleTokenSettingsRequested();
}

} // namespace

OfficialFallbackChoice presentFallbackAlert(const QString& errorText)
{
    return choiceFor(platform::alertPresenter().present(fallbackAlert(errorText)));
}

void openTokenSettings()
{
    QCoreApplication* application = QCoreApplication::instance();
    // The call is queued, so a worker does not wait for the GUI thread. Without an application
    // object it runs directly.
    if (application && QThread::currentThread() != application->thread()) {
        QMetaObject::invokeMethod(application, &openTokenSettingsNow, Qt::QueuedConnection);
        return;
    }
    openTokenSettingsNow();
}

AppleDeveloperLaunchCredential launchCredential(bool interactive, int alertPickUpLimitMs)
{
    QString description;
    try {
        return AppleDeveloperLaunchCredential::launch(launchToken(platform::clock().now()), std::nullopt);
    } catch (const AppleDeveloperTokenError& error) {
        description = error.localizedDescription();
    } catch (const std::exception& error) {
        description = QString::fromUtf8(error.what());
    }
    const QString note = localizedString(QStringLiteral("apple_token_fallback_log")).arg(description);
    OfficialFallbackApproval& approval = OfficialFallbackApproval::shared();
    // An approval given earlier skips the alert, but the note still goes with the launch.
    if (approval.approved())
        return AppleDeveloperLaunchCredential::launch(std::nullopt, note);

    if (interactive) {
        // The optional is tested, not the number: button 0 is a real answer, while an empty result
        // falls through to the notification.
        if (const auto button = platform::presentAlertFromAnyThread(fallbackAlert(description), alertPickUpLimitMs)) {
            const QString blocked = localizedString(QStringLiteral("apple_token_blocked_message")).arg(description);
            switch (choiceFor(*button)) {
            case OfficialFallbackChoice::useOfficial:
                // Only this answer is remembered. The notification path below sets no approval, so
                // a later interactive launch still asks.
                approval.setApproved(true);
                return AppleDeveloperLaunchCredential::launch(std::nullopt, note);
            case OfficialFallbackChoice::openSettings:
                openTokenSettings();
                // This launch stops even though the settings open, since the credential is not
                // fixed yet.
                return AppleDeveloperLaunchCredential::stop(blocked);
            case OfficialFallbackChoice::cancel:
                return AppleDeveloperLaunchCredential::stop(blocked);
            }
        }
        // The GUI thread could not take the alert: tell the user instead.
    }
    NotificationManager::shared().post(localizedString(QStringLiteral("apple_token_fallback_title")),
        localizedString(QStringLiteral("apple_token_fallback_notification")).arg(description));
    return AppleDeveloperLaunchCredential::launch(std::nullopt, note);
}

} // namespace AppleDeveloperToken
} // namespace sorvi
