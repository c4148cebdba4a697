#pragma once

#include <QString>

#include <functional>

namespace sorvi::platform {

// The platform's user-notification service. Answers arrive on a thread of the
// service's choosing; add() is fire-and-forget.
enum class NotificationAuthorizationStatus {
    notDetermined,
    denied,
    authorized,
    provisional,
    ephemeral,
};

struct NotificationAuthorizationOptions
{
    bool alert = false;
    bool sound = false;
};

struct NotificationRequest
{
    // Unique per request, so no notification replaces another.
    QString identifier;
    QString title;
    QString body;
    bool defaultSound = false;
};

class DesktopNotifications
{
public:
    using AuthorizationCompletion = std::function<void(bool granted, const QString& error)>;
    using StatusCompletion = std::function<void(NotificationAuthorizationStatus status)>;

    virtual ~DesktopNotifications() = default;
    virtual void requestAuthorization(NotificationAuthorizationOptions options, AuthorizationCompletion completion) = 0;
    virtual void authorizationStatus(StatusCompletion completion) = 0;
    virtual void add(const NotificationRequest& request) = 0;
};

// Used until the application installs a real service: nothing can be shown,
// so nothing is ever authorised.
class UnavailableDesktopNotifications final : public DesktopNotifications
{
public:
    void requestAuthorization(NotificationAuthorizationOptions options, AuthorizationCompletion completion) override;
    void authorizationStatus(StatusCompletion completion) override;
    void add(const NotificationRequest& request) override;
};

// The process-wide service; nullptr restores the unavailable one. The
// installed object must outlive every use.
DesktopNotifications& desktopNotifications();
void setDesktopNotifications(DesktopNotifications* replacement);

} // namespace sorvi::platform
