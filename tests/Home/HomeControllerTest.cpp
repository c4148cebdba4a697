/*
 * Drives the home window's controller with its surroundings replaced by recorders: the run engine,
 * the basket, the review windows and the HomeServices callbacks. Many callbacks append to one
 * event list, so a test can compare an ordered trace, and scheduled work waits in a queue until
 * runDeferred releases it. The controller is built on first use, so services have to be replaced
 * before the first controller() call. The end of a run is played in two steps: finish publishes
 * the engine's states, then handleRunCompleted is called by hand.
 */
#include "Home/HomeController.h"
#include "FakeHomeRunEngine.h"
#include "support/RecordingReviewWindows.h"
#include "support/TestSupport.h"

#include "Common/Localization.h"
#include "DamageRepair/Engine/PostRunReview.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QThreadPool>

#include <atomic>
#include <deque>

namespace sorvi {
namespace {

using test::FakeHomeRunEngine;
using test::FakeSelection;
using Prompt = HomeController::Prompt;

// All issues share one persistent ID; the tests tell them apart by category and reason.
RuntimeIssueRecord issue(const QString& category, const QString& reason = QStringLiteral("r"))
{
    RuntimeIssueRecord record;
    record.persistentID = QStringLiteral("0123456789ABCDEF");
    record.category = category;
    record.reason = reason;
    return record;
}

class HomeControllerTest : public ::testing::Test
{
protected:
    HomeControllerTest()
    {
        // The basket writes to the same list as the services, which puts stopCollecting in order
        // with their events.
        selection.events = &events;
        services.musicSelectionCount = [this] {
            events << QStringLiteral("countSelection");
            return selectionCount;
        };
        services.showMainWindow = [this] { events << QStringLiteral("showMainWindow"); };
        // A bool is written as 1 or 0, so the expected strings read "loginItem=1" and not
        // "loginItem=true".
        services.applyLoginItem = [this](bool on) { events << QStringLiteral("loginItem=%1").arg(on); };
        services.reschedule = [this] { events << QStringLiteral("reschedule"); };
        services.prepareSuspiciousReview = [this](const QList<RuntimeIssueRecord>& issues, RunTrigger,
                                               const QStringList& languages, PostRunReviewState* state) {
            events << QStringLiteral("prepareSuspicious(%1)").arg(issues.size());
            preparedLanguages = languages;
            // One empty candidate per issue: the size of the resulting review shows how many
            // issues the controller passed on.
            state->candidates.resize(issues.size());
            // The answer says whether there is a review to present. The tests that expect a window
            // set it to true.
            return suspiciousAnswer;
        };
        services.prepareDryRunReview = [this](const QList<DryRunResolveRecord>& records, RunTrigger, const QStringList&,
                                           PostRunReviewState* state) {
            events << QStringLiteral("prepareDryRun(%1)").arg(records.size());
            state->candidates.resize(records.size());
            return dryRunAnswer;
        };
        services.setShareDetectedInChina = [this](bool on) { detectedInChina = on; };
        services.runShareDidFinish = [this](bool manual, bool activate) {
            events << QStringLiteral("share(manual=%1,activate=%2)").arg(manual).arg(activate);
        };
        services.endShareArtworkRun = [this] { events << QStringLiteral("endShareArtwork"); };
        services.log = [this](const QString& line) { logLines << line; };
        // The delay is noted but never waited for, and the work runs when runDeferred is called.
        // The context object is ignored, so queued work has to be dropped by hand when its
        // controller goes.
        services.schedule = [this](int ms, QObject*, std::function<void()> work) {
            deferred.push_back({ms, std::move(work)});
        };
    }

    HomeController& controller()
    {
        // Resetting m_controller and calling this again gives a fresh controller on the same
        // engine, settings and basket. The table tests use that to start each row without prompts
        // or flags from the row before.
        if (!m_controller)
            m_controller = std::make_unique<HomeController>(engine, defaults.defaults(), selection, windows, services);
        return *m_controller;
    }

    // Runs the deferred work queued so far (the next main-queue turns).
    QList<int> runDeferred()
    {
        QList<int> delays;
        // Loops until the queue is empty, so work that is queued by other deferred work runs in
        // the same call.
        while (!deferred.empty()) {
            auto [ms, work] = std::move(deferred.front());
            // The entry is taken out before it runs, because the work may append to the same
            // queue.
            deferred.pop_front();
            delays << ms;
            work();
        }
        return delays;
    }

    void armOnboarding() { defaults->set(QStringLiteral("pendingAutoRunOnboardingPrompt"), true); }

