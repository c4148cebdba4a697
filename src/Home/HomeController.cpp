#include "Home/HomeController.h"

#include "Common/AppLog.h"
#include "Common/Localization.h"
#include "Common/RunOptionValues.h"
#include "Common/SettingNormalizers.h"
#include "Home/HomeRunEngine.h"
#include "Stores/SortMetadataSettings.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace sorvi {
namespace {

// Waiting work (the Music app, Python) runs on the shared pool, which the
// application drains before it exits, so none outlives it; the answer is
// posted to the main thread, where it checks the window is still there.
void offGuiThread(std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); }

void onMainThread(std::function<void()> done)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(done), Qt::QueuedConnection);
}

const QString kApplyChanges = QStringLiteral("applyChanges");
const QString kAllLibrary = QStringLiteral("allLibrary");
const QString kIgnoreCache = QStringLiteral("ignoreCache");
const QString kScheduleEnabled = QStringLiteral("scheduleEnabled");
const QString kScheduleMode = QStringLiteral("scheduleMode");
const QString kScheduleApplyChanges = QStringLiteral("scheduleApplyChanges");
const QString kLaunchAtLogin = QStringLiteral("launchAtLogin");
const QString kIncrementalDiscoveryMode = QStringLiteral("incrementalDiscoveryMode");
const QString kPendingOnboarding = QStringLiteral("pendingAutoRunOnboardingPrompt");
const QString kOnboardingCompleted = QStringLiteral("autoRunOnboardingPromptCompleted");
const QString kHideDockIcon = QStringLiteral("hideDockIcon");
const QString kChinaHintMarker = QStringLiteral("apple_cn_proxy_hint:");

const QString kSuspicious = QStringLiteral("main.suspiciousReview");
const QString kDryRun = QStringLiteral("main.dryRunReview");
const QString kHistory = QStringLiteral("main.modificationHistory");

bool boolOr(const platform::UserDefaults& defaults, const QString& key, bool fallback)
{
    return defaults.contains(key) ? defaults.boolValue(key) : fallback;
}

QString joinedTypes(const QStringList& types) { return types.join(QLatin1Char(',')); }

} // namespace

HomeController::HomeController(HomeRunEngine& engine, platform::UserDefaults& defaults, HomeSelection& selection,
    ReviewWindowCoordinator& coordinator, HomeServices services, QObject* parent)
    : QObject(parent)
    , m_engine(engine)
    , m_defaults(defaults)
    , m_selection(selection)
    , m_coordinator(coordinator)
    , m_services(std::move(services))
{
    connect(&engine, &HomeRunEngine::isRunningChanged, this, &HomeController::handleRunningChange);
    connect(&engine, &HomeRunEngine::statusChanged, this, &HomeController::handleRunStatusChange);
    connect(&engine, &HomeRunEngine::chinaHintChanged, this, &HomeController::handleChinaAppleProxyHintChange);
    connect(&engine, &HomeRunEngine::stateChanged, this, &HomeController::changed);
    connect(&defaults, &platform::UserDefaults::valueChanged, this, &HomeController::handleSettingChanged);
}

HomeController::~HomeController() = default;

// MARK: Derived values

bool HomeController::isPreparing() const { return m_engine.isRunning() && m_engine.current() == 0; }

bool HomeController::isUpToDate() const { return !m_engine.isRunning() && m_engine.lastRunFoundNoLibraryAdditions(); }

bool HomeController::isBusy() const { return m_engine.isRunning() || m_modificationHistoryLoadInProgress; }

QString HomeController::statusText() const
{
    // An earlier run's result must not stand for a start that failed.
    if (!startFailureText().isEmpty())
        return localizedStringWithDefault(
            QStringLiteral("status_start_failed"), std::nullopt, QStringLiteral("Could not start the run"));
    if (isUpToDate())
        return localizedStringWithDefault(
            QStringLiteral("status_up_to_date"), std::nullopt, QStringLiteral("Up to Date"));
    if (isPreparing() && m_engine.status().kind == RunnerStatus::Kind::running)
        return localizedString(QStringLiteral("status_running"));
    return m_engine.statusText();
}

