#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace sorvi {

namespace platform {
class UserDefaults;
}
class HomeController;
class HomeRunEngine;
class MenuBarController;

// The run engine's two hooks and the menu-bar "running" mode, owned for the
// life of the application, so a run started with no home window open (a
// scheduled run at login) still regroups what it wrote and still shows the
// menu-bar item. The end-of-run prompts go to the open home window, if any.
class HomeRunHooks : public QObject
{
    Q_OBJECT

public:
    using RegroupCompletion = std::function<void(std::optional<QString> error)>;
    // Regroups the albums of the written tracks; answers on the main thread.
    using Regroup = std::function<void(const QStringList& ids, const QString& label, RegroupCompletion done)>;

    HomeRunHooks(HomeRunEngine& engine, MenuBarController& menuBarController, platform::UserDefaults& defaults,
        Regroup regroup, QObject* parent = nullptr);
    ~HomeRunHooks() override;

    // The open home window's controller; null when none is open.
    void setHomeController(HomeController* controller);
    HomeController* homeController() const;

    // How long the engine waits for the regroup before it finishes anyway.
    void setRegroupTimeoutMs(int ms) { m_regroupTimeoutMs = ms; }
    static constexpr int DefaultRegroupTimeoutMs = 10 * 60 * 1000;

    // The album regroup of the music automation, run on its queue.
    static Regroup liveRegroup();

private:
    void finalizeWrites(const QStringList& ids, std::function<void(std::optional<QString>)> done);
    void applyMenuBarMode();

    HomeRunEngine& m_engine;
    MenuBarController& m_menuBarController;
    platform::UserDefaults& m_defaults;
    Regroup m_regroup;
    QPointer<HomeController> m_controller;
    int m_regroupTimeoutMs = DefaultRegroupTimeoutMs;
};

} // namespace sorvi