    test::ScopedUserDefaults defaults;
    FakeHomeRunEngine engine;
    FakeSelection selection;
    test::RecordingReviewWindows windows;
    HomeServices services;
    QStringList events;
    QStringList logLines;
    QStringList preparedLanguages;
    int selectionCount = 3;
    bool suspiciousAnswer = false;
    bool dryRunAnswer = false;
    std::optional<bool> detectedInChina;
    std::deque<std::pair<int, std::function<void()>>> deferred;
    // Declared last and so destroyed first, while the engine, the settings and the windows it was
    // given still exist.
    std::unique_ptr<HomeController> m_controller;
};

TEST_F(HomeControllerTest, StatusTextFollowsUpToDateThenPreparingThenTheEngine)
{
    struct Case
    {
        bool running;
        int current;
        RunnerStatus status;
        bool foundNoAdditions;
        QString expected;
    };
    const QString runningText = localizedString(QStringLiteral("status_running"));
    // A finished run without additions reads "Up to Date". A run that has counted nothing yet
    // shows the running text, even though the no-additions flag is still set in that row. From the
    // first counted track on, while paused, after a failure and when idle, the engine's own text
    // is used.
    const Case cases[] = {
        {false, 0, RunnerStatus::done(0), true, QStringLiteral("Up to Date")},
        {true, 0, {RunnerStatus::Kind::running}, true, runningText},
        {true, 0, {RunnerStatus::Kind::paused}, false, QStringLiteral("engine status")},
        {true, 1, {RunnerStatus::Kind::running}, false, QStringLiteral("engine status")},
        {false, 0, RunnerStatus::done(1), false, QStringLiteral("engine status")},
        {false, 0, {RunnerStatus::Kind::idle}, false, QStringLiteral("engine status")},
    };
    EXPECT_NE(runningText, QStringLiteral("status_running")) << "the key needs an English text";
    for (const Case& c : cases) {
        // The fields are assigned without signals and one controller serves all rows, so the text
        // has to be worked out from the engine at each call.
        engine.running = c.running;
        engine.currentCount = c.current;
        engine.runStatus = c.status;
        engine.foundNoAdditions = c.foundNoAdditions;
        EXPECT_EQ(controller().statusText(), c.expected) << c.running << ' ' << c.current;
        EXPECT_EQ(controller().isBusy(), c.running);
    }
}

TEST_F(HomeControllerTest, AStartThatLaunchedNothingReplacesTheLastRunsResult)
{
    // These two values alone would read "Up to Date"; the failed start has to win over them.
    engine.runStatus = RunnerStatus::done(0);
    engine.foundNoAdditions = true;
    engine.failedStart = QStringLiteral("The runner script is missing.");
    EXPECT_EQ(controller().statusText(), localizedString(QStringLiteral("status_start_failed")));
    EXPECT_NE(controller().statusText(), QStringLiteral("status_start_failed")) << "the key needs an English text";
    EXPECT_EQ(controller().startFailureText(), QStringLiteral("The runner script is missing."));
    // failedStart is still set here. A run in progress hides it, so the message cannot stand
    // beside a live run.
    engine.running = true;
    engine.runStatus = {RunnerStatus::Kind::running};
    EXPECT_TRUE(controller().startFailureText().isEmpty());
    EXPECT_EQ(controller().statusText(), localizedString(QStringLiteral("status_running")));
}

TEST_F(HomeControllerTest, WindowVisibilityDecidesRenderingAndTheCarousel)
{
    struct Case
    {
        QVariantMap info;
        bool renderActive;
        std::optional<bool> carousel; // nullopt: the message is ignored
    };
    // Adds the mainContent scope that the controller listens to. The two rows that test a foreign
    // and a missing scope build their maps by hand.
    const auto info = [](std::initializer_list<std::pair<const char*, QVariant>> pairs) {
        QVariantMap map{{QStringLiteral("scope"), QStringLiteral("mainContent")}};
        for (const auto& [key, value] : pairs)
            map.insert(QLatin1String(key), value);
        return map;
    };
    // Rendering needs a key or main window, an active app, and a window that is visible and not
    // minimized. The carousel depends on the last two alone: with isAppActive false rendering
    // stops, but the carousel stays.
    const Case cases[] = {
        {info({{"isKeyWindow", true}}), true, true},
        {info({{"isMainWindow", true}, {"isAppActive", true}}), true, true},
        {info({{"isKeyWindow", true}, {"isAppActive", false}}), false, true},
        {info({{"isKeyWindow", true}, {"isMinimized", true}}), false, false},
        {info({{"isKeyWindow", true}, {"isVisible", false}}), false, false},
        {info({}), false, true}, // neither key nor main
        {info({{"isKeyWindow", QStringLiteral("yes")}}), false, true}, // not a Bool: default
        {QVariantMap{{QStringLiteral("scope"), QStringLiteral("settings")}, {QStringLiteral("isKeyWindow"), true}},
            false, std::nullopt},
        {QVariantMap{{QStringLiteral("isKeyWindow"), true}}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        engine.carouselVisible.reset();
        // Start from a known active state so each case shows its own effect.
        controller().handleWindowVisibilityChange(info({{"isKeyWindow", true}}));
        // The priming message has itself reported the carousel. Clearing that report lets nullopt
        // prove that the row's own message was ignored.
        engine.carouselVisible.reset();
        controller().handleWindowVisibilityChange(c.info);
        // An ignored message leaves the primed state in place, so rendering stays active whatever
        // the row's renderActive says.
        const bool expectedRender = c.carousel ? c.renderActive : true;
        EXPECT_EQ(controller().windowRenderActive(), expectedRender) << c.info.keys().join(',').toStdString();
        EXPECT_EQ(engine.renderActive, expectedRender);
        EXPECT_EQ(engine.carouselVisible, c.carousel);
    }
}

TEST_F(HomeControllerTest, StageGeometry)
{
    // Both calls use the same height, so it is the narrower width that brings the record down from
    // 612 to 200.
    EXPECT_DOUBLE_EQ(HomeController::recordSize(1000, 700), 612);
    EXPECT_DOUBLE_EQ(HomeController::recordSize(500, 700), 200);
    struct Step
    {
        double height, stored;
    };
    // A new height is compared with the stored one, not with the last one reported, and small
    // differences are dropped. 300.4 is 0.4 from 300 and ignored, 300.6 is stored, and 300.1 is
    // 0.5 away and ignored. 299.9 is then 0.7 from the stored 300.6 and is taken, though it is
    // only 0.2 from the last report.
    const Step steps[] = {{300, 300}, {300.4, 300}, {300.6, 300.6}, {300.1, 300.6}, {299.9, 299.9}};
    for (const Step& s : steps) {
        controller().setStageBlockHeight(s.height);
        EXPECT_DOUBLE_EQ(controller().stageBlockHeight(), s.stored) << s.height;
    }
}

TEST_F(HomeControllerTest, RunActionsChooseTheirConfigurationAndTheSelectionQuestion)
{
    struct Case
    {
        const char* name;
        bool allLibrary;
        QStringList basket;
        int selectionCount;
        QStringList expectedEvents;
        bool noSelectionAlert;
        // Empty when no run may start; the checks of the configuration are then skipped.
        std::optional<bool> configAllLibrary;
        QStringList configIDs;
    };
    const QStringList basket{QStringLiteral("00000000000000A1"), QStringLiteral("00000000000000B2")};
    // A basket is used without asking Music for its selection. With no basket the selection is
    // counted: 0 brings up the alert, while -1, meaning no answer, must not block the run.
    const Case cases[] = {
        {"whole library", true, {}, 5, {"run"}, false, true, {}},
        {"whole library ignores the basket", true, basket, 5, {"run"}, false, true, {}},
        {"basket", false, basket, 0, {"stopCollecting", "run"}, false, false, basket},
        {"selection in Music", false, {}, 4, {"countSelection", "run"}, false, false, {}},
        {"Music not answering", false, {}, -1, {"countSelection", "run"}, false, false, {}},
        {"nothing selected", false, {}, 0, {"countSelection"}, true, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        defaults->set(QStringLiteral("allLibrary"), c.allLibrary);
        // collectedApplyRunActive, checked at the end of the row, is about runs that write, so
        // writing is on for all rows.
        defaults->set(QStringLiteral("applyChanges"), true);
        selection.ids = c.basket;
        selectionCount = c.selectionCount;
        engine.running = false;
        engine.runs.clear();
        engine.actions.clear();
        // A new controller drops the alert and the collected-run flag of the previous row. The
        // events are cleared after that, so they start with this row's own.
        m_controller.reset();
        events.clear();
        controller().startManualRun();
        // The outcome need not be there when startManualRun returns, so the test waits for either
        // of the two possible ends, a run or the alert.
        test::waitUntil([&] { return !engine.runs.isEmpty() || controller().isShown(Prompt::noSelection); }, 2000);
        QStringList seen = events;
        // Engine actions are appended after the service events. The joined list therefore gives
        // the order within each list, but not between a service call and "run".
        seen << engine.actions;
        EXPECT_EQ(seen, c.expectedEvents) << c.name;
        EXPECT_EQ(controller().isShown(Prompt::noSelection), c.noSelectionAlert) << c.name;
        if (c.configAllLibrary) {
            ASSERT_EQ(engine.runs.size(), 1) << c.name;
            EXPECT_EQ(engine.runs[0].allLibrary, *c.configAllLibrary) << c.name;
            EXPECT_EQ(engine.runs[0].inputPersistentIDs, c.configIDs) << c.name;
            EXPECT_TRUE(engine.runs[0].albumProtectionEnabled);
        }
        // A filled basket does not count when the whole library is run, as in the second row.
        EXPECT_EQ(controller().collectedApplyRunActive(), !c.basket.isEmpty() && !c.allLibrary) << c.name;
        events.clear();
    }
}

TEST_F(HomeControllerTest, NoSelectionAlertRunUsesTheStoredScopeWithoutInputs)
{
    defaults->set(QStringLiteral("allLibrary"), false);
    controller().runFromNoSelectionAlert();
    // Checked without waiting: running from the alert starts at once.
    ASSERT_EQ(engine.runs.size(), 1);
    EXPECT_FALSE(engine.runs[0].allLibrary);
    EXPECT_TRUE(engine.runs[0].inputPersistentIDs.isEmpty());
    EXPECT_EQ(engine.trigger, RunTrigger::manual);
}

TEST_F(HomeControllerTest, PauseResumeFollowsTheEngineNotTheCaption)
{
    engine.paused = false;
    controller().togglePause();
    engine.paused = true;
    controller().togglePause();
    controller().stop();
    // The engine's paused flag picks the action: the first toggle sees false and pauses, the
    // second sees true and resumes.
    EXPECT_EQ(engine.actions, (QStringList{"pause", "resume", "stop"}));
}

// The pasteboard types matter to the log line; the IDs and store URLs decide what is run.
MusicTrackDropPayload dropOf(const QStringList& pids, const QStringList& storeURLs, const QStringList& types = {})
{
    MusicTrackDropPayload payload;
    payload.pasteboardTypes = types;
    payload.persistentIDs = pids;
    payload.storeURLs = storeURLs;
    return payload;
}

TEST_F(HomeControllerTest, DropsNarrowTheScopeUntilTheirRunsAreOver)
{
    defaults->set(QStringLiteral("allLibrary"), true);
    // A drop with types but no IDs or URLs starts nothing. It shows the prompt, writes the log
    // line and leaves the stored scope alone.
    controller().handleTrackDrop(dropOf({}, {}, {QStringLiteral("public.text")}));
    EXPECT_TRUE(controller().isShown(Prompt::trackDropSelection));
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("allLibrary")));
    EXPECT_TRUE(engine.runs.isEmpty());
    EXPECT_EQ(
        logLines.last(), QStringLiteral("[Drop] types=public.text pids=0 trackIDs=0 storeURLs=0 nativeAlbum=false"));

    // One store URL alone becomes the store URL too.
    const QString url = QStringLiteral("https://music.apple.com/jp/song/x/123");
    controller().handleTrackDrop(dropOf({}, {url}));
    ASSERT_EQ(engine.runs.size(), 1);
    EXPECT_EQ(engine.runs[0].storeURL, url);
    EXPECT_EQ(engine.runs[0].inputStoreURLs, QStringList{url});
    EXPECT_FALSE(engine.runs[0].allLibrary);
    // The run started: the scope stays narrowed while it runs.
    EXPECT_FALSE(defaults->boolValue(QStringLiteral("allLibrary")));
    // The optional holds the scope to put back, here true. Being set at all is what marks the
    // scope as narrowed by a drop.
    EXPECT_EQ(controller().pendingAllLibraryRestore(), true);

    // A second drop queues behind it; the value to restore stays the first.
    controller().handleTrackDrop(dropOf({QStringLiteral("00000000000000A1")}, {url}));
    // With a persistent ID beside it, the URL no longer becomes the run's single store URL. The
    // entry is there although the engine is busy, since the fake records queued drops too.
    EXPECT_TRUE(engine.runs[1].storeURL.isEmpty());
    // If the second drop saved the scope again, it would save the narrowed false and the user's
    // true would be lost.
    EXPECT_EQ(controller().pendingAllLibraryRestore(), true);

    engine.finish(0);
    controller().handleRunCompleted(0, RunTrigger::manual);
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("allLibrary")));
    EXPECT_FALSE(controller().pendingAllLibraryRestore());