QString HomeController::startFailureText() const
{
    return m_engine.isRunning() ? QString() : m_engine.startFailure().value_or(QString());
}

QString HomeController::dropQueueText() const
{
    const int count = m_engine.queuedDropCount();
    if (count < 1)
        return {};
    return localizedPlural(QStringLiteral("drop_queue_pending_format"), count);
}

RunConfig HomeController::makeRunConfig(std::optional<bool> allLibrary, const RunConfigInputs& inputs) const
{
    RunConfigRequest request;
    request.allLibrary = allLibrary;
    request.inputs = inputs;
    return sorvi::makeRunConfig(m_defaults, request);
}

double HomeController::recordSize(double width, double height)
{
    return std::max(200.0, std::min(height - 84, width - 340 - 48));
}

// MARK: Run actions

void HomeController::startManualRun()
{
    if (!boolOr(m_defaults, kAllLibrary, true) && m_selection.hasGroups()) {
        m_selection.stopCollecting();
        RunConfigInputs inputs;
        inputs.inputPersistentIDs = m_selection.allPersistentIDs();
        const RunConfig config = makeRunConfig(false, inputs);
        m_engine.run(config, RunTrigger::manual);
        setFlag(m_collectedApplyRunActive, config.applyChanges && m_engine.isRunning());
        return;
    }
    const RunConfig config = makeRunConfig();
    if (config.allLibrary || !m_services.musicSelectionCount) {
        m_engine.run(config, RunTrigger::manual);
        return;
    }
    // The Music app may take its time to answer: ask on a worker thread and
    // go on here; a window closed meanwhile starts nothing.
    QPointer<HomeController> self(this);
    auto count = m_services.musicSelectionCount;
    offGuiThread([self, count, config] {
        const int selected = count();
        onMainThread([self, selected, config] {
            if (!self || self->m_closed)
                return;
            if (selected == 0)
                self->setFlag(self->m_showNoSelectionAlert, true);
            else
                self->m_engine.run(config, RunTrigger::manual);
        });
    });
}

void HomeController::runFromNoSelectionAlert() { m_engine.run(makeRunConfig(), RunTrigger::manual); }

void HomeController::togglePause()
{
    if (m_engine.isPaused())
        m_engine.resume();
    else
        m_engine.pause();
}

void HomeController::stop() { m_engine.stop(); }

void HomeController::setApplyChanges(bool on)
{
    if (!isBusy())
        m_defaults.set(kApplyChanges, on);
}

void HomeController::setAllLibrary(bool on)
{
    if (!isBusy())
        m_defaults.set(kAllLibrary, on);
}

void HomeController::handleTrackDrop(const MusicTrackDropPayload& drop)
{
    log(QStringLiteral("[Drop] types=%1 pids=%2 trackIDs=%3 storeURLs=%4 nativeAlbum=%5")
            .arg(joinedTypes(drop.pasteboardTypes))
            .arg(drop.persistentIDs.size())
            .arg(drop.trackIDs.size())
            .arg(drop.storeURLs.size())
            .arg(drop.isNativeAlbumDrop ? QStringLiteral("true") : QStringLiteral("false")));
    if (drop.persistentIDs.isEmpty() && drop.trackIDs.isEmpty() && drop.storeURLs.isEmpty()
        && !drop.isNativeAlbumDrop) {
        setFlag(m_showTrackDropSelectionAlert, true);
        return;
    }
    if (!m_pendingAllLibraryRestore)
        m_pendingAllLibraryRestore = boolOr(m_defaults, kAllLibrary, true);
    m_defaults.set(kAllLibrary, false);

    RunConfigInputs inputs;
    if (drop.storeURLs.size() == 1 && drop.persistentIDs.isEmpty() && drop.trackIDs.isEmpty())
        inputs.storeURL = drop.storeURLs.first();
    inputs.inputPersistentIDs = drop.persistentIDs;
    inputs.inputTrackIDs = drop.trackIDs;
    inputs.inputStoreURLs = drop.storeURLs;
    inputs.inputNativeAlbumDrop = drop.isNativeAlbumDrop;
    RunConfig config = makeRunConfig(false, inputs);
    if (drop.isNativeAlbumDrop && m_services.dragPasteboardChangeCount)
        config.nativeDropGeneration = m_services.dragPasteboardChangeCount();
    m_engine.enqueueDroppedRun(config);

    if (!m_engine.isRunning()) {
        if (m_pendingAllLibraryRestore)
            m_defaults.set(kAllLibrary, *m_pendingAllLibraryRestore);
        m_pendingAllLibraryRestore.reset();
    }
    emit changed();
}

