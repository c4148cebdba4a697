#include "App/Widgets/AppWindowCommand.h"

#include "Common/Localization.h"

#include <QAction>

namespace sorvi {

void AppWindowCommandButton::trigger(const OpenWindowAction& openWindow) const
{
    if (destination == Destination::settings)
        showSettingsWindow(openWindow);
    else
        showAboutWindow(openWindow);
}

QAction* AppWindowCommandButton::makeAction(const OpenWindowAction& openWindow, QObject* parent) const
{
    auto* action = new QAction(localizedString(title), parent);
    if (destination == Destination::settings)
        action->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    action->setShortcutContext(Qt::ApplicationShortcut);
    const AppWindowCommandButton command = *this;
    QObject::connect(action, &QAction::triggered, action, [command, openWindow] { command.trigger(openWindow); });
    return action;
}

} // namespace sorvi