    // A drop that does not start anything puts the scope back at once.
    engine.startsOnRun = false;
    controller().handleTrackDrop(dropOf({QStringLiteral("00000000000000A1")}, {}));
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("allLibrary")));
    EXPECT_FALSE(controller().pendingAllLibraryRestore());
}

TEST_F(HomeControllerTest, CollectedSelectionIsEmptiedOnlyAfterASuccessfulUncancelledApplyRun)
{
    struct Case
    {
        int code;
        bool cancelled;
        bool emptied;
    };
    // Of the three ends, only code 0 without cancelling empties the basket. After a failure or a
    // cancel the tracks stay, so the user can run them again.
    for (const Case c : {Case{0, false, true}, Case{1, false, false}, Case{0, true, false}}) {
        defaults->set(QStringLiteral("allLibrary"), false);
        defaults->set(QStringLiteral("applyChanges"), true);
        selection.ids = {QStringLiteral("00000000000000A1")};
        // One controller serves all three rows and the previous row leaves the engine running, so
        // without this the fake would not start again.
        engine.running = false;
        controller().startManualRun();
        ASSERT_TRUE(controller().collectedApplyRunActive());
        // Has to be set before the status signal, because the controller decides about the basket
        // while handling it.
        engine.wasCancelled = c.cancelled;
        // Only the status changes here. Neither the running flag nor the completion handler is
        // involved, which pins the decision to the status signal.
        engine.setStatus(RunnerStatus::done(c.code));
        EXPECT_FALSE(controller().collectedApplyRunActive());
        EXPECT_EQ(selection.ids.isEmpty(), c.emptied) << c.code << c.cancelled;
    }
}