void HomeController::setMusicTrackDropTargeted(bool targeted) { setFlag(m_isMusicTrackDropTargeted, targeted); }

bool HomeController::isMusicTrackDropEnabled() const { return m_engine.status().kind != RunnerStatus::Kind::stopping; }

// MARK: Window life

void HomeController::handleAppear()
{
    if (m_didAppear)
        return;
    m_didAppear = true;
    foldLegacyToggles(m_defaults, QStringLiteral("fixHanFamily"),
        {QStringLiteral("fixZhHant"), QStringLiteral("fixZhHantTW"), QStringLiteral("fixZhHans")});
    migrateOriginalLanguageSortDefaults(m_defaults);
    if (m_services.applyDockIconPolicy) {
        const bool hide = m_defaults.boolValue(kHideDockIcon);
        later(0, [this, hide] { m_services.applyDockIconPolicy(hide); });
    }
    m_engine.setWindowRenderActive(m_windowRenderActive);
    if (onboardingArmed() && m_defaults.boolValue(kScheduleEnabled))
        completeAutoRunOnboarding();

    const bool complete = m_services.isSetupComplete ? m_services.isSetupComplete() : true;
    if (!complete && m_services.checkEnvironment) {
        // The check starts Python: a worker thread, and the answer only
        // reaches a window that is still open. Its sheet can never be in the
        // first frame, which the interpreters' start would only slow.
        QPointer<HomeController> self(this);
        auto start = [self, check = m_services.checkEnvironment] {
            offGuiThread([self, check] {
                const bool ready = check();
                onMainThread([self, ready] {
                    if (self && !self->m_closed && !ready)
                        self->setShown(Prompt::setupSheet, true);
                });
            });
        };
        if (m_services.afterFirstFrame)
            m_services.afterFirstFrame(this, std::move(start));
        else
            start();
    }
    emit changed();
}

void HomeController::handleWindowVisibilityChange(const QVariantMap& info)
{
    const QVariant scope = info.value(QStringLiteral("scope"));
    if (scope.typeId() != QMetaType::QString || scope.toString() != QLatin1String("mainContent"))
        return;
    auto flag = [&info](const char* key, bool fallback) {
        const QVariant value = info.value(QLatin1String(key));
        return value.typeId() == QMetaType::Bool ? value.toBool() : fallback;
    };
    const bool minimized = flag("isMinimized", false);
    const bool visible = flag("isVisible", true);
    const bool keyOrMain = flag("isKeyWindow", false) || flag("isMainWindow", false);
    bool active = !minimized && visible && keyOrMain;
    const QVariant appActive = info.value(QStringLiteral("isAppActive"));
    if (appActive.typeId() == QMetaType::Bool)
        active = active && appActive.toBool();
    if (m_windowRenderActive != active) {
        m_windowRenderActive = active;
        m_engine.setWindowRenderActive(active);
        emit changed();
    }
    m_engine.setArtworkCarouselVisible(visible && !minimized);
}

void HomeController::windowClosed()
{
    m_closed = true;
    m_windowRenderActive = false;
    m_engine.setWindowRenderActive(false);
    m_engine.setArtworkCarouselVisible(false);
}

void HomeController::setStageBlockHeight(double height)
{
    if (std::abs(height - m_stageBlockHeight) > 0.5) {
        m_stageBlockHeight = height;
        emit changed();
    }
}

// MARK: Run reactions

void HomeController::handleRunningChange(bool running)
{
    later(0, [this, running] {
        if (running) {
            m_selection.stopCollecting();
            m_isMusicTrackDropTargeted = false;
            m_didShowChinaAppleProxyAlertThisRun = false;
            m_chinaAppleProxyAlertMessage.clear();
        }
        emit changed();
    });
}

