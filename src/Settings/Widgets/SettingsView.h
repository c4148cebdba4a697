#pragma once

#include <QWidget>

namespace sorvi {

class EnvironmentSetup;
class MenuBarController;
class Runner;
class Scheduler;

// The settings window's content. Holds the shared state objects it is
// given; the settings themselves arrive with the settings subsystem.
class SettingsView : public QWidget
{
    Q_OBJECT

public:
    SettingsView(Runner& runner, Scheduler& scheduler, MenuBarController& menuBarController,
        EnvironmentSetup& environmentSetup, QWidget* parent = nullptr);

private:
    Runner& m_runner;
    Scheduler& m_scheduler;
    MenuBarController& m_menuBarController;
    EnvironmentSetup& m_environmentSetup;
};

} // namespace sorvi