TEST_F(HomeControllerTest, LiveRegionalHintShowsOncePerManualRun)
{
    // Builds the controller before the first hint is emitted; otherwise nobody would be listening.
    controller();
    engine.running = true;
    engine.trigger = RunTrigger::scheduled;
    // A scheduled run shows no sheet, but the detected region is still passed on to the share
    // service.
    engine.setHint(QStringLiteral("apple_cn_proxy_hint: storefront cn"));
    EXPECT_FALSE(controller().isShown(Prompt::chinaAppleProxy));
    EXPECT_EQ(detectedInChina, true);

    engine.trigger = RunTrigger::manual;
    // Nothing but blanks remain once the marker is taken off, so the sheet falls back to the
    // default notice.
    engine.setHint(QStringLiteral("  apple_cn_proxy_hint:  "));
    EXPECT_TRUE(controller().isShown(Prompt::chinaAppleProxy));
    EXPECT_EQ(controller().chinaAppleProxyAlertMessage(), PostRunReview::defaultRegionalNotice());

    // Closing the sheet does not make it due again: the next hint of the same run is ignored.
    controller().setShown(Prompt::chinaAppleProxy, false);
    engine.setHint(QStringLiteral("apple_cn_proxy_hint: second"));
    EXPECT_FALSE(controller().isShown(Prompt::chinaAppleProxy)) << "once per run";

    // A new run resets the per-run flag.
    engine.setRunning(false);
    engine.setRunning(true);
    // Lets work queued by the change of the running state finish before the next hint comes in.
    runDeferred();
    engine.setHint(QStringLiteral("apple_cn_proxy_hint: third text"));
    EXPECT_TRUE(controller().isShown(Prompt::chinaAppleProxy));
    EXPECT_EQ(controller().chinaAppleProxyAlertMessage(), QStringLiteral("third text"));
}