void HomeController::handleRunStatusChange()
{
    const RunnerStatus status = m_engine.status();
    if (status.kind == RunnerStatus::Kind::done && m_collectedApplyRunActive) {
        m_collectedApplyRunActive = false;
        if (status.exitCode == 0 && !m_engine.lastRunWasCancelled())
            m_selection.clearGroups();
    }
    emit changed();
}

void HomeController::handleChinaAppleProxyHintChange()
{
    const QString trimmed = m_engine.latestChinaAppleProxyHintReason().trimmed();
    if (m_services.setShareDetectedInChina)
        m_services.setShareDetectedInChina(!trimmed.isEmpty());
    if (!m_engine.isRunning() || m_engine.activeRunTrigger() != RunTrigger::manual || trimmed.isEmpty()
        || m_didShowChinaAppleProxyAlertThisRun)
        return;
    QString message = QString(trimmed).remove(kChinaHintMarker).trimmed();
    if (message.isEmpty())
        message = PostRunReview::defaultRegionalNotice();
    m_chinaAppleProxyAlertMessage = message;
    m_showChinaAppleProxyAlert = true;
    m_didShowChinaAppleProxyAlertThisRun = true;
    emit changed();
}

void HomeController::handleRunCompleted(int exitCode, RunTrigger trigger)
{
    if (m_closed)
        return;
    // 1. The scope a drop narrowed.
    if (m_pendingAllLibraryRestore) {
        m_defaults.set(kAllLibrary, *m_pendingAllLibraryRestore);
        m_pendingAllLibraryRestore.reset();
    }
    // 2. Outcome. What the rest reads of the finished run is taken now, as
    // a new run may start before the reviews are ready; the lists are
    // shared, not copied.
    RunEnd end;
    end.trigger = trigger;
    end.succeeded = exitCode == 0;
    end.wrote = end.succeeded && m_engine.lastRunWasApplyChanges();
    const std::optional<RunConfig> last = m_engine.lastRunConfig();
    end.allLibrary = last && last->allLibrary;
    end.foundNoLibraryAdditions = m_engine.lastRunFoundNoLibraryAdditions();
    end.cancelled = m_engine.lastRunWasCancelled();
    end.shareReport = m_engine.hasCompletedShareReport();
    RunEndInput input;
    input.issues = m_engine.latestRunIssues();
    if (end.succeeded && !m_engine.lastRunWasApplyChanges())
        input.dryRunRecords = m_engine.latestDryRunResolves();
    input.askChinaHint = trigger == RunTrigger::manual && !m_didShowChinaAppleProxyAlertThisRun;
    input.liveChinaHint = !m_engine.latestChinaAppleProxyHintReason().isEmpty();
    input.languages = makeRunConfig().languages;

    // The issues are looked through and the reviews prepared (they read and
    // write the review stores and turn every record into a candidate) off
    // the GUI thread, one run's after the other's; the results come back
    // together.
    auto work
        = [end, input = std::move(input), suspicious = m_services.prepareSuspiciousReview,
              dryRun = m_services.prepareDryRunReview] { return lookThroughRunEnd(end, input, suspicious, dryRun); };
    if (!m_services.runInBackground) {
        finishRunCompletion(end, work());
        return;
    }
    QPointer<HomeController> self(this);
    m_services.runInBackground([self, end, work = std::move(work)] {
        auto prepared = std::make_shared<const PreparedReviews>(work());
        onMainThread([self, end, prepared] {
            // A window closed meanwhile drops the answer.
            if (self && !self->m_closed)
                self->finishRunCompletion(end, *prepared);
        });
    });
}

