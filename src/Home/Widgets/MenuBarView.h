#pragma once

#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace sorvi {

namespace platform {
class UserDefaults;
}
class HomeRunEngine;

// The menu-bar panel: the run's status, the scope and write-mode switches,
// Run and Stop, and the way to the settings, the home window and quitting.
// A run from here uses the stored settings only.
class MenuBarView : public QWidget
{
    Q_OBJECT

public:
    struct Actions
    {
        std::function<void()> showSettingsWindow;
        std::function<void()> showMainWindow;
        std::function<void()> quit;
    };

    MenuBarView(HomeRunEngine& engine, platform::UserDefaults& defaults, Actions actions, QWidget* parent = nullptr);

    void run();
    void refresh();
    // The panel's Run: the stored settings only. Also what the main window's
    // menus offer when the panel cannot be shown.
    static void runWithStoredSettings(HomeRunEngine& engine, const platform::UserDefaults& defaults);

    QLabel* statusLabel() const { return m_status; }
    QCheckBox* allLibraryToggle() const { return m_allLibrary; }
    QCheckBox* applyChangesToggle() const { return m_applyChanges; }
    QPushButton* runButton() const { return m_run; }
    QPushButton* stopButton() const { return m_stop; }

private:
    HomeRunEngine& m_engine;
    platform::UserDefaults& m_defaults;
    Actions m_actions;
    QLabel* m_status = nullptr;
    QCheckBox* m_allLibrary = nullptr;
    QCheckBox* m_applyChanges = nullptr;
    QPushButton* m_run = nullptr;
    QPushButton* m_stop = nullptr;
};

} // namespace sorvi