// The end of a run, scripted through the engine's states; the services record
// what the window did, in order.
TEST_F(HomeControllerTest, EndOfRunFollowsItsFixedOrder)
{
    struct Case
    {
        const char* name;
        RunTrigger trigger;
        int code;
        bool apply;
        QList<RuntimeIssueRecord> issues;
        int dryRunRecords;
        bool suspiciousAnswer, dryRunAnswer;
        // armed sets the stored flag that makes the onboarding prompt pending before the run; the
        // other two are copied into the engine.
        bool armed, foundNoAdditions, cancelled;
        // The events from the end of the run onwards, in exact order. In these rows activate=1
        // appears when a manual run's end brought up no window, sheet or alert.
        QStringList expected;
        bool chinaSheet, pageAlert, onboardingPending;
    };
    // Goes to the regional sheet and is left out of the review: the first row holds two issues but
    // expects prepareSuspicious(1).
    const RuntimeIssueRecord china
        = issue(QStringLiteral("apple_cn_proxy_hint"), QStringLiteral("apple_cn_proxy_hint: cn"));
    const RuntimeIssueRecord page = issue(QStringLiteral("parser_structure_change"));
    // The mixed case must still count as flagged: the dry run that carries this issue expects a
    // suspicious review to be prepared.
    const RuntimeIssueRecord flagged = issue(QStringLiteral("Write_Failure"));
    const RuntimeIssueRecord plain = issue(QStringLiteral("not_found"));
    // Take the dry run with flagged issues. One flagged issue gives prepareSuspicious(1), which
    // answers false. The two records give prepareDryRun(2), which answers true, so the main window
    // is shown and the share prompt comes without activation. In the first row a review is ready
    // as well, but the regional sheet is open and showMainWindow is missing from the trace.
    const Case cases[] = {
        {"writing run, hint and flagged", RunTrigger::manual, 0, true, {china, flagged}, 0, true, false, false, false,
            false, {"prepareSuspicious(1)", "share(manual=1,activate=0)"}, true, false, false},
        {"writing run, no hint, review opens", RunTrigger::manual, 0, true, {flagged, plain}, 0, true, false, false,
            false, false, {"prepareSuspicious(2)", "showMainWindow", "share(manual=1,activate=0)"}, false, false,
            false},
        {"writing run, nothing to review", RunTrigger::manual, 0, true, {plain}, 0, false, false, false, false, false,
            {"prepareSuspicious(1)", "share(manual=1,activate=1)"}, false, false, false},
        {"dry run with flagged issues", RunTrigger::manual, 0, false, {flagged}, 2, false, true, false, false, false,
            {"prepareSuspicious(1)", "prepareDryRun(2)", "showMainWindow", "share(manual=1,activate=0)"}, false, false,
            false},
        {"dry run, nothing flagged, no review", RunTrigger::manual, 0, false, {}, 0, false, false, false, false, false,
            {"prepareDryRun(0)", "share(manual=1,activate=1)"}, false, false, false},
        {"scheduled run never shows the regional sheet", RunTrigger::scheduled, 0, false, {china}, 0, false, false,
            false, false, false, {"prepareDryRun(0)", "share(manual=0,activate=0)"}, false, false, false},
        {"failed run shows its alerts and stops", RunTrigger::manual, 2, true, {china, page, flagged}, 0, true, true,
            true, false, false, {}, true, true, false},
        {"first whole-library run arms the onboarding", RunTrigger::manual, 0, true, {}, 0, false, false, true, false,
            false, {"prepareSuspicious(0)", "showMainWindow", "share(manual=1,activate=0)"}, false, false, false},
        {"onboarding waits for the page alert", RunTrigger::manual, 0, true, {page}, 0, false, false, true, false,
            false, {"share(manual=1,activate=0)"}, false, true, true},
        {"no additions: share artwork ends", RunTrigger::manual, 0, false, {}, 0, false, false, true, true, false,
            {"prepareDryRun(0)", "endShareArtwork"}, false, false, false},
        {"cancelled: no share prompt", RunTrigger::manual, 0, true, {}, 0, false, false, false, false, true,
            {"prepareSuspicious(0)"}, false, false, false},
    };
    for (const Case& c : cases) {
        m_controller.reset();
        events.clear();
        // Work still queued belongs to the controller that was just destroyed and must not run in
        // this row.
        deferred.clear();
        defaults->set(QStringLiteral("pendingAutoRunOnboardingPrompt"), c.armed);
        defaults->set(QStringLiteral("autoRunOnboardingPromptCompleted"), false);
        defaults->set(QStringLiteral("scheduleEnabled"), false);
        defaults->set(QStringLiteral("allLibrary"), true);
        suspiciousAnswer = c.suspiciousAnswer;
        dryRunAnswer = c.dryRunAnswer;
        engine.running = false;
        engine.hint.clear();
        // Built after the settings and before the run, so it is there to see the start of the run.
        controller();

        // The run: started, progress, the engine's end states, completion.
        engine.run(controller().makeRunConfig(), c.trigger);
        // Gives the run some progress. The end state is put into the engine before finish, because
        // the controller reads it from there.
        engine.currentCount = 5;
        engine.issues = c.issues;
        engine.resolves.resize(c.dryRunRecords);
        engine.wasApply = c.apply;
        engine.foundNoAdditions = c.foundNoAdditions;
        engine.wasCancelled = c.cancelled;
        engine.shareReport = true;
        runDeferred();
        // Whatever the start of the run caused is dropped; the compared trace begins with the
        // run's end.
        events.clear();
        engine.finish(c.code);
        controller().handleRunCompleted(c.code, c.trigger);
        // The onboarding prompt comes from deferred work, so its showMainWindow would be missing
        // without this.
        runDeferred();

        EXPECT_EQ(events, c.expected) << c.name;
        EXPECT_EQ(controller().isShown(Prompt::chinaAppleProxy), c.chinaSheet) << c.name;
        EXPECT_EQ(controller().isShown(Prompt::parserStructure), c.pageAlert) << c.name;
        // Stays true when the onboarding is due but another alert is in its way, as with the page
        // alert. In the row of the failed run it was armed too, yet it is not pending.
        EXPECT_EQ(controller().pendingAutoRunOnboardingAfterPostRunUI(), c.onboardingPending) << c.name;
    }
}

// The review of a run's end is prepared off the GUI thread: the completion
// returns at once, and the prepared review, its window and the share prompt
// follow together when the preparation is done.
TEST_F(HomeControllerTest, RunEndReviewIsPreparedOffTheGuiThreadAndArrivesAsOneUpdate)
{
    // The worker and the test thread share these two, hence the atomics. release holds the
    // preparation back so the test can look at the state in between.
    std::atomic<bool> release = false;
    std::atomic<QThread*> preparedOn = nullptr;
    services.prepareDryRunReview
        = [&](const QList<DryRunResolveRecord>& records, RunTrigger, const QStringList&, PostRunReviewState* state) {
              preparedOn = QThread::currentThread();
              // Waits for release, but for about a second at most (500 times 2 ms), so a failed
              // assertion cannot leave the worker hanging.
              for (int i = 0; i < 500 && !release; ++i)
                  QThread::msleep(2);
              state->candidates.resize(records.size());
              // Mixed input for reading the regions: "JP" and "kr" are both recognised in spite of
              // their case, "xx" names no region and is dropped, and the blanks around the album
              // key are trimmed.
              state->rowRegionOverrides = {{"r1", "JP"}, {"r2", "xx"}};
              state->albumRegionOverrides = {{" Album ", "kr"}};
              return true;
          };
    // Declared after the atomics its work uses. Its destructor waits for running work, so that
    // work cannot outlive them.
    QThreadPool pool;
    services.runInBackground = [&pool](std::function<void()> work) { pool.start(std::move(work)); };
    engine.run(controller().makeRunConfig(), RunTrigger::manual);
    engine.currentCount = 3;
    engine.resolves.resize(3);
    engine.shareReport = true;
    runDeferred();
    engine.finish(0);
    // Cleared between finish and the completion, so the trace holds what handleRunCompleted brings
    // about.
    events.clear();
    struct Update
    {
        qsizetype candidates;
        bool windowFlag;
    };
    QList<Update> updates;
    // Connected after finish, so the start and end states of the engine are not counted. Each
    // entry notes what a listener would find at the moment of the signal.
    QObject::connect(&controller(), &HomeController::changed, [&] {
        updates.append({controller().dryRunReview().candidates.size(), controller().showDryRunReviewWindow()});
    });

    controller().handleRunCompleted(0, RunTrigger::manual);
    // The worker is still held by release here. A review that is already present would mean the
    // GUI thread had waited for it.
    EXPECT_TRUE(controller().dryRunReview().candidates.isEmpty()) << "prepared before the completion returned";
    EXPECT_EQ(windows.session(QStringLiteral("main.dryRunReview")), nullptr);
    EXPECT_TRUE(events.isEmpty()) << events.join(' ').toStdString();

    release = true;
    ASSERT_TRUE(test::waitUntil([&] { return windows.session(QStringLiteral("main.dryRunReview")) != nullptr; }));
    EXPECT_NE(preparedOn.load(), QThread::currentThread());
    const HomeReviewSession* session = windows.session(QStringLiteral("main.dryRunReview"));
    EXPECT_EQ(session->candidates.size(), 3);
    // The window opens with the regions already read from their codes.
    EXPECT_EQ(session->initialLookupRegions.rows, (QHash<QString, LookupRegion>{{"r1", LookupRegion::jp}}));
    EXPECT_EQ(session->initialLookupRegions.albums, (QHash<QString, LookupRegion>{{"Album", LookupRegion::kr}}));
    // One signal carries both the candidates and the window flag. With two, a listener could see
    // the window open over an empty review.
    ASSERT_EQ(updates.size(), 1);
    EXPECT_EQ(updates[0].candidates, 3);
    EXPECT_TRUE(updates[0].windowFlag);
    EXPECT_EQ(events, (QStringList{"showMainWindow", "share(manual=1,activate=0)"}));
}