HomeController::PreparedReviews HomeController::lookThroughRunEnd(const RunEnd& end, const RunEndInput& input,
    const HomeServices::SuspiciousReviewPreparation& suspicious, const HomeServices::DryRunReviewPreparation& dryRun)
{
    PreparedReviews prepared;
    const QList<RuntimeIssueRecord>& issues = input.issues;
    // 3. Regional hint from the issues (manual runs, failed ones too).
    if (input.askChinaHint)
        prepared.chinaHint = PostRunReview::presentChinaProxyHintIfNeeded(issues, &prepared.chinaMessage);
    // 4. Album-page structure alert.
    prepared.pageAlert = PostRunReview::presentParserStructureAlertIfNeeded(issues, &prepared.pageMessage);
    prepared.detectedInChina = input.liveChinaHint;
    for (const RuntimeIssueRecord& issue : issues)
        prepared.detectedInChina
            = prepared.detectedInChina || issue.reason.contains(kChinaHintMarker, Qt::CaseInsensitive);
    const auto prepare = [&](const auto& service, const auto& records, PostRunReviewState& state) {
        return service ? service(records, end.trigger, input.languages, &state) : false;
    };
    // 5, 6. Flagged issues are prepared (not shown) when another prompt wins.
    QList<RuntimeIssueRecord> flagged;
    const QStringList& categories = PostRunReview::reviewCategories();
    for (const RuntimeIssueRecord& issue : issues)
        if (categories.contains(issue.category.toLower()))
            flagged.append(issue);
    if (end.succeeded && !flagged.isEmpty() && (prepared.chinaHint || prepared.pageAlert || !end.wrote)) {
        prepared.suspicious.emplace();
        prepare(suspicious, flagged, *prepared.suspicious);
    }
    flagged = {};
    // 7. The review that may open: the whole run's issues after a write, the
    // proposals after a dry run.
    if (!prepared.chinaHint && !prepared.pageAlert) {
        if (end.wrote) {
            prepared.suspicious.emplace();
            prepared.openSuspicious = prepare(suspicious, issues, *prepared.suspicious);
        } else if (input.dryRunRecords) {
            prepared.dryRun.emplace();
            prepared.openDryRun = prepare(dryRun, *input.dryRunRecords, *prepared.dryRun);
        }
    }
    // Here, not as the window opens: a large run has a region a row.
    const auto regions = [](const std::optional<PostRunReviewState>& state) {
        return state ? initialLookupRegions(state->rowRegionOverrides, state->albumRegionOverrides)
                     : InitialLookupRegions();
    };
    prepared.suspiciousRegions = regions(prepared.suspicious);
    prepared.dryRunRegions = regions(prepared.dryRun);
    return prepared;
}

void HomeController::finishRunCompletion(const RunEnd& end, const PreparedReviews& prepared)
{
    // The prepared reviews arrive whole, as one update of the state.
    if (prepared.chinaHint)
        m_chinaAppleProxyAlertMessage = prepared.chinaMessage;
    if (prepared.pageAlert)
        m_parserStructureAlertMessage = prepared.pageMessage;
    if (prepared.suspicious) {
        m_suspicious = *prepared.suspicious;
        m_suspiciousRegions = prepared.suspiciousRegions;
    }
    if (prepared.dryRun) {
        m_dryRun = *prepared.dryRun;
        m_dryRunRegions = prepared.dryRunRegions;
    }
    // 7. Prompts.
    bool promptShowing = false;
    if (prepared.chinaHint) {
        m_showChinaAppleProxyAlert = true;
        m_didShowChinaAppleProxyAlertThisRun = true;
        if (prepared.pageAlert)
            m_showParserStructureAlert = true;
        promptShowing = true;
    } else if (prepared.pageAlert) {
        m_showParserStructureAlert = true;
        promptShowing = true;
    } else if (prepared.openSuspicious) {
        if (m_services.showMainWindow)
            m_services.showMainWindow();
        m_showRunSuspiciousReviewWindow = true;
        promptShowing = presentSuspiciousReviewWindow();
    } else if (prepared.openDryRun) {
        if (m_services.showMainWindow)
            m_services.showMainWindow();
        m_showDryRunReviewWindow = true;
        promptShowing = presentDryRunReviewWindow();
    }
    emit changed();
    // 8. A failed run ends here.
    if (!end.succeeded)
        return;
    // 9. Auto-run onboarding.
    bool onboardingDue = false;
    if (end.trigger == RunTrigger::manual && end.allLibrary && !end.foundNoLibraryAdditions && onboardingArmed()
        && !m_defaults.boolValue(kScheduleEnabled)) {
        onboardingDue = true;
        m_pendingAutoRunOnboardingAfterPostRunUI = true;
        if (!promptShowing)
            presentPendingAutoRunOnboarding();
    }
    // 10. Share prompt.
    if (end.foundNoLibraryAdditions) {
        if (m_services.endShareArtworkRun)
            m_services.endShareArtworkRun();
        return;
    }
    if (end.cancelled || !end.shareReport)
        return;
    if (m_services.setShareDetectedInChina)
        m_services.setShareDetectedInChina(prepared.detectedInChina);
    const bool isManual = end.trigger == RunTrigger::manual;
    if (m_services.runShareDidFinish)
        m_services.runShareDidFinish(isManual, isManual && !onboardingDue && !promptShowing);
}

