#include "Common/MenuBarController.h"

#include "Common/DocklessStatusItemController.h"

#include <QMetaObject>

namespace sorvi {

MenuBarController::MenuBarController(QObject* parent)
    : QObject(parent)
{ }

bool MenuBarController::wantedInserted(const QString& mode, bool runnerIsRunning)
{
    if (mode == QLatin1String("never"))
        return false;
    if (mode == QLatin1String("running"))
        return runnerIsRunning;
    return true;
}

void MenuBarController::applyMenuBarMode(const QString& mode, bool runnerIsRunning)
{
    const bool wanted = wantedInserted(mode, runnerIsRunning);
    if (wanted == m_isInserted)
        return;
    // The controller is the context: a queued change dies with it.
    QMetaObject::invokeMethod(
        this, [this, wanted] { setInserted(wanted); }, Qt::QueuedConnection);
}

void MenuBarController::setInserted(bool value)
{
    const bool old = m_isInserted;
    m_isInserted = value;
    if (old == value)
        return;
    emit isInsertedChanged(value);
    DocklessStatusItemController::shared().sync(*this);
}

void MenuBarController::userChangedExtra(bool value, bool hideDockIcon, const QString& mode)
{
    if (hideDockIcon || mode == QLatin1String("running") || value == m_isInserted)
        return;
    setInserted(value);
}

} // namespace sorvi
