#include "App/SorviMusicGUIApp.h"

#include "App/StartupSteps.h"
#include "Automation/RunnerAutomaticRunHost.h"
#include "Automation/RunnerClosedLidSleep.h"
#include "Automation/Scheduler.h"
#include "Common/AppLog.h"
#include "Common/MenuBarController.h"
#include "DamageRepair/Engine/MetadataWriteEngine.h"
#include "DamageRepair/Window/DamageRepairWindowCoordinator.h"
#include "Home/HomeRunHooks.h"
#include "Home/RepairReviewWindows.h"
#include "Home/RunnerHomeEngine.h"
#include "MusicAutomation/AlbumRegroupService.h"
#include "Runner/Runner.h"
#include "Runner/RunnerGroupRecord.h"
#include "Services/ExperienceUploader.h"
#include "Sharing/RunShareHooks.h"
#include "Stores/SortMetadataSettings.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <utility>

namespace sorvi {
namespace {
const QString kMenuBarMode = QStringLiteral("menuBarMode");
const QString kHideDockIcon = QStringLiteral("hideDockIcon");
const QString kLanguageCode = QStringLiteral("languageCode");
const QString kNotificationPermissionRequested = QStringLiteral("notificationPermissionRequested");
// The music app's name on the session bus; none set means no monitor.
const QString kMusicAppBusName = QStringLiteral("musicAppBusName");
} // namespace

struct SorviMusicGUIApp::PermissionAnswer
{
    QThread* thread = nullptr;
    SorviMusicGUIApp* app = nullptr; // read and cleared on thread only
};

SorviMusicGUIApp::SorviMusicGUIApp(std::unique_ptr<StartupSteps> steps, QObject* parent)
    : QObject(parent)
    , m_steps(std::move(steps))
    , m_defaults(platform::UserDefaults::standard())
    , m_permissionAnswer(std::make_shared<PermissionAnswer>(PermissionAnswer{QThread::currentThread(), this}))
{
    bindSettings();
    runStartupSequence();
}

SorviMusicGUIApp::~SorviMusicGUIApp()
{
    m_permissionAnswer->app = nullptr;
    if (m_permissionDue)
        m_defaults.set(kNotificationPermissionRequested, true);
    // Quitting during a run stops it as the Stop button does, while the
    // objects its end reports to still exist.
    if (m_runner)
        m_runner->stopForQuit();
    // A metadata write is never cut off between its batches by quitting:
    // each batch is short, and one cut off leaves work for the recovery.
    if (MetadataWriteActivity::isActive()) {
        AppLog::write(QStringLiteral("[DamageRestore] Waiting for the running metadata write before quitting"));
        MetadataWriteActivity::waitUntilIdle();
    }
}

HomeRunEngine& SorviMusicGUIApp::homeEngine() const { return *m_homeEngine; }

QString SorviMusicGUIApp::menuBarMode() const
{
    return m_defaults.stringValue(kMenuBarMode).value_or(QStringLiteral("always"));
}

bool SorviMusicGUIApp::hideDockIcon() const { return m_defaults.boolValue(kHideDockIcon); }

QString SorviMusicGUIApp::languageCode() const
{
    return m_defaults.stringValue(kLanguageCode).value_or(QStringLiteral("system"));
}

void SorviMusicGUIApp::bindSettings()
{
    connect(&m_defaults, &platform::UserDefaults::valueChanged, this, [this](const QString& key) {
        if (key == kMenuBarMode)
            emit menuBarModeChanged();
        else if (key == kHideDockIcon)
            emit hideDockIconChanged();
        else if (key == kLanguageCode)
            emit languageCodeChanged();
    });
}

void SorviMusicGUIApp::runStartupSequence()
{
    // A first launch stores some forty values: the settings file is written
    // once for all of them, when the sequence ends.
    platform::UserDefaults::Batch batch(m_defaults);
    m_inStartupSequence = true;
    m_steps->applySettingDefaults(m_defaults);
    // Due when the home window first appears: done here, it joins this one
    // write instead of adding its own before the first frame.
    migrateOriginalLanguageSortDefaults(m_defaults);

    const bool hideDock = m_defaults.boolValue(kHideDockIcon);
    m_steps->setActivationPolicy(
        hideDock ? platform::ActivationPolicy::accessory : platform::ActivationPolicy::regular);
    m_steps->setStatusItemInstalled(hideDock);

    m_steps->resetTargetLanguagesWhileSetupIncomplete(m_defaults);
    m_steps->copyLegacyCacheFiles();
    m_steps->installDockTile();
    m_steps->installMusicAppMonitor(m_defaults.stringValue(kMusicAppBusName).value_or(QString()).trimmed());

    // A runner group that an instance killed mid-run left behind is ended
    // before this one starts runs of its own.
    QThreadPool::globalInstance()->start([] { RunnerGroupRecord::stopLeftover(RunnerGroupRecord::load()); });

    m_runnerClosedLidSleep = std::make_unique<RunnerClosedLidSleep>();
    RunnerServices runnerServices;
    runnerServices.closedLidSleep = m_runnerClosedLidSleep.get();
    runnerServices.sharing = &RunShareHooks::shared();
    runnerServices.experienceReports = &ExperienceUploader::shared();
    // An album regroup cut short must be recovered before a run may write.
    runnerServices.hasPendingRegroupRecovery = [] { return AlbumRegroupService::hasPendingRecovery(); };
    m_runner = std::make_unique<Runner>(runnerServices);
    m_runHost = std::make_unique<RunnerAutomaticRunHost>(m_runner.get());
    m_scheduler = std::make_unique<Scheduler>(m_runHost.get());
    m_menuBarController = std::make_unique<MenuBarController>();
    m_homeEngine = std::make_unique<RunnerHomeEngine>(*m_runner);
    m_homeRunHooks
        = std::make_unique<HomeRunHooks>(*m_homeEngine, *m_menuBarController, m_defaults, HomeRunHooks::liveRegroup());
    // The windows themselves come from the widgets layer (AppScenes).
    m_reviewWindows = std::make_unique<RepairReviewWindows>(DamageRepairWindowCoordinator::shared());
    m_steps->reschedule(*m_scheduler);

    m_steps->prepareNotifications();
    if (!m_defaults.boolValue(kNotificationPermissionRequested)) {
        // A refusal counts as asked too: the request is made once per user.
        // The answer is stored on this thread; one from another thread is
        // handed over through the application object's queue.
        m_steps->requestNotificationPermission([answer = m_permissionAnswer] {
            if (QThread::currentThread() == answer->thread) {
                if (answer->app)
                    answer->app->permissionAnswered();
                return;
            }
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [answer] {
                    if (answer->app)
                        answer->app->permissionAnswered();
                },
                Qt::QueuedConnection);
        });
    }

