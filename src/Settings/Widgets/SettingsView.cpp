#include "Settings/Widgets/SettingsView.h"

#include "Common/Localization.h"

#include <QLabel>
#include <QVBoxLayout>

namespace sorvi {

SettingsView::SettingsView(Runner& runner, Scheduler& scheduler, MenuBarController& menuBarController,
    EnvironmentSetup& environmentSetup, QWidget* parent)
    : QWidget(parent)
    , m_runner(runner)
    , m_scheduler(scheduler)
    , m_menuBarController(menuBarController)
    , m_environmentSetup(environmentSetup)
{
    setObjectName(QStringLiteral("SettingsView"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(localizedString(QStringLiteral("settings_title")), this), 0, Qt::AlignCenter);
}

} // namespace sorvi
