/*
 * Carries out application-wide window requests and keeps the task bar state in step with the
 * activation policy. Every policy change and every status item created or destroyed recomputes one
 * answer and pushes it to all chrome windows. Callers own the status items; the host only counts
 * them through their destroyed signal.
 */
#include "platform/Widgets/WidgetsApplicationHost.h"

#include "platform/Widgets/ChromeWindow.h"
#include "platform/Widgets/TrayStatusItem.h"
#include "platform/Widgets/WindowIdentity.h"

#include <QApplication>
#include <QSystemTrayIcon>

namespace sorvi::platform {
namespace {
QList<ChromeWindow*> chromeWindows()
{
    QList<ChromeWindow*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<ChromeWindow*>(widget))
            windows.append(window);
    }
    return windows;
}
} // namespace

WidgetsApplicationHost::WidgetsApplicationHost(QObject* parent)
    : QObject(parent)
{ }

void WidgetsApplicationHost::setActivationPolicy(ActivationPolicy policy)
{
    m_policy = policy;
    applyPolicyToWindows();
}

bool WidgetsApplicationHost::windowsSkipTaskBar() const
{
    // All three conditions must hold: an accessory policy with a count of 0, or with no tray on
    // the desktop, keeps the windows in the task bar.
    return m_policy == ActivationPolicy::accessory && m_liveStatusItems > 0 && QSystemTrayIcon::isSystemTrayAvailable();
}

void WidgetsApplicationHost::applyPolicyToWindows()
{
    const bool skip = windowsSkipTaskBar();
    for (ChromeWindow* window : chromeWindows())
        window->setSkipsTaskBar(skip);
}

void WidgetsApplicationHost::activate()
{
    if (QWidget* active = QApplication::activeWindow())
        active->raise();
}

void WidgetsApplicationHost::bringAllWindowsToFront()
{
    // Each visible window is raised, but only one can be active, so the first found is brought
    // forward last and ends on top.
    QWidget* first = nullptr;
    for (ChromeWindow* window : chromeWindows()) {
        if (!window->isVisible())
            continue;
        window->raise();
        if (!first)
            first = window;
    }
    if (first)
        platform::bringWindowForward(first);
}

bool WidgetsApplicationHost::bringWindowForward(const QString& identifier)
{
    QWidget* window = findWindow(identifier);
    if (!window)
        return false;
    platform::bringWindowForward(window);
    return true;
}

void WidgetsApplicationHost::terminate() { QCoreApplication::quit(); }

std::unique_ptr<StatusItem> WidgetsApplicationHost::makeStatusItem()
{
    auto item = std::make_unique<TrayStatusItem>();
    ++m_liveStatusItems;
    // With this as the context object, the connection ends with the host, so an item that outlives
    // it does not touch the counter.
    connect(item.get(), &QObject::destroyed, this, [this] {
        --m_liveStatusItems;
        applyPolicyToWindows();
    });
    applyPolicyToWindows();
    return item;
}

} // namespace sorvi::platform
