/*
 * Checks the settings window controller through its public calls, its signals and the user
 * defaults it shares with other writers. A fixture supplies a scoped defaults store and callbacks
 * that record into counters, so a test can see which action ran without doing real work. Tests
 * generally build a window, write defaults keys, signal appearance, and then compare the recorded
 * calls with what remains in the store. A key that disappears or turns false means the request was
 * consumed; one left in place is still pending.
 */
#include "Settings/SettingsWindowController.h"
#include "support/TestSupport.h"

#include "Common/AppEvents.h"

#include <gtest/gtest.h>

namespace sorvi {
namespace {

using S = SettingsSection;

const QString QuickActionKey = QStringLiteral("pendingSettingsQuickAction");
const QString AutoOpenKey = QStringLiteral("pendingDamageRepairAutoOpen");

class SettingsWindowControllerTest : public ::testing::Test
{
protected:
    // The callbacks capture the fixture and the window works on the fixture's store, so a returned
    // window must not outlive the test. Passing false leaves startDamageScan an empty
    // std::function, which models a window that cannot run a scan.
    std::unique_ptr<SettingsWindowController> make(bool withDamageScan = true)
    {
        SettingsWindowController::Actions actions;
        actions.startRegroup = [this] { ++regroups; };
        if (withDamageScan)
            actions.startDamageScan = [this](bool open, bool close) { scans.append({open, close}); };
        actions.startUpdateManager = [this] { ++updateStarts; };
        return std::make_unique<SettingsWindowController>(store.defaults(), false, actions);
    }

    platform::UserDefaults& defaults() { return store.defaults(); }

