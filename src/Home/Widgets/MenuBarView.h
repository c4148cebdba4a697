#pragma once

#include <QWidget>

namespace sorvi {

class MenuBarController;
class Runner;
class Scheduler;

// The content of the menu-bar item's popover. Holds the shared state objects
// it is given; the run controls arrive with the home window subsystem.
class MenuBarView : public QWidget
{
    Q_OBJECT

public:
    MenuBarView(Runner& runner, Scheduler& scheduler, MenuBarController& menuBarController, QWidget* parent = nullptr);

    Runner& runner() const { return m_runner; }

private:
    Runner& m_runner;
    Scheduler& m_scheduler;
    MenuBarController& m_menuBarController;
};

} // namespace sorvi
