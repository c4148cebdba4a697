#pragma once

#include <QWidget>

namespace sorvi {

class MenuBarController;
class Runner;
class Scheduler;

// The home window's content. Holds the shared state objects it is given;
// the run controls arrive with the home window itself.
class ContentView : public QWidget
{
    Q_OBJECT

public:
    ContentView(Runner& runner, Scheduler& scheduler, MenuBarController& menuBarController, QWidget* parent = nullptr);

    Runner& runner() const { return m_runner; }
    Scheduler& scheduler() const { return m_scheduler; }
    MenuBarController& menuBarController() const { return m_menuBarController; }

private:
    Runner& m_runner;
    Scheduler& m_scheduler;
    MenuBarController& m_menuBarController;
};

} // namespace sorvi