TEST_F(HomeControllerTest, ReviewLanguagesComeFromTheRunConfiguration)
{
    // With Korean the only language left on, the prepared review must get exactly "kr".
    defaults->set(QStringLiteral("fixJapanese"), false);
    defaults->set(QStringLiteral("fixHanFamily"), false);
    defaults->set(QStringLiteral("fixKorean"), true);
    controller();
    // A writing run goes through the suspicious review even without issues, and that callback is
    // the one that notes the languages.
    engine.wasApply = true;
    engine.finish(0);
    controller().handleRunCompleted(0, RunTrigger::manual);
    EXPECT_EQ(preparedLanguages, QStringList{QStringLiteral("kr")});
}

TEST_F(HomeControllerTest, OnboardingStateMachine)
{
    // The steps are played in the order a row lists them. becomesDue is a whole finished run, and
    // runDeferredWork stands for the delay after which the prompt may appear.
    enum Step { appear, becomesDue, closeChina, runDeferredWork, enableSchedule, answerEnable, answerSkip, dismiss };
    struct Case
    {
        const char* name;
        bool armed, scheduled, chinaOpen;
        QList<Step> steps;
        bool shown, completed;
        QStringList expectedEvents;
    };
    // In the row where the schedule is turned on meanwhile, the prompt becomes due behind the
    // regional sheet, automatic runs are enabled, and only then does the sheet close. The offer
    // has become pointless, so it counts as completed without being shown. In each other row that
    // ends completed after a prompt, the user's answer did it.
    const Case cases[] = {
        {"already scheduled at first appearance", true, true, false, {appear}, false, true, {}},
        {"due with nothing open shows after the delay", true, false, false, {becomesDue, runDeferredWork}, true, false,
            {"showMainWindow"}},
        {"waits for the regional sheet", true, false, true, {becomesDue, runDeferredWork}, false, false, {}},
        {"comes up after the regional sheet closes", true, false, true,
            {becomesDue, runDeferredWork, closeChina, runDeferredWork}, true, false, {"showMainWindow"}},
        {"schedule turned on meanwhile completes silently", true, false, true,
            {becomesDue, enableSchedule, closeChina, runDeferredWork}, false, true, {}},
        {"enable turns on automatic runs", true, false, false, {becomesDue, runDeferredWork, answerEnable}, false, true,
            {"showMainWindow", "loginItem=1", "reschedule"}},
        {"skip completes without settings", true, false, false, {becomesDue, runDeferredWork, answerSkip}, false, true,
            {"showMainWindow"}},
        {"closing the sheet completes it", true, false, false, {becomesDue, runDeferredWork, dismiss}, false, true,
            {"showMainWindow"}},
        {"not armed: nothing", false, false, false, {becomesDue, runDeferredWork}, false, false, {}},
    };
    // With this callback empty, no review window gets in the way of the prompt.
    services.prepareSuspiciousReview = {};
    for (const Case& c : cases) {
        m_controller.reset();
        events.clear();
        deferred.clear();
        defaults->set(QStringLiteral("pendingAutoRunOnboardingPrompt"), c.armed);
        defaults->set(QStringLiteral("autoRunOnboardingPromptCompleted"), false);
        defaults->set(QStringLiteral("scheduleEnabled"), c.scheduled);
        defaults->set(QStringLiteral("ignoreCache"), true);
        defaults->set(QStringLiteral("allLibrary"), true);
        defaults->set(QStringLiteral("applyChanges"), true);
        // The engine is shared by all rows, so the end states that could open other windows are
        // put back here.
        engine.wasApply = true;
        engine.issues.clear();
        engine.foundNoAdditions = false;
        engine.shareReport = false;
        controller();
        // Sets up the hint only; the sheet itself opens when becomesDue completes the run.
        if (c.chinaOpen)
            engine.issues = {issue(QStringLiteral("apple_cn_proxy_hint"), QStringLiteral("apple_cn_proxy_hint: x"))};
        for (Step step : c.steps) {
            switch (step) {
            case appear:
                controller().handleAppear();
                break;
            case becomesDue:
                engine.running = false;
                engine.run(controller().makeRunConfig(), RunTrigger::manual);
                engine.finish(0);
                runDeferred();
                // Drops what the start of the run caused, so the expected events begin with its
                // completion.
                events.clear();
                // The prompt queued by this call stays in the queue until a runDeferredWork step,
                // which leaves room for steps that change things in between.
                controller().handleRunCompleted(0, RunTrigger::manual);
                break;
            case closeChina:
                controller().setShown(Prompt::chinaAppleProxy, false);
                break;
            case runDeferredWork:
                runDeferred();
                break;
            case enableSchedule:
                defaults->set(QStringLiteral("scheduleEnabled"), true);
                break;
            case answerEnable:
                controller().enableAutomaticRuns();
                break;
            case answerSkip:
                controller().completeAutoRunOnboarding();
                break;
            case dismiss:
                // Closing the prompt by itself goes through setShown and has to count as an
                // answer, or the prompt would come back.
                controller().setShown(Prompt::autoRunOnboarding, false);
                break;
            }
        }
        EXPECT_EQ(controller().isShown(Prompt::autoRunOnboarding), c.shown) << c.name;
        EXPECT_EQ(defaults->boolValue(QStringLiteral("autoRunOnboardingPromptCompleted")), c.completed) << c.name;
        // Completing also takes back the stored arming and the pending flag, so that the offer is
        // not made again.
        if (c.completed) {
            EXPECT_FALSE(defaults->boolValue(QStringLiteral("pendingAutoRunOnboardingPrompt"))) << c.name;
            EXPECT_FALSE(controller().pendingAutoRunOnboardingAfterPostRunUI()) << c.name;
        }
        EXPECT_EQ(events, c.expectedEvents) << c.name;
    }
}

