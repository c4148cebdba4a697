/*
 * Tests the wizard behind the setup pages without widgets: the order of its steps, the choices it
 * holds and what it writes at the end. It gets one store for settings and one for consent, and
 * collects choices in memory while selectMode, advance, goBack and skipSetup move the current
 * step. completeSetup then arms a single timer, and firing it writes both stores and marks the
 * shared environment complete. Until then the tests expect the wizard to have written nothing,
 * whichever way they walked.
 */
#include "Settings/SetupWizard.h"
#include "Common/ExperienceConsent.h"
#include "support/FakeTimerService.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace sorvi;
using Step = SetupWizard::Step;
using Target = SetupWizard::Target;
using Mode = EnvironmentSetup::SetupMode;

namespace {

// gtest builds a new fixture for each test, so stores and timers start anew, but the shared
// environment does not. Its flags are cleared on both sides for that reason.
class SetupWizardTest : public ::testing::Test
{
protected:
    void SetUp() override { resetEnvironment(); }
    void TearDown() override { resetEnvironment(); }

    static void resetEnvironment()
    {
        EnvironmentSetup::shared().setSettingUp(false);
        EnvironmentSetup::shared().setSetupComplete(false);
    }

    // The caller owns the wizard and can destroy it in the middle of a test, as the closing test
    // does. Tests that need a stored value set it before this call, so that the wizard starts from
    // it.
    std::unique_ptr<SetupWizard> makeWizard()
    {
        return std::make_unique<SetupWizard>(EnvironmentSetup::shared(), defaults.defaults(), consent.defaults());
    }

    // Walks forward with Next until the consent page.
    static QList<Step> walkForward(SetupWizard& wizard)
    {
        // The step at the start is part of the result. After selectMode the list therefore begins
        // with targetLanguages, not with mode.
        QList<Step> visited{wizard.currentStep()};
        while (wizard.currentStep() != Step::experience) {
            wizard.advance();
            EXPECT_TRUE(wizard.movingForward());
            // advance() may leave the step as it is, for example on the languages page with no
            // target. Stopping here avoids an endless loop, and the shorter list then fails the
            // caller's comparison.
            if (wizard.currentStep() == visited.last())
                break;
            visited.append(wizard.currentStep());
        }
        return visited;
    }

    // The counterpart of walkForward: it starts with the current step, goes back to the mode page
    // and stops early if a step does not change.
    static QList<Step> walkBack(SetupWizard& wizard)
    {
        QList<Step> visited{wizard.currentStep()};
        while (wizard.currentStep() != Step::mode) {
            wizard.goBack();
            EXPECT_FALSE(wizard.movingForward());
            if (wizard.currentStep() == visited.last())
                break;
            visited.append(wizard.currentStep());
        }
        return visited;
    }

    // Reports a failure unless exactly one timer is armed, and returns null if there is none, so
    // callers check the result before use. The shared pointer keeps the timer readable after the
    // wizard is gone.
    std::shared_ptr<test::FakeTimerService::Timer> onlyArmedTimer()
    {
        const auto armed = timers.armed();
        EXPECT_EQ(armed.size(), 1);
        return armed.isEmpty() ? nullptr : armed.first();
    }