// MARK: Openers

void HomeController::openMetadataRepair() { m_coordinator.openMetadataRepair(); }

void HomeController::triggerQuickRegroup()
{
    if (m_services.startQuickRegroup)
        m_services.startQuickRegroup();
}

void HomeController::openHelp()
{
    if (m_services.openHelpAnchor)
        m_services.openHelpAnchor(QStringLiteral("main-window"));
}

void HomeController::openSettings()
{
    if (m_services.showSettingsWindow)
        m_services.showSettingsWindow();
}

void HomeController::openModificationHistory()
{
    if (m_modificationHistoryLoadInProgress) {
        if (m_showModificationHistoryWindow)
            presentModificationHistoryWindow();
        else {
            m_showModificationHistoryWindow = true;
            presentModificationHistoryWindow();
        }
        emit changed();
        return;
    }
    m_history.clear();
    m_modificationHistoryLoadInProgress = true;
    if (m_services.clearPendingHistoryReviews)
        m_services.clearPendingHistoryReviews();
    log(QStringLiteral("[ModificationHistory] Loading current Music library snapshot and intersecting Sorvi rollback "
                       "snapshots."));
    m_showModificationHistoryWindow = true;
    presentModificationHistoryWindow();
    emit changed();

    QPointer<HomeController> self(this);
    auto load = m_services.loadModificationHistory;
    auto logLine = [logger = m_services.log](const QString& line) {
        if (logger)
            logger(line);
        else
            AppLog::write(line);
    };
    offGuiThread([self, load, logLine] {
        QList<DamageRepairCandidate> result;
        try {
            if (load)
                result = load();
            logLine(QStringLiteral("[ModificationHistory] Loaded %1 current modified tracks.").arg(result.size()));
        } catch (const std::exception& error) {
            result.clear();
            logLine(QStringLiteral("[ModificationHistory] Failed to load history: %1")
                        .arg(QString::fromUtf8(error.what())));
        }
        onMainThread([self, result] {
            // A window closed meanwhile drops the answer.
            if (!self || self->m_closed)
                return;
            self->m_history = result;
            self->m_modificationHistoryLoadInProgress = false;
            if (self->m_showModificationHistoryWindow)
                self->presentModificationHistoryWindow();
            emit self->changed();
        });
    });
}

HomeReviewSession HomeController::reviewSession(const QString& key)
{
    HomeReviewSession session;
    session.key = key;
    session.windowIdentifier = QStringLiteral("damageRepair.") + key;
    QPointer<HomeController> self(this);
    if (key == kHistory) {
        session.persistenceScope = DamageRepairReviewScope::modificationHistory;
        session.mode = HomeReviewSession::Mode::modificationHistory;
        session.onModificationHistoryChanged = [self] {
            if (self && !self->m_closed)
                self->openModificationHistory();
        };
        session.candidates = m_history;
        session.isLoading = m_modificationHistoryLoadInProgress;
        session.completion = [self](const QList<DamageRepairCandidate>& remaining) {
            if (!self || self->m_closed)
                return;
            self->m_history = remaining;
            self->m_showModificationHistoryWindow = false;
            emit self->changed();
        };
    } else {
        const bool suspicious = key == kSuspicious;
        const PostRunReviewState& state = suspicious ? m_suspicious : m_dryRun;
        session.persistenceScope
            = suspicious ? DamageRepairReviewScope::repairWorkflow : DamageRepairReviewScope::dryRunReview;
        session.initialLookupRegions = suspicious ? m_suspiciousRegions : m_dryRunRegions;
        session.candidates = state.candidates;
        session.completion = [self, suspicious](const QList<DamageRepairCandidate>& remaining) {
            if (!self || self->m_closed)
                return;
            if (suspicious) {
                self->m_suspicious.candidates = remaining;
                self->m_showRunSuspiciousReviewWindow = false;
            } else {
                self->m_dryRun.candidates = remaining;
                self->m_showDryRunReviewWindow = false;
            }
            emit self->changed();
            self->presentPendingAutoRunOnboarding();
        };
    }
    return session;
}

