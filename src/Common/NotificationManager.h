#pragma once

#include "Common/RunTrigger.h"
#include "platform/DesktopNotifications.h"

#include <QString>

#include <memory>
#include <optional>

namespace sorvi {

namespace platform {
class UserDefaults;
}

// The localised word for a trigger ("run_trigger_scheduled" / "run_trigger_manual").
QString runTriggerWord(RunTrigger trigger);

// Body of the run-finished notification: success for exit code 0, else the
// failure text with the trimmed last error line when there is one, else the
// exit-code text. The error line is redacted before it is shown.
QString runFinishedNotificationBody(RunTrigger trigger, int exitCode, const std::optional<QString>& lastError);

// The application's one entry to desktop notifications. It posts only while
// the user allows notifications and never asks for permission itself (see
// requestPermissionOnce). Every call returns at once from any thread; the
// outcome is never reported. A pending post holds the manager weakly, so a
// post whose manager is gone is dropped.
class NotificationManager : public std::enable_shared_from_this<NotificationManager>
{
public:
    static constexpr auto PermissionRequestedKey = "notificationPermissionRequested";

    // The process-wide instance, created on first use over the process-wide
    // notification service (platform::desktopNotifications()).
    static NotificationManager& shared();

    // center nullptr: the process-wide service, looked up at each use.
    static std::shared_ptr<NotificationManager> create(platform::DesktopNotifications* center = nullptr);

    platform::DesktopNotifications& center() const;

    // Title and body are trimmed; nothing is posted when either is then empty.
    void post(const QString& title, const QString& body);
    void postRunFinished(RunTrigger trigger, int exitCode, const std::optional<QString>& lastError);

    // Asks for permission (alert and sound) unless the key above is already
    // true; when the request completes, whatever its outcome, stores true.
    void requestPermissionOnce(platform::UserDefaults& defaults);

private:
    explicit NotificationManager(platform::DesktopNotifications* center);
    // Runs deliver with the manager when posting is allowed and the manager still exists.
    template <typename Deliver>
    void whenAllowed(Deliver deliver);
    void add(const QString& title, const QString& body);

    platform::DesktopNotifications* m_center;
};

} // namespace sorvi