    // The wizards are locals of the tests, so they are destroyed before these stores and the timer
    // service.
    test::ScopedUserDefaults defaults;
    test::ScopedUserDefaults consent{QString::fromLatin1(ExperienceConsent::SuiteName)};
    test::FakeTimerService timers;
};

TEST_F(SetupWizardTest, StepsVisitTheHanFamilyPageOnlyWhenItIsATarget)
{
    // The way back is one step longer than the way forward: selectMode has already left the mode
    // page when the forward walk starts, while the walk back ends on it.
    struct Case
    {
        bool hanFamily;
        QList<Step> forward;
        QList<Step> back;
    };
    const QList<Case> cases{
        {true, {Step::targetLanguages, Step::hanFamilyMode, Step::writeMode, Step::howToUse, Step::experience},
            {Step::experience, Step::howToUse, Step::writeMode, Step::hanFamilyMode, Step::targetLanguages,
                Step::mode}},
        {false, {Step::targetLanguages, Step::writeMode, Step::howToUse, Step::experience},
            {Step::experience, Step::howToUse, Step::writeMode, Step::targetLanguages, Step::mode}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hanFamily);
        auto wizard = makeWizard();
        EXPECT_EQ(wizard->currentStep(), Step::mode);
        // The mode page has no Next; only selectMode, or a skip, leads away from it.
        EXPECT_FALSE(wizard->hasNext());
        wizard->selectMode(Mode::enhanced);
        EXPECT_TRUE(wizard->movingForward());
        // Han family is on by default, so the second case has to turn it off. Its forward walk
        // then has four steps instead of five.
        wizard->setTarget(Target::hanFamily, c.hanFamily);
        EXPECT_EQ(walkForward(*wizard), c.forward);
        EXPECT_FALSE(wizard->hasNext());
        wizard->advance(); // no Next on the last page
        EXPECT_EQ(wizard->currentStep(), Step::experience);
        EXPECT_EQ(walkBack(*wizard), c.back);
        wizard->goBack(); // nothing before the first page
        EXPECT_EQ(wizard->currentStep(), Step::mode);
    }
    EXPECT_TRUE(defaults->dictionaryRepresentation().isEmpty());
}

TEST_F(SetupWizardTest, NextOnTheLanguagePageNeedsATarget)
{
    auto wizard = makeWizard();
    wizard->selectMode(Mode::traditional);
    // The default targets already satisfy the rule, so the page can be left untouched.
    EXPECT_TRUE(wizard->canAdvance());
    for (Target target : SetupWizard::allTargets())
        wizard->setTarget(target, false);
    EXPECT_FALSE(wizard->canAdvance());
    // advance() keeps the rule itself. A call that does not ask canAdvance() first stays on the
    // page as well.
    wizard->advance();
    EXPECT_EQ(wizard->currentStep(), Step::targetLanguages);

    // One target is enough. Han family is still off here, so the next step is the write mode page.
    wizard->setTarget(Target::spanishES, true);
    EXPECT_TRUE(wizard->canAdvance());
    wizard->advance();
    EXPECT_EQ(wizard->currentStep(), Step::writeMode);
}

TEST_F(SetupWizardTest, SkipRestoresTheDefaultChoicesAndBackReturnsToTheFirstPage)
{
    // Stored before the wizard is made: the default Han family mode is the saved one if there is
    // one, and the skip below must come back to it.
    defaults->set(QStringLiteral("hanFamilyMode"), QStringLiteral("hk-first"));
    auto wizard = makeWizard();
    wizard->selectMode(Mode::enhanced);
    for (Target target : SetupWizard::allTargets())
        wizard->setTarget(target, target == Target::thai);
    wizard->setSelectedHanFamilyMode(QStringLiteral("publication"));
    wizard->setSelectedApplyChanges(false);
    // Returns to the mode page, so the skip starts from the first page with every choice changed
    // from its default.
    wizard->goBack();

    wizard->skipSetup();
    EXPECT_EQ(wizard->currentStep(), Step::experience);
    EXPECT_TRUE(wizard->skippedSetup());
    EXPECT_EQ(wizard->pendingModeSelection(), Mode::traditional);
    // The mode returns to the stored hk-first, neither to the publication picked above nor to the
    // wikipedia used when nothing is stored.
    EXPECT_EQ(wizard->selectedHanFamilyMode(), QStringLiteral("hk-first"));
    EXPECT_TRUE(wizard->selectedApplyChanges());
    for (Target target : SetupWizard::allTargets())
        EXPECT_EQ(wizard->target(target),
            target == Target::japanese || target == Target::korean || target == Target::hanFamily)
            << SetupWizard::settingKey(target).toStdString();

    // After a skip, Back goes straight to the first page, because the pages between were passed
    // over. At the end of this test, after a full walk, the same call stops at howToUse.
    wizard->goBack();
    EXPECT_EQ(wizard->currentStep(), Step::mode);

    // Going through the pages clears the skip mark again.
    wizard->selectMode(Mode::traditional);
    EXPECT_EQ(walkForward(*wizard).last(), Step::experience);
    EXPECT_FALSE(wizard->skippedSetup());
    wizard->goBack();
    EXPECT_EQ(wizard->currentStep(), Step::howToUse);
}

TEST_F(SetupWizardTest, ChoosingAModeAgainResetsTheLaterPagesButKeepsTheTargets)
{
    auto wizard = makeWizard();
    wizard->selectMode(Mode::enhanced);
    // Both targets are set against their defaults, German on and Korean off, so a reset could not
    // be mistaken for a kept choice.
    wizard->setTarget(Target::germanDE, true);
    wizard->setTarget(Target::korean, false);
    wizard->advance();
    ASSERT_EQ(wizard->currentStep(), Step::hanFamilyMode);
    wizard->setSelectedHanFamilyMode(QStringLiteral("cn-first"));
    wizard->advance();
    wizard->setSelectedApplyChanges(false);
    // The mode is chosen again on the first page, so the wizard has to walk all the way back.
    walkBack(*wizard);

    wizard->selectMode(Mode::traditional);
    EXPECT_EQ(wizard->pendingModeSelection(), Mode::traditional);
    // Nothing is stored in this test, so cn-first falls back to wikipedia, just as the dry run
    // falls back to applying changes. The targets follow the other rule and stay.
    EXPECT_EQ(wizard->selectedHanFamilyMode(), QStringLiteral("wikipedia"));
    EXPECT_TRUE(wizard->selectedApplyChanges());
    EXPECT_TRUE(wizard->target(Target::germanDE));
    EXPECT_FALSE(wizard->target(Target::korean));
}

TEST_F(SetupWizardTest, ConsentStartsFromTheStoredChoiceElseOff)
{
    struct Case
    {
        QVariant stored;
        bool expected;
    };
    // Never asked: off, so finishing setup untouched enrols nobody.
    for (const Case& c : QList<Case>{{QVariant(), false}, {false, false}, {true, true}}) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        consent->set(QStringLiteral("enrolled"), c.stored);
        // A new wizard is made for each stored value, since this is about the state it starts
        // with.
        EXPECT_EQ(makeWizard()->experienceEnrolled(), c.expected);
    }
}