bool HomeController::presentReview(const QString& key)
{
    if (m_coordinator.isOpen(key)) {
        const bool isHistory = key == kHistory;
        const QList<DamageRepairCandidate>& candidates
            = isHistory ? m_history : (key == kSuspicious ? m_suspicious.candidates : m_dryRun.candidates);
        m_coordinator.refresh(key, candidates, isHistory && m_modificationHistoryLoadInProgress);
        return true;
    }
    if (m_coordinator.open(reviewSession(key)))
        return true;
    // No window will ever complete: the flag would otherwise hold the
    // onboarding and the remote notices back for good.
    bool& shown = key == kHistory ? m_showModificationHistoryWindow
                                  : (key == kSuspicious ? m_showRunSuspiciousReviewWindow : m_showDryRunReviewWindow);
    shown = false;
    emit changed();
    return false;
}

bool HomeController::presentModificationHistoryWindow() { return presentReview(kHistory); }

bool HomeController::presentSuspiciousReviewWindow()
{
    log(QStringLiteral("[PostRunReview] Presenting %1 unresolved rows without automatic lookup.")
            .arg(m_suspicious.candidates.size()));
    return presentReview(kSuspicious);
}

bool HomeController::presentDryRunReviewWindow() { return presentReview(kDryRun); }

// MARK: Onboarding

bool HomeController::onboardingArmed() const
{
    return m_defaults.boolValue(kPendingOnboarding) && !m_defaults.boolValue(kOnboardingCompleted);
}

void HomeController::presentPendingAutoRunOnboarding()
{
    if (!m_pendingAutoRunOnboardingAfterPostRunUI)
        return;
    if (!onboardingArmed() || m_defaults.boolValue(kScheduleEnabled)) {
        completeAutoRunOnboarding();
        return;
    }
    if (m_engine.isRunning() || m_showRunSuspiciousReviewWindow || m_showDryRunReviewWindow
        || m_showChinaAppleProxyAlert || m_showParserStructureAlert)
        return;
    m_pendingAutoRunOnboardingAfterPostRunUI = false;
    if (m_services.showMainWindow)
        m_services.showMainWindow();
    later(OnboardingDelayMs, [this] {
        if (onboardingArmed() && !m_defaults.boolValue(kScheduleEnabled))
            setFlag(m_showAutoRunOnboardingAlert, true);
    });
    emit changed();
}

void HomeController::enableAutomaticRuns()
{
    m_defaults.set(kIgnoreCache, false);
    m_defaults.set(kScheduleEnabled, true);
    m_defaults.set(kScheduleMode, QStringLiteral("incremental_discovery"));
    m_defaults.set(kIncrementalDiscoveryMode, QStringLiteral("persistent_id"));
    syncIncrementalDiscoveryWithIgnoreCache(m_defaults);
    m_defaults.set(kScheduleApplyChanges, true);
    m_defaults.set(kLaunchAtLogin, true);
    if (m_services.applyLoginItem)
        m_services.applyLoginItem(true);
    if (m_services.reschedule)
        m_services.reschedule();
    completeAutoRunOnboarding();
}

void HomeController::completeAutoRunOnboarding()
{
    m_defaults.set(kPendingOnboarding, false);
    m_defaults.set(kOnboardingCompleted, true);
    m_pendingAutoRunOnboardingAfterPostRunUI = false;
    m_showAutoRunOnboardingAlert = false;
    emit changed();
}

// MARK: Prompts