    m_steps->applyLoginItem(m_defaults.boolValue(QStringLiteral("scheduleEnabled"))
        && m_defaults.boolValue(QStringLiteral("launchAtLogin")));
    m_steps->applyMenuBarMode(*m_menuBarController, menuBarMode(), m_runner->isRunning());
    m_steps->registerHelp();

    m_inStartupSequence = false;
    QMetaObject::invokeMethod(
        this, [this] { startupTasksTurn(); }, Qt::QueuedConnection);
}

void SorviMusicGUIApp::holdStartupTasksForFirstFrame()
{
    if (m_startupTasksRan)
        return;
    m_holdStartupTasks = true;
    // A window that is never painted (shown minimised) keeps them back
    // only so long.
    QTimer::singleShot(holdMilliseconds, this, &SorviMusicGUIApp::firstFrameShown);
}

void SorviMusicGUIApp::firstFrameShown()
{
    m_holdStartupTasks = false;
    if (m_startupTasksDue)
        runStartupTasks();
    for (auto& [context, work] : std::exchange(m_afterFirstFrame, {})) {
        if (context)
            work();
    }
}

void SorviMusicGUIApp::afterFirstFrame(QObject* context, std::function<void()> work)
{
    if (m_holdStartupTasks)
        m_afterFirstFrame.append({QPointer<QObject>(context), std::move(work)});
    else
        work();
}

void SorviMusicGUIApp::startupTasksTurn()
{
    // The update check and the notices fetch start networking and threads:
    // a window's first frame comes first.
    if (m_holdStartupTasks)
        m_startupTasksDue = true;
    else
        runStartupTasks();
}

void SorviMusicGUIApp::permissionAnswered()
{
    // During the start-up sequence the answer joins its one write; later,
    // while the first frame is awaited, it waits with the start-up tasks.
    if (!m_inStartupSequence && !m_startupTasksRan) {
        m_permissionDue = true;
        return;
    }
    m_defaults.set(kNotificationPermissionRequested, true);
}

void SorviMusicGUIApp::runStartupTasks()
{
    if (m_startupTasksRan)
        return;
    m_startupTasksRan = true;
    m_startupTasksDue = false;
    if (std::exchange(m_permissionDue, false))
        m_defaults.set(kNotificationPermissionRequested, true);
    // The update check starts in its own later turn; the notice refresh does
    // not wait for it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_steps->startUpdates();
            emit startupTasksFinished();
        },
        Qt::QueuedConnection);
    m_steps->refreshRemoteNotices(platform::clock().now(), m_steps->appLanguageCode());
}

} // namespace sorvi