TEST_F(HomeControllerTest, EnableAutomaticRunsWritesTheScheduleSettings)
{
    // Starts out true so that the check below proves it is switched off and not merely unset.
    defaults->set(QStringLiteral("ignoreCache"), true);
    armOnboarding();
    controller().enableAutomaticRuns();
    EXPECT_FALSE(defaults->boolValue(QStringLiteral("ignoreCache")));
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("scheduleEnabled")));
    // The modes are compared as the raw strings in the settings, so a change to their stored
    // spelling fails here.
    EXPECT_EQ(defaults->stringValue(QStringLiteral("scheduleMode")), QStringLiteral("incremental_discovery"));
    EXPECT_EQ(defaults->stringValue(QStringLiteral("incrementalDiscoveryMode")), QStringLiteral("persistent_id"));
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("scheduleApplyChanges")));
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("launchAtLogin")));
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("autoRunOnboardingPromptCompleted")));
}

TEST_F(HomeControllerTest, StoreVersionMessageIsTrimmedAndBlankOnesIgnored)
{
    controller().handlePersistentStoreVersionMismatch(QStringLiteral(" \n\t "));
    EXPECT_FALSE(controller().isShown(Prompt::persistentStoreVersion));
    // A number is not a message, although a plain conversion to text would turn it into "42".
    controller().handlePersistentStoreVersionMismatch(42);
    EXPECT_FALSE(controller().isShown(Prompt::persistentStoreVersion));
    controller().handlePersistentStoreVersionMismatch(QStringLiteral("  newer build wrote this \n"));
    EXPECT_TRUE(controller().isShown(Prompt::persistentStoreVersion));
    EXPECT_EQ(controller().persistentStoreVersionAlertMessage(), QStringLiteral("newer build wrote this"));
    EXPECT_FALSE(controller().canPresentRemoteNotice());
}

TEST_F(HomeControllerTest, RemoteNoticeWaitsForAnOpenQuietWindow)
{
    // Before the window has appeared and become active there is nowhere to show a notice.
    EXPECT_FALSE(controller().canPresentRemoteNotice());
    controller().handleAppear();
    controller().handleWindowVisibilityChange(
        {{QStringLiteral("scope"), QStringLiteral("mainContent")}, {QStringLiteral("isKeyWindow"), true}});
    EXPECT_TRUE(controller().canPresentRemoteNotice());
    // Assigned without a signal: whether a notice may be shown has to be asked of the engine at
    // the time of the call.
    engine.running = true;
    EXPECT_FALSE(controller().canPresentRemoteNotice());
    engine.running = false;
    // Any quiet moment ends with an open sheet too; the notice must not be put on top of it.
    controller().setShown(Prompt::scheduleSheet, true);
    EXPECT_FALSE(controller().canPresentRemoteNotice());
}

TEST_F(HomeControllerTest, HistoryLoadJoinsARunningLoadAndDropsLateAnswers)
{
    // Counted at the start and at the end of the loader, which runs on another thread. loads shows
    // whether a second load began, returned whether a load has let go.
    std::atomic<int> loads = 0;
    std::atomic<int> returned = 0;
    std::atomic<bool> release = false;
    services.loadModificationHistory = [&] {
        ++loads;
        // Holds the load open until the test has looked at the loading state. On the GUI thread
        // this would never end, since release is set after openModificationHistory returns.
        while (!release)
            QThread::msleep(5);
        ++returned;
        return QList<DamageRepairCandidate>(3);
    };
    controller().openModificationHistory();
    // Joins the load already under way: loads is still 1 when the answer has arrived.
    controller().openModificationHistory();
    EXPECT_TRUE(controller().modificationHistoryLoadInProgress());
    EXPECT_TRUE(controller().isBusy());
    // The window opens at once in its loading state and is filled later through the same key.
    ASSERT_NE(windows.session(QStringLiteral("main.modificationHistory")), nullptr);
    EXPECT_TRUE(windows.session(QStringLiteral("main.modificationHistory"))->isLoading);
    release = true;
    ASSERT_TRUE(test::waitUntil([&] { return !controller().modificationHistoryLoadInProgress(); }));
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(controller().modificationHistoryCandidates().size(), 3);
    const HomeReviewSession* session = windows.session(QStringLiteral("main.modificationHistory"));
    EXPECT_FALSE(session->isLoading);
    EXPECT_EQ(session->candidates.size(), 3);
    EXPECT_EQ(session->windowIdentifier, QStringLiteral("damageRepair.main.modificationHistory"));

    // Completion writes back what remains and clears the flag.
    windows.complete(QStringLiteral("main.modificationHistory"), QList<DamageRepairCandidate>(1));
    EXPECT_EQ(controller().modificationHistoryCandidates().size(), 1);
    EXPECT_FALSE(controller().showModificationHistoryWindow());

    // A load whose window closes before it answers leaves nothing behind.
    release = false;
    controller().openModificationHistory();
    controller().windowClosed();
    release = true;
    // The loader has returned, but its answer may still be on its way to the GUI thread. The
    // events processed next give a late answer the chance to show up if it were not dropped.
    ASSERT_TRUE(test::waitUntil([&] { return returned == 2; }));
    test::processEvents(50);
    // Dropping the answer means that nothing of it is applied, not even the end of the load, so
    // the flag stays set.
    EXPECT_TRUE(controller().modificationHistoryLoadInProgress());
    EXPECT_TRUE(controller().modificationHistoryCandidates().isEmpty());

    // A failed read ends the load empty and logs it.
    m_controller.reset();
    // The exception is thrown on the loading side. It has to be caught there and end up as an
    // empty list plus a log line with its text.
    services.loadModificationHistory
        = []() -> QList<DamageRepairCandidate> { throw std::runtime_error("Music is not running"); };
    controller().openModificationHistory();
    ASSERT_TRUE(test::waitUntil([&] { return !controller().modificationHistoryLoadInProgress(); }));
    EXPECT_TRUE(controller().modificationHistoryCandidates().isEmpty());
    EXPECT_TRUE(
        logLines.contains(QStringLiteral("[ModificationHistory] Failed to load history: Music is not running")));
}

