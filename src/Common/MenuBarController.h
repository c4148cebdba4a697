#pragma once

#include <QObject>
#include <QString>

namespace sorvi {

// Turns the menu-bar mode and the run state into one flag: whether the
// menu-bar item is shown. One instance per process, made at start-up.
class MenuBarController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isInserted READ isInserted NOTIFY isInsertedChanged)

public:
    explicit MenuBarController(QObject* parent = nullptr);

    bool isInserted() const { return m_isInserted; }

    // "always" (and any unknown text) shows the item, "never" hides it,
    // "running" follows the run. The match is exact.
    static bool wantedInserted(const QString& mode, bool runnerIsRunning);

    // Computes the wanted flag now and, when it differs, changes it in a later
    // turn of the main event loop; callers still read the old value at once.
    void applyMenuBarMode(const QString& mode, bool runnerIsRunning);

    // Sets the flag; a change re-syncs the dockless status item.
    void setInserted(bool value);

    // The menu-bar extra's binding: hidden while the Dock icon is hidden.
    bool extraIsShown(bool hideDockIcon) const { return !hideDockIcon && m_isInserted; }
    // The user removed or restored the menu-bar extra. Ignored while the Dock
    // icon is hidden or the mode follows the run.
    void userChangedExtra(bool value, bool hideDockIcon, const QString& mode);

signals:
    void isInsertedChanged(bool isInserted);

private:
    bool m_isInserted = true;
};

} // namespace sorvi