bool HomeController::isShown(Prompt prompt) const
{
    switch (prompt) {
    case Prompt::scheduleSheet:
        return m_showScheduleSheet;
    case Prompt::setupSheet:
        return m_showSetupSheet;
    case Prompt::autoRunOnboarding:
        return m_showAutoRunOnboardingAlert;
    case Prompt::chinaAppleProxy:
        return m_showChinaAppleProxyAlert;
    case Prompt::parserStructure:
        return m_showParserStructureAlert;
    case Prompt::persistentStoreVersion:
        return m_showPersistentStoreVersionAlert;
    case Prompt::noSelection:
        return m_showNoSelectionAlert;
    case Prompt::trackDropSelection:
        return m_showTrackDropSelectionAlert;
    }
    return false;
}

void HomeController::setShown(Prompt prompt, bool shown)
{
    switch (prompt) {
    case Prompt::scheduleSheet:
        setFlag(m_showScheduleSheet, shown);
        break;
    case Prompt::setupSheet:
        setFlag(m_showSetupSheet, shown);
        break;
    case Prompt::autoRunOnboarding:
        setFlag(m_showAutoRunOnboardingAlert, shown);
        // Any dismissal completes an onboarding still armed.
        if (!shown && onboardingArmed())
            completeAutoRunOnboarding();
        break;
    case Prompt::chinaAppleProxy:
        setFlag(m_showChinaAppleProxyAlert, shown);
        if (!shown)
            presentPendingAutoRunOnboarding();
        break;
    case Prompt::parserStructure:
        setFlag(m_showParserStructureAlert, shown);
        if (!shown)
            presentPendingAutoRunOnboarding();
        break;
    case Prompt::persistentStoreVersion:
        setFlag(m_showPersistentStoreVersionAlert, shown);
        break;
    case Prompt::noSelection:
        setFlag(m_showNoSelectionAlert, shown);
        break;
    case Prompt::trackDropSelection:
        setFlag(m_showTrackDropSelectionAlert, shown);
        break;
    }
}

void HomeController::handlePersistentStoreVersionMismatch(const QVariant& message)
{
    if (message.typeId() != QMetaType::QString)
        return;
    const QString trimmed = message.toString().trimmed();
    if (trimmed.isEmpty())
        return;
    m_persistentStoreVersionAlertMessage = trimmed;
    setFlag(m_showPersistentStoreVersionAlert, true);
}

bool HomeController::canPresentRemoteNotice() const
{
    return m_didAppear && m_windowRenderActive && !m_engine.isRunning() && !m_showSetupSheet && !m_showScheduleSheet
        && !m_showAutoRunOnboardingAlert && !m_showRunSuspiciousReviewWindow && !m_showDryRunReviewWindow
        && !m_showModificationHistoryWindow && !m_showChinaAppleProxyAlert && !m_showParserStructureAlert
        && !m_showPersistentStoreVersionAlert && !m_showNoSelectionAlert && !m_showTrackDropSelectionAlert
        && !m_pendingAutoRunOnboardingAfterPostRunUI;
}

// MARK: Helpers

void HomeController::handleSettingChanged(const QString& key)
{
    if (key == kAllLibrary && boolOr(m_defaults, kAllLibrary, true))
        m_selection.stopCollecting();
    if (key == kScheduleEnabled && m_defaults.boolValue(kScheduleEnabled) && onboardingArmed())
        completeAutoRunOnboarding();
    if (key == kHideDockIcon && m_services.applyDockIconPolicy) {
        later(0, [this] { m_services.applyDockIconPolicy(m_defaults.boolValue(kHideDockIcon)); });
    }
    emit changed();
}

void HomeController::setFlag(bool& flag, bool value)
{
    if (flag == value)
        return;
    flag = value;
    emit changed();
}

void HomeController::log(const QString& line) const
{
    if (m_services.log)
        m_services.log(line);
    else
        AppLog::write(line);
}

void HomeController::later(int ms, std::function<void()> work)
{
    if (m_services.schedule) {
        m_services.schedule(ms, this, std::move(work));
        return;
    }
    QTimer::singleShot(ms, this, std::move(work));
}

} // namespace sorvi
