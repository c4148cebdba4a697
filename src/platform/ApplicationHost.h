#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace sorvi::platform {

// Whether the application shows itself in the task bar (regular) or lives
// only in its status item and windows (accessory).
enum class ActivationPolicy { regular, accessory };

// One entry of a menu; a separator has no title or action.
struct StatusMenuEntry
{
    QString title;
    // The key used with the primary modifier (",", "q"); empty for none.
    QString keyEquivalent;
    std::function<void()> action;
    bool isSeparator = false;
    // When not empty, the entry opens these instead of having an action.
    std::vector<StatusMenuEntry> submenu = {};
    // When set, the entry is a search field (title: its placeholder) and
    // the entries below it are the ones this returns for the typed text.
    std::function<QList<StatusMenuEntry>(const QString& text)> search = {};

    static StatusMenuEntry separator() { return {{}, {}, {}, true}; }
};

// A plain status item in the system's status area. Removed when destroyed.
class StatusItem
{
public:
    virtual ~StatusItem() = default;
    virtual void setToolTip(const QString& toolTip) = 0;
    virtual void setMenu(const QList<StatusMenuEntry>& entries) = 0;
};

// What the application shell asks of the desktop: the task-bar policy,
// activation, window ordering, termination and status items. The widgets
// build installs the real host; logic tests install fakes.
class ApplicationHost
{
public:
    virtual ~ApplicationHost() = default;

    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
    virtual ActivationPolicy activationPolicy() const = 0;
    // Brings the application forward, ignoring other applications.
    virtual void activate() = 0;
    // Every window of the application to the front; the first becomes key.
    virtual void bringAllWindowsToFront() = 0;
    // The first window carrying the identifier to the front as key window;
    // false when no window carries it.
    virtual bool bringWindowForward(const QString& identifier) = 0;
    virtual void terminate() = 0;
    // A new status item, or null when the desktop offers none.
    virtual std::unique_ptr<StatusItem> makeStatusItem() = 0;
};

// Without a display: remembers the policy, terminates through the event
// loop, has no windows and no status area.
class HeadlessApplicationHost final : public ApplicationHost
{
public:
    void setActivationPolicy(ActivationPolicy policy) override { m_policy = policy; }
    ActivationPolicy activationPolicy() const override { return m_policy; }
    void activate() override { }
    void bringAllWindowsToFront() override { }
    bool bringWindowForward(const QString&) override { return false; }
    void terminate() override;
    std::unique_ptr<StatusItem> makeStatusItem() override { return nullptr; }

private:
    ActivationPolicy m_policy = ActivationPolicy::regular;
};

// The process-wide host; restore the default with nullptr.
ApplicationHost& applicationHost();
void setApplicationHost(ApplicationHost* replacement);

} // namespace sorvi::platform
