#include "Common/NotificationManager.h"

#include "Common/AppLog.h"
#include "Common/Localization.h"
#include "platform/UserDefaults.h"

#include <QUuid>

namespace sorvi {
namespace {

bool allowsPosting(platform::NotificationAuthorizationStatus status)
{
    return status == platform::NotificationAuthorizationStatus::authorized
        || status == platform::NotificationAuthorizationStatus::provisional;
}

} // namespace

QString runTriggerWord(RunTrigger trigger)
{
    return localizedString(trigger == RunTrigger::scheduled ? QStringLiteral("run_trigger_scheduled")
                                                            : QStringLiteral("run_trigger_manual"));
}

QString runFinishedNotificationBody(RunTrigger trigger, int exitCode, const std::optional<QString>& lastError)
{
    const QString word = runTriggerWord(trigger);
    if (exitCode == 0)
        return localizedString(QStringLiteral("notification_run_success_body_format")).arg(word);
    const QString code = QString::number(exitCode);
    const QString error = lastError ? lastError->trimmed() : QString();
    if (!error.isEmpty()) {
        // The runner's last line can quote a token or a signed URL.
        return localizedString(QStringLiteral("notification_run_failed_body_format"))
            .arg(word, code, AppLog::redact(error));
    }
    return localizedString(QStringLiteral("notification_run_exit_code_body_format")).arg(word, code);
}

NotificationManager& NotificationManager::shared()
{
    static const std::shared_ptr<NotificationManager> instance = create();
    return *instance;
}

std::shared_ptr<NotificationManager> NotificationManager::create(platform::DesktopNotifications* center)
{
    return std::shared_ptr<NotificationManager>(new NotificationManager(center));
}

NotificationManager::NotificationManager(platform::DesktopNotifications* center)
    : m_center(center)
{
}

platform::DesktopNotifications& NotificationManager::center() const
{
    return m_center ? *m_center : platform::desktopNotifications();
}

template <typename Deliver>
void NotificationManager::whenAllowed(Deliver deliver)
{
    std::weak_ptr<NotificationManager> weak = weak_from_this();
    center().authorizationStatus([weak, deliver](platform::NotificationAuthorizationStatus status) {
        if (!allowsPosting(status))
            return;
        if (const std::shared_ptr<NotificationManager> manager = weak.lock())
            deliver(*manager);
    });
}

void NotificationManager::post(const QString& title, const QString& body)
{
    const QString trimmedTitle = title.trimmed();
    const QString trimmedBody = body.trimmed();
    if (trimmedTitle.isEmpty() || trimmedBody.isEmpty())
        return;
    whenAllowed([trimmedTitle, trimmedBody](NotificationManager& manager) { manager.add(trimmedTitle, trimmedBody); });
}

void NotificationManager::postRunFinished(RunTrigger trigger, int exitCode, const std::optional<QString>& lastError)
{
    whenAllowed([trigger, exitCode, lastError](NotificationManager& manager) {
        const QString title
            = localizedString(QStringLiteral("notification_run_finished_title_format")).arg(runTriggerWord(trigger));
        manager.add(title, runFinishedNotificationBody(trigger, exitCode, lastError));
    });
}

void NotificationManager::add(const QString& title, const QString& body)
{
    platform::NotificationRequest request;
    request.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces);
    request.title = title;
    request.body = body;
    request.defaultSound = true;
    center().add(request);
}

void NotificationManager::requestPermissionOnce(platform::UserDefaults& defaults)
{
    const QString key = QString::fromLatin1(PermissionRequestedKey);
    if (defaults.boolValue(key))
        return;
    center().requestAuthorization({.alert = true, .sound = true},
                                  [&defaults, key](bool, const QString&) { defaults.set(key, true); });
}

} // namespace sorvi
