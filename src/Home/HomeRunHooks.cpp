/*
 * Ties the run engine to what happens around a run. The constructor installs the engine's two
 * handlers and the destructor clears them, so the engine must outlive this object. A finished run
 * is passed to the home controller set at that moment, while written IDs go through the regroup
 * callback, whose answer or timeout lets the engine finish. Separately, changes to the running
 * state or the menuBarMode setting reapply the menu bar mode.
 */
#include "Home/HomeRunHooks.h"

#include "Common/AppLog.h"
#include "Common/MenuBarController.h"
#include "Home/HomeController.h"
#include "Home/HomeRunEngine.h"
#include "Settings/AlbumRegroupActions.h"
#include "platform/UserDefaults.h"

#include <QTimer>

#include <memory>

namespace sorvi {

HomeRunHooks::HomeRunHooks(HomeRunEngine& engine, MenuBarController& menuBarController,
    platform::UserDefaults& defaults, Regroup regroup, QObject* parent)
    : QObject(parent)
    , m_engine(engine)
    , m_menuBarController(menuBarController)
    , m_defaults(defaults)
    , m_regroup(std::move(regroup))
{
    QPointer<HomeRunHooks> self(this);
    engine.setRunCompletedHandler([self](int exitCode, RunTrigger trigger, bool) {
        // A completion is dropped when no controller is set or its window has closed.
        if (self && self->m_controller && !self->m_controller->isClosed())
            self->m_controller->handleRunCompleted(exitCode, trigger);
    });
    // If this object is gone, done is still called, without an error, because the engine waits for
    // it.
    engine.setFinalizeWritesHandler([self](const QStringList& ids, std::function<void(std::optional<QString>)> done) {
        if (self)
            self->finalizeWrites(ids, std::move(done));
        else
            done(std::nullopt);
    });
    // The zero delay defers the update to the event loop, so applyMenuBarMode reads the running
    // state as it is then, not the signal's argument.
    connect(&engine, &HomeRunEngine::isRunningChanged, this,
        [this] { QTimer::singleShot(0, this, &HomeRunHooks::applyMenuBarMode); });
    connect(&defaults, &platform::UserDefaults::valueChanged, this, [this](const QString& key) {
        if (key == QLatin1String("menuBarMode"))
            QTimer::singleShot(0, this, &HomeRunHooks::applyMenuBarMode);
    });
}

HomeRunHooks::~HomeRunHooks()
{
    m_engine.setRunCompletedHandler({});
    m_engine.setFinalizeWritesHandler({});
}

void HomeRunHooks::setHomeController(HomeController* controller) { m_controller = controller; }

HomeController* HomeRunHooks::homeController() const { return m_controller.data(); }

void HomeRunHooks::applyMenuBarMode()
{
    m_menuBarController.applyMenuBarMode(
        m_defaults.stringValue(QStringLiteral("menuBarMode")).value_or(QStringLiteral("always")), m_engine.isRunning());
}

void HomeRunHooks::finalizeWrites(const QStringList& ids, std::function<void(std::optional<QString>)> done)
{
    // The engine stays finalising until it hears back: nothing to regroup
    // answers at once, and a regroup that never answers is cut off.
    if (ids.isEmpty() || !m_regroup) {
        done(std::nullopt);
        return;
    }
    // Shared by the timeout and the regroup's answer so that done runs once: after a timeout sets
    // it to true, a late answer returns early.
    auto answered = std::make_shared<bool>(false);
    auto finish = [answered, done](std::optional<QString> error) {
        if (*answered)
            return;
        *answered = true;
        done(std::move(error));
    };
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [finish, timer] {
        AppLog::write(
            QStringLiteral("[AlbumRegroup] AutoAfterRun did not answer in time; the run finishes without it."));
        finish(QStringLiteral("The album regroup did not answer in time."));
        timer->deleteLater();
    });
    timer->start(m_regroupTimeoutMs);
    // Becomes null once the timer is deleted, so a late answer does not touch a dead timer.
    QPointer<QTimer> guard(timer);
    m_regroup(ids, QStringLiteral("AutoAfterRun"), [finish, guard](std::optional<QString> error) {
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
        finish(std::move(error));
    });
}

HomeRunHooks::Regroup HomeRunHooks::liveRegroup()
{
    return [](const QStringList& ids, const QString& label, RegroupCompletion done) {
        triggerAlbumRegroup(ids, label, std::move(done));
    };
}

} // namespace sorvi
