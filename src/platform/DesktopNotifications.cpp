#include "platform/DesktopNotifications.h"

#include <atomic>

namespace sorvi::platform {
namespace {
std::atomic<DesktopNotifications*> installed{nullptr};
} // namespace

void UnavailableDesktopNotifications::requestAuthorization(
    NotificationAuthorizationOptions, AuthorizationCompletion completion)
{
    if (completion)
        completion(false, QStringLiteral("No notification service is available."));
}

void UnavailableDesktopNotifications::authorizationStatus(StatusCompletion completion)
{
    if (completion)
        completion(NotificationAuthorizationStatus::notDetermined);
}

void UnavailableDesktopNotifications::add(const NotificationRequest&) { }

DesktopNotifications& desktopNotifications()
{
    static UnavailableDesktopNotifications unavailable;
    DesktopNotifications* current = installed.load();
    return current ? *current : unavailable;
}

void setDesktopNotifications(DesktopNotifications* replacement) { installed.store(replacement); }

} // namespace sorvi::platform