TEST_F(HomeControllerTest, AReviewThatCannotBeShownClearsItsFlagAndLetsTheOnboardingThrough)
{
    // Built with false, this recorder refuses to show windows.
    test::RecordingReviewWindows noWindows(false);
    // A controller of its own, because the fixture's would use the fixture's windows. The
    // fixture's is never built here, so this one alone follows the engine.
    HomeController home(engine, defaults.defaults(), selection, noWindows, services);
    armOnboarding();
    defaults->set(QStringLiteral("allLibrary"), true);
    dryRunAnswer = true;
    engine.run(home.makeRunConfig(), RunTrigger::manual);
    engine.currentCount = 4;
    engine.resolves.resize(2);
    engine.shareReport = true;
    runDeferred();
    engine.finish(0);
    home.handleRunCompleted(0, RunTrigger::manual);
    runDeferred();
    // The review was ready and its flag would normally be set. Left on with no window behind it,
    // it would hold back the prompt checked below.
    EXPECT_FALSE(home.showDryRunReviewWindow());
    EXPECT_FALSE(home.pendingAutoRunOnboardingAfterPostRunUI());
    EXPECT_TRUE(home.isShown(Prompt::autoRunOnboarding)) << "the offer is not held back by a window that never came";
    EXPECT_TRUE(events.contains(QStringLiteral("share(manual=1,activate=0)"))) << events.join(' ').toStdString();

    // The history, too, ends up not shown.
    home.openModificationHistory();
    EXPECT_FALSE(home.showModificationHistoryWindow());
    // The load goes on without a window; its end must not raise the flag again.
    ASSERT_TRUE(test::waitUntil([&] { return !home.modificationHistoryLoadInProgress(); }));
    EXPECT_FALSE(home.showModificationHistoryWindow());
}

TEST_F(HomeControllerTest, ReopeningAReviewRefreshesTheOpenWindow)
{
    suspiciousAnswer = true;
    engine.wasApply = true;
    engine.issues = {issue(QStringLiteral("not_found"))};
    controller();
    engine.finish(0);
    controller().handleRunCompleted(0, RunTrigger::manual);
    const HomeReviewSession* first = windows.session(QStringLiteral("main.suspiciousReview"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->persistenceScope, DamageRepairReviewScope::repairWorkflow);
    EXPECT_EQ(first->candidates.size(), 1);
    EXPECT_TRUE(
        logLines.contains(QStringLiteral("[PostRunReview] Presenting 1 unresolved rows without automatic lookup.")));

    // A second run ends while the first review is still open. The same key must now show two
    // candidates, so the session was updated and not left at one.
    engine.issues = {issue(QStringLiteral("not_found")), issue(QStringLiteral("not_found"))};
    engine.finish(0);
    controller().handleRunCompleted(0, RunTrigger::manual);
    EXPECT_EQ(windows.session(QStringLiteral("main.suspiciousReview"))->candidates.size(), 2);

    // Completing with an empty list means that nothing remains, so both the flag and the stored
    // candidates go.
    windows.complete(QStringLiteral("main.suspiciousReview"), {});
    EXPECT_FALSE(controller().showRunSuspiciousReviewWindow());
    EXPECT_TRUE(controller().suspiciousReview().candidates.isEmpty());
}

TEST_F(HomeControllerTest, AppearanceFoldsLegacyTogglesAndChecksSetupOffTheGuiThread)
{
    // The old toggle is on and its successor off. Afterwards the successor has taken over the true
    // and the old one is cleared, so folding a second time changes nothing.
    defaults->set(QStringLiteral("fixZhHantTW"), true);
    defaults->set(QStringLiteral("fixHanFamily"), false);
    // Starts as true so that a check that never ran would also fail the test.
    std::atomic<bool> onGuiThread = true;
    services.isSetupComplete = [] { return false; };
    services.checkEnvironment = [&] {
        onGuiThread = QThread::currentThread() == qApp->thread();
        return false;
    };
    controller().handleAppear();
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("fixHanFamily")));
    EXPECT_FALSE(defaults->boolValue(QStringLiteral("fixZhHantTW")));
    // The sheet follows an answer from another thread, so it has to be waited for.
    ASSERT_TRUE(test::waitUntil([&] { return controller().isShown(Prompt::setupSheet); }));
    EXPECT_FALSE(onGuiThread);
}

// The check starts interpreters: it waits for the window's first frame.
TEST_F(HomeControllerTest, SetupCheckWaitsForTheFirstFrame)
{
    services.isSetupComplete = [] { return false; };
    std::atomic<int> checks = 0;
    services.checkEnvironment = [&] {
        ++checks;
        return false;
    };
    std::function<void()> held;
    // Keeps the work instead of running it; the test decides when the first frame has been shown.
    // The controller hands itself over as the context.
    services.afterFirstFrame = [&](QObject* context, std::function<void()> work) {
        EXPECT_EQ(context, &controller());
        held = std::move(work);
    };
    controller().handleAppear();
    // Gives a check started too early the chance to be counted before the zero is asserted.
    test::processEvents();
    EXPECT_EQ(checks, 0);
    EXPECT_FALSE(controller().isShown(Prompt::setupSheet));

    ASSERT_TRUE(held);
    held();
    ASSERT_TRUE(test::waitUntil([&] { return controller().isShown(Prompt::setupSheet); }));
    // The held work started the check once; appearing had not queued a second one.
    EXPECT_EQ(checks, 1);
}

} // namespace
} // namespace sorvi
