#include "Common/Widgets/WindowLookup.h"

#include "platform/ApplicationHost.h"
#include "platform/Widgets/WindowIdentity.h"

#include <QTimer>

namespace sorvi {
namespace {
constexpr int kRetryDelayMs = 50;
constexpr int kFocusAttempts = 10;

void showWindow(const QString& identifier, const OpenWindowAction& openWindow, bool focusNewWindow)
{
    if (QWidget* window = platform::findWindow(identifier)) {
        platform::applicationHost().activate();
        platform::bringWindowForward(window);
        return;
    }
    platform::applicationHost().activate();
    const QString scene = identifier == QLatin1String("mainContent") ? QStringLiteral("main") : identifier;
    if (openWindow)
        openWindow(scene);
    if (focusNewWindow)
        focusWindowWhenAvailable(identifier, kFocusAttempts);
}
} // namespace

void showMainWindow(const OpenWindowAction& openWindow)
{
    // Opened as scene "main", found as "mainContent"; no follow-up focusing.
    showWindow(QStringLiteral("mainContent"), openWindow, false);
}

void showSettingsWindow(const OpenWindowAction& openWindow)
{
    showWindow(QStringLiteral("settings"), openWindow, true);
}

void showAboutWindow(const OpenWindowAction& openWindow) { showWindow(QStringLiteral("about"), openWindow, true); }

void focusWindowWhenAvailable(const QString& identifier, int attempts, const WindowFinder& finder)
{
    const WindowFinder find = finder ? finder : WindowFinder(platform::findWindow);
    if (QWidget* window = find(identifier)) {
        platform::applicationHost().activate();
        platform::bringWindowForward(window);
        return;
    }
    if (attempts <= 0)
        return;
    QTimer::singleShot(
        kRetryDelayMs, [identifier, attempts, find] { focusWindowWhenAvailable(identifier, attempts - 1, find); });
}

} // namespace sorvi