// One way through the wizard and what it must save. The choose function has to end on the consent
// page, which the test checks before it presses Done.
struct DoneCase
{
    const char* name;
    std::function<void(SetupWizard&)> choose;
    // Set after Done was pressed but before the timer fires, to show which of the two moments
    // counts for consent.
    bool enrolledAtFinish;
    QVariantMap expected; // beyond the keys every completion writes
};

// Compares the complete stores, so a missing key fails and so does an extra one. A key newly
// written on completion has to be added to the expected values.
TEST_F(SetupWizardTest, DoneWritesTheChoicesOnceAfterTheIndicatorShowed)
{
    // Ten keys with the same value in both cases. With the twelve of a case they make up the whole
    // settings store.
    const QVariantMap common{
        {"experimentalTargetLanguages", true},
        {"experimentalAllLanguages", false},
        {"fixZhHant", false},
        {"fixZhHantTW", false},
        {"fixZhHans", false},
        {"hanFallbackScriptConversion", true},
        {"skipLocalUploadedTracks", true},
        {"sortMetadataMode", "original_language"},
        {"originalLanguageSortMigrationV1", true},
        {"sorvi_environment_setup_complete", true},
    };
    const QList<DoneCase> cases{
        {"skipped", [](SetupWizard& wizard) { wizard.skipSetup(); }, true,
            {{"fixJapanese", true}, {"fixKorean", true}, {"fixHanFamily", true}, {"fixThai", false},
                {"fixEnglishUS", false}, {"fixEnglishGB", false}, {"fixGermanDE", false}, {"fixFrenchFR", false},
                {"fixSpanishES", false}, {"hanFamilyMode", "wikipedia"}, {"enhancedMode", false},
                {"applyChanges", true}}},
        {"enhanced dry run",
            [](SetupWizard& wizard) {
                wizard.selectMode(Mode::enhanced);
                wizard.setTarget(Target::japanese, false);
                wizard.setTarget(Target::thai, true);
                wizard.setTarget(Target::englishGB, true);
                wizard.advance();
                wizard.setSelectedHanFamilyMode(QStringLiteral("tw-first"));
                wizard.advance();
                wizard.setSelectedApplyChanges(false);
                // Four advances lead from the languages over the Han family, write mode and how to
                // use pages to consent. The last two stand together because the how to use page
                // has no choice.
                wizard.advance();
                wizard.advance();
            },
            false,
            {{"fixJapanese", false}, {"fixKorean", true}, {"fixHanFamily", true}, {"fixThai", true},
                {"fixEnglishUS", false}, {"fixEnglishGB", true}, {"fixGermanDE", false}, {"fixFrenchFR", false},
                {"fixSpanishES", false}, {"hanFamilyMode", "tw-first"}, {"enhancedMode", true},
                {"applyChanges", false}}},
    };
    for (const DoneCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture starts clean only once per test. The first case leaves both stores filled
        // and the setup complete, so each case has to clear them itself.
        defaults->removePersistentDomain();
        consent->removePersistentDomain();
        resetEnvironment();
        auto wizard = makeWizard();
        int finished = 0;
        int consentChanged = 0;
        QObject::connect(wizard.get(), &SetupWizard::finished, [&] { ++finished; });
        QObject::connect(wizard.get(), &SetupWizard::consentDidChange, [&] {
            // Announced once both consent keys are written, before the setup counts as complete.
            EXPECT_EQ(consent->integerValue(QStringLiteral("disclosureVersion")), 1);
            EXPECT_FALSE(EnvironmentSetup::shared().isSetupComplete());
            ++consentChanged;
        });
        c.choose(*wizard);
        ASSERT_EQ(wizard->currentStep(), Step::experience);

        // all() also counts timers that earlier cases have fired, so the test compares with the
        // number before Done. A rise of one shows that the second press armed nothing.
        const int timersBefore = int(timers.all().size());
        wizard->completeSetup();
        wizard->completeSetup(); // a second press while saving
        EXPECT_TRUE(EnvironmentSetup::shared().isSettingUp());
        EXPECT_TRUE(wizard->isCompleting());
        ASSERT_EQ(int(timers.all().size()), timersBefore + 1);
        const auto timer = onlyArmedTimer();
        ASSERT_TRUE(timer);
        EXPECT_EQ(timer->delayMs, 500);
        // Done alone writes nothing; both stores stay empty until the timer fires.
        EXPECT_TRUE(defaults->dictionaryRepresentation().isEmpty());
        EXPECT_TRUE(consent->dictionaryRepresentation().isEmpty());

        // Changes after Done: the targets were captured, consent is read at the end.
        wizard->setTarget(Target::frenchFR, true);
        // In the skipped case consent is switched on here and is saved as true. The French target
        // set a line earlier is not saved: fixFrenchFR is false in both cases.
        wizard->setExperienceEnrolled(c.enrolledAtFinish);
        test::FakeTimerService::fire(timer);

        QVariantMap expected = common;
        expected.insert(c.expected);
        EXPECT_EQ(defaults->dictionaryRepresentation(), expected);
        EXPECT_EQ(consent->dictionaryRepresentation(),
            (QVariantMap{{"enrolled", c.enrolledAtFinish}, {"disclosureVersion", qint64(1)}}));
        // QVariants of different number types can compare equal, so the map comparison above would
        // accept an integer 0 for false. This checks the stored type as well.
        EXPECT_EQ(defaults->object(QStringLiteral("enhancedMode")).metaType().id(), QMetaType::Bool);
        EXPECT_TRUE(EnvironmentSetup::shared().isSetupComplete());
        EXPECT_FALSE(EnvironmentSetup::shared().isSettingUp());
        // Two presses of Done must still give one finished signal and one consent signal.
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(consentChanged, 1);

        wizard->completeSetup(); // after saving: nothing more
        EXPECT_TRUE(timers.armed().isEmpty());
    }
}

TEST_F(SetupWizardTest, ClosingBeforeTheSaveKeepsEverythingUnsaved)
{
    auto wizard = makeWizard();
    wizard->skipSetup();
    wizard->completeSetup();
    const auto timer = onlyArmedTimer();
    ASSERT_TRUE(timer);
    wizard.reset();
    // Destroying the wizard has to disarm its timer, as the callback would otherwise run for an
    // object that is gone. The test's shared pointer keeps the timer alive for this check.
    EXPECT_FALSE(timer->armed);
    EXPECT_TRUE(defaults->dictionaryRepresentation().isEmpty());
    EXPECT_FALSE(EnvironmentSetup::shared().isSetupComplete());
}

} // namespace