    test::ScopedUserDefaults store;
    int regroups = 0;
    // One entry per scan start, holding the open and close arguments in that order.
    QList<std::pair<bool, bool>> scans;
    int updateStarts = 0;
};

TEST_F(SettingsWindowControllerTest, AdvancedSectionsFollowTheDeveloperSwitchWhoeverWritesIt)
{
    auto window = make();
    // List equality compares order as well as content, so moving a section fails here too. These
    // 13 sections stay visible with the switch off; turning it on appends two at the end, making
    // 15.
    const QList<SettingsSection> always{S::share, S::general, S::operationMode, S::experienceReports,
        S::targetLanguages, S::hanFamily, S::schedule, S::runScope, S::performance, S::maintenance, S::updates,
        S::reset, S::developer};
    EXPECT_EQ(window->visibleSections(), always);

    int sections = 0;
    QObject::connect(window.get(), &SettingsWindowController::sectionsChanged, [&] { ++sections; });
    window->setShowAdvancedSettings(true);
    EXPECT_EQ(window->visibleSections(), always + QList<SettingsSection>({S::advanced, S::logging}));
    EXPECT_TRUE(defaults().boolValue(QStringLiteral("showAdvancedSettings")));

    // Another writer (the credential alert's "Open Settings") is seen too.
    defaults().set(QStringLiteral("showAdvancedSettings"), false);
    EXPECT_EQ(window->visibleSections(), always);
    // One signal for the setter and one for the direct write to the store.
    EXPECT_EQ(sections, 2);

    // Kept across windows, as across launches.
    defaults().set(QStringLiteral("showAdvancedSettings"), true);
    // This second window never has its setter called, so the two extra sections can only come from
    // the stored value.
    EXPECT_EQ(make()->visibleSections().size(), always.size() + 2);
}

TEST_F(SettingsWindowControllerTest, QuickActionsStartOnceAndOnlyForTheExactValues)
{
    struct Case
    {
        const char* stored;
        int regroups;
        int scans;
        bool stays;
    };
    // Matching is exact: a change of case or a trailing space makes the value unknown, so nothing
    // starts and the key stays.
    const Case cases[] = {
        {"trigger_regroup", 1, 0, false},
        {"metadata_repair", 0, 1, false},
        {"Trigger_Regroup", 0, 0, true},
        {"trigger_regroup ", 0, 0, true},
        {"something_else", 0, 0, true},
    };
    for (const Case& c : cases) {
        regroups = 0;
        scans.clear();
        auto window = make();
        defaults().set(QuickActionKey, QString::fromLatin1(c.stored));
        window->handleAppear();
        // The home window posts each request three times.
        for (int post = 0; post < 3; ++post)
            AppEvents::postSettingsQuickActionRequested();
        // Runs the event loop before counting, so a repeated start caused by the later posts would
        // show up as a count above 1.
        test::processEvents(20);
        EXPECT_EQ(regroups, c.regroups) << c.stored;
        EXPECT_EQ(scans.size(), c.scans) << c.stored;
        if (c.scans) {
            EXPECT_EQ(scans.first(), std::pair(true, true)) << c.stored;
        }
        EXPECT_EQ(defaults().contains(QuickActionKey), c.stays) << c.stored;
        // Unrecognised values are still stored at this point; removing them keeps the next window
        // from being built over a leftover request.
        defaults().remove(QuickActionKey);
    }
}

TEST_F(SettingsWindowControllerTest, ARequestWithNothingToCarryItOutStaysPending)
{
    auto window = make(false);
    defaults().set(QuickActionKey, QStringLiteral("metadata_repair"));
    defaults().set(AutoOpenKey, true);
    window->handleAppear();
    // Consuming a request depends on having a callback for it: with none, both keys keep their
    // values through appearance.
    EXPECT_EQ(defaults().stringValue(QuickActionKey), QStringLiteral("metadata_repair"));
    EXPECT_TRUE(defaults().boolValue(AutoOpenKey));
}

TEST_F(SettingsWindowControllerTest, DamageRepairAutoOpenIsConsumedAtAppearanceAndWhileOpen)
{
    auto window = make();
    defaults().set(QuickActionKey, QStringLiteral("metadata_repair"));
    defaults().set(AutoOpenKey, true);
    window->handleAppear();
    // Both hand-offs cleared; the scan itself refuses the second start.
    EXPECT_FALSE(defaults().contains(QuickActionKey));
    EXPECT_FALSE(defaults().boolValue(AutoOpenKey));
    // Each key produces its own start, so two pending requests give two recorded calls.
    EXPECT_EQ(scans.size(), 2);

    scans.clear();
    defaults().set(AutoOpenKey, true);
    // No event processing happens in between, so the open window must react to the write and reset
    // the flag synchronously.
    EXPECT_FALSE(defaults().boolValue(AutoOpenKey));
    EXPECT_EQ(scans, (QList<std::pair<bool, bool>>{{true, true}}));
    defaults().set(AutoOpenKey, false);
    // Writing false is not a request, so the count stays at 1.
    EXPECT_EQ(scans.size(), 1);
}

TEST_F(SettingsWindowControllerTest, AppearanceBringsDiscoveryInStepWithTheCacheBypass)
{
    auto window = make();
    defaults().set(QStringLiteral("ignoreCache"), true);
    defaults().set(QStringLiteral("incrementalDiscoveryMode"), QStringLiteral("persistent_id"));
    window->handleAppear();
    // With ignoreCache on, appearance overwrites the stored persistent_id mode with off.
    EXPECT_EQ(defaults().stringValue(QStringLiteral("incrementalDiscoveryMode")), QStringLiteral("off"));
}

TEST_F(SettingsWindowControllerTest, UpdateManagerStartsAfterTheFormAppearsAndOnlyOnce)
{
    auto window = make();
    window->formAppeared();
    EXPECT_EQ(updateStarts, 0) << "the window does not wait for it";
    // The start is deferred to the event loop, so the count is still 0 when formAppeared returns
    // and becomes 1 only once events run.
    test::processEvents(10);
    EXPECT_EQ(updateStarts, 1);
}

TEST_F(SettingsWindowControllerTest, RunnerStateLanguageAndSharePolicy)
{
    auto window = make();
    int running = 0;
    QObject::connect(window.get(), &SettingsWindowController::runnerRunningChanged, [&] { ++running; });
    window->setRunnerRunning(true);
    window->setRunnerRunning(true);
    window->setRunnerRunning(false);
    // Three calls but two changes: the repeated true emits nothing.
    EXPECT_EQ(running, 2);

    EXPECT_EQ(window->pickerIdentity(QStringLiteral("language")), QStringLiteral("language-system"));
    int language = 0;
    QObject::connect(window.get(), &SettingsWindowController::languageChanged, [&] { ++language; });
    defaults().set(QStringLiteral("languageCode"), QStringLiteral("ZH-hans"));
    EXPECT_EQ(language, 1);
    // The identity is the picker name, a hyphen and the language, with system used while no code
    // is stored. The stored ZH-hans comes out in canonical case as zh-Hans.
    EXPECT_EQ(window->pickerIdentity(QStringLiteral("menuBarMode")), QStringLiteral("menuBarMode-zh-Hans"));

    // Pairs of stored and reported policy. Matching is case-sensitive, so Never is unknown and,
    // like an empty string, falls back to always.
    const std::pair<const char*, const char*> policies[]
        = {{"never", "never"}, {"manualOnly", "manualOnly"}, {"Never", "always"}, {"", "always"}};
    for (const auto& [stored, shown] : policies) {
        defaults().set(QStringLiteral("runSharePromptPolicy"), QString::fromLatin1(stored));
        EXPECT_EQ(window->sharePromptPolicy(), QString::fromLatin1(shown)) << stored;
    }
    EXPECT_FALSE(window->canOpenSharePanel());
}

} // namespace
} // namespace sorvi
