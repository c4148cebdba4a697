/*
 * Drives the real setup sheet with clicks and key events and compares what it shows with the state
 * of the wizard inside it. Each test builds a sheet on the shared EnvironmentSetup, moves through
 * the pages by their cards and by the left and right buttons, and finds widgets on the page now
 * shown. The choices stay in the wizard until Done; the save then waits for a timer that the
 * fixture's fake service holds until a test fires it. The fixture also replaces the motion
 * preference, so page changes do not slide unless a test asks for it.
 */
#include "Settings/Widgets/SetupSheet.h"
#include "Common/ExperienceConsent.h"
#include "Common/Localization.h"
#include "Prerequisites/EnvironmentSetup.h"
#include "Settings/SetupWizard.h"
#include "Settings/Widgets/ExperienceConsentContent.h"
#include "Settings/Widgets/SetupPages.h"
#include "Settings/Widgets/SetupSymbols.h"
#include "platform/AccessibilityPreferences.h"
#include "support/FakeTimerService.h"
#include "support/FocusWalk.h"
#include "support/RenderCheck.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <functional>

#include <gtest/gtest.h>

using namespace sorvi;
using Step = SetupWizard::Step;

namespace {

// EnvironmentSetup is one object for the whole process, so a setup finished in one test would
// still be seen by the next. The fixture therefore clears its flags before and after each test.
class SetupSheetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetEnvironment();
        // With motion reduced, a click leaves no transition running, so tests can read the new
        // page on the next line. The slide test switches this off for one of its rounds.
        motion.setReduceMotion(true);
        platform::setAccessibilityPreferences(&motion);
    }
    void TearDown() override
    {
        // The preferences object is a member of this fixture. TearDown runs before the members are
        // destroyed, so this is the place to drop the global pointer, which would otherwise
        // outlive what it points to.
        platform::setAccessibilityPreferences(nullptr);
        resetEnvironment();
    }
    static void resetEnvironment()
    {
        EnvironmentSetup::shared().setSettingUp(false);
        EnvironmentSetup::shared().setSetupComplete(false);
    }

    // Searches only below the page shown now, by object name and type. The check is not fatal: a
    // wrong name is reported and null comes back. Look widgets up again after a step change,
    // because the sheet then shows another page.
    template <typename T = QAbstractButton> static T* child(const SetupSheet& sheet, const QString& name)
    {
        T* found = sheet.page()->findChild<T*>(name);
        EXPECT_TRUE(found) << name.toStdString();
        return found;
    }

    // sendEvent delivers the key straight to the sheet, whichever widget has the focus, and
    // returns once it is handled. The effect can be checked on the next line.
    static void pressEscape(SetupSheet& sheet)
    {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(&sheet, &escape);
    }

    test::ScopedUserDefaults defaults;
    // Consent is kept in a suite of its own, so a test that wants to prove nothing was saved has
    // to look at both stores.
    test::ScopedUserDefaults consent{QString::fromLatin1(ExperienceConsent::SuiteName)};
    test::FakeTimerService timers;
    platform::StaticAccessibilityPreferences motion;
};

TEST_F(SetupSheetTest, ButtonsAndCardsMoveThroughThePages)
{
    SetupSheet sheet(EnvironmentSetup::shared());
    sheet.show();
    EXPECT_EQ(sheet.size(), QSize(SetupSheet::SheetWidth, SetupSheet::SheetHeight));
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet.titleLabel()->text(), localizedString(QStringLiteral("setup.title")));
    EXPECT_EQ(sheet.leftButton()->objectName(), QStringLiteral("skipButton"));
    // The first page has no right button, because choosing a card is what moves on. The accessor
    // gives null there, so code that runs on this page must check it.
    EXPECT_EQ(sheet.rightButton(), nullptr);

    child(sheet, QStringLiteral("enhancedModeCard"))->click();
    ASSERT_EQ(sheet.wizard().currentStep(), Step::targetLanguages);
    EXPECT_EQ(sheet.titleLabel()->text(), localizedString(QStringLiteral("settings_target_languages")));
    EXPECT_EQ(sheet.leftButton()->objectName(), QStringLiteral("backButton"));
    EXPECT_EQ(sheet.headerSymbol()->name(), QStringLiteral("globe"));

    // The toggles drive Next: off with no target, on again with one.
    for (auto* card : sheet.page()->findChildren<SetupLanguageToggleCard*>())
        if (card->isChecked())
            card->click();
    EXPECT_FALSE(sheet.rightButton()->isEnabled());
    // Han family is picked on purpose: with it off, Next would go from the languages straight to
    // the write mode page and the Han family page would be left out.
    child(sheet, QStringLiteral("toggle_fix_han_family"))->click();
    EXPECT_TRUE(sheet.wizard().target(SetupWizard::Target::hanFamily));
    EXPECT_TRUE(sheet.rightButton()->isEnabled());

    sheet.rightButton()->click();
    ASSERT_EQ(sheet.wizard().currentStep(), Step::hanFamilyMode);
    child(sheet, QStringLiteral("tw-first"))->click();
    sheet.rightButton()->click();
    ASSERT_EQ(sheet.wizard().currentStep(), Step::writeMode);
    auto* dryRun = child<ModeCard>(sheet, QStringLiteral("dryRunCard"));
    auto* apply = child<ModeCard>(sheet, QStringLiteral("applyChangesCard"));
    EXPECT_TRUE(apply->isSelected());
    dryRun->click();
    // The second click must leave the card chosen. The two cards are a choice of one out of two,
    // not switches that a repeated click turns off.
    dryRun->click();
    EXPECT_TRUE(dryRun->isSelected());
    EXPECT_FALSE(apply->isSelected());

    // Back rebuilds the previous page from the choices made on it.
    sheet.leftButton()->click();
    ASSERT_EQ(sheet.wizard().currentStep(), Step::hanFamilyMode);
    // Every option is compared, so this catches a lost choice as well as a second option left
    // marked.
    for (auto* option : sheet.page()->findChildren<HanFamilyOptionButton*>())
        EXPECT_EQ(option->isSelected(), option->raw() == QStringLiteral("tw-first")) << option->raw().toStdString();

    // These pages need no new choice, so three presses of Next lead from the Han family page to
    // the last one. The button is asked for anew each time, since its role changes to Done at the
    // end.
    for (Step expected : {Step::writeMode, Step::howToUse, Step::experience}) {
        sheet.rightButton()->click();
        EXPECT_EQ(sheet.wizard().currentStep(), expected);
    }
    EXPECT_EQ(sheet.rightButton()->objectName(), QStringLiteral("doneButton"));
    auto* consentToggle = sheet.page()->findChild<ExperienceConsentContent*>()->toggle();
    EXPECT_FALSE(consentToggle->isChecked());
    consentToggle->click();
    EXPECT_TRUE(sheet.wizard().experienceEnrolled());
    // Done has not been pressed, so all the choices above must still live in the wizard alone.
    EXPECT_TRUE(defaults->dictionaryRepresentation().isEmpty());
}

// A vertical bar must be visible exactly when its maximum is above 0, that is, when there is
// something to scroll. The rule is checked on each page of the enhanced route and again with the
// longest content.
TEST_F(SetupSheetTest, ScrollBarsShowOnlyWhenAPageOverflows)
{
    SetupSheet sheet(EnvironmentSetup::shared());
    sheet.show();
    auto expectNoEmptyBar = [&] {
        // The layout and the scroll range settle in the event loop, so events have to run before
        // the bar is read.
        test::processEvents(20);
        for (QScrollArea* scroll : sheet.page()->findChildren<QScrollArea*>()) {
            const QScrollBar* bar = scroll->verticalScrollBar();
            EXPECT_EQ(bar->isVisible(), bar->maximum() > 0) << int(sheet.wizard().currentStep());
        }
        // findChildren returns descendants only, so a page that is itself a scroll area needs this
        // separate check.
        if (auto* scroll = qobject_cast<QScrollArea*>(sheet.page())) {
            const QScrollBar* bar = scroll->verticalScrollBar();
            EXPECT_EQ(bar->isVisible(), bar->maximum() > 0) << int(sheet.wizard().currentStep());
        }
    };
    expectNoEmptyBar();
    child(sheet, QStringLiteral("enhancedModeCard"))->click();
    // The default targets are left alone, which keeps Next enabled on the languages page and the
    // Han family page in the walk.
    while (sheet.wizard().currentStep() != Step::experience) {
        expectNoEmptyBar();
        const Step before = sheet.wizard().currentStep();
        sheet.rightButton()->click();
        // If Next did not move, the loop would never end; the fatal check stops the test instead.
        ASSERT_NE(sheet.wizard().currentStep(), before);
    }
    expectNoEmptyBar();
    // The longest page: the consent with its privacy details open.
    auto* consent = sheet.page()->findChild<ExperienceConsentContent*>();
    ASSERT_TRUE(consent);
    consent->findChild<QToolButton*>()->click();
    // If the click had not opened the details, the checks below would only look at the short page
    // again.
    ASSERT_TRUE(consent->showsDetails());
    expectNoEmptyBar();
    EXPECT_TRUE(test::rendersContent(sheet, QStringLiteral("setup-experience-details")));
}

// Between Done and the end of the save, neither Escape nor close() may dismiss the sheet. Only the
// timer's callback does, and it accepts the dialog.
TEST_F(SetupSheetTest, WhileSavingOnlyTheSaveClosesTheSheet)
{
    SetupSheet sheet(EnvironmentSetup::shared());
    sheet.show();
    sheet.leftButton()->click(); // Skip
    ASSERT_EQ(sheet.wizard().currentStep(), Step::experience);
    sheet.rightButton()->click(); // Done
    EXPECT_TRUE(sheet.configuringIndicator()->isVisible());
    EXPECT_FALSE(sheet.rightButton()->isVisible());

    pressEscape(sheet);
    // QWidget::close() returns false when the widget refuses the close event, which is how the
    // sheet holds itself open.
    EXPECT_FALSE(sheet.close());
    EXPECT_TRUE(sheet.isVisible());

    const auto armed = timers.armed();
    // Fatal, because first() below needs a non-empty list. A single timer also shows that Done
    // started one save.
    ASSERT_EQ(armed.size(), 1);
    test::FakeTimerService::fire(armed.first());
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    // Skip stands for the default choices, so Korean is saved as on and enhanced mode as off
    // although no page was visited to set them.
    EXPECT_EQ(defaults->storedBool(QStringLiteral("fixKorean")), true);
    EXPECT_EQ(defaults->storedBool(QStringLiteral("enhancedMode")), false);
    EXPECT_TRUE(EnvironmentSetup::shared().isSetupComplete());
}

TEST_F(SetupSheetTest, EscapeBeforeDoneClosesWithoutSaving)
{
    SetupSheet sheet(EnvironmentSetup::shared());
    sheet.show();
    // A choice is made first, so there is something that a wrong save on Escape would write.
    child(sheet, QStringLiteral("traditionalModeCard"))->click();
    pressEscape(sheet);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
    EXPECT_TRUE(defaults->dictionaryRepresentation().isEmpty());
    EXPECT_TRUE(consent->dictionaryRepresentation().isEmpty());
    EXPECT_FALSE(EnvironmentSetup::shared().isSetupComplete());
}

TEST_F(SetupSheetTest, StepChangesSlideOnlyWithoutReduceMotion)
{
    for (bool reduce : {false, true}) {
        SCOPED_TRACE(reduce);
        motion.setReduceMotion(reduce);
        // A new sheet is built in each round after the preference is set, so no page or animation
        // is carried over from the round before.
        SetupSheet sheet(EnvironmentSetup::shared());
        sheet.show();
        EXPECT_FALSE(sheet.isTransitionRunning());
        child(sheet, QStringLiteral("enhancedModeCard"))->click();
        // Read right after the click: the slide must be running when reduce is false and must not
        // have started when it is true.
        EXPECT_EQ(sheet.isTransitionRunning(), !reduce);
        EXPECT_TRUE(test::waitUntil([&] { return !sheet.isTransitionRunning(); }, 2000));
    }
}

TEST_F(SetupSheetTest, CardsShowTheirChoice)
{
    SetupSheet sheet(EnvironmentSetup::shared());
    sheet.show();
    // The plain mode card keeps the badge's room so both cards line up.
    auto* enhanced = child<ModeCard>(sheet, QStringLiteral("enhancedModeCard"));
    auto* traditional = child<ModeCard>(sheet, QStringLiteral("traditionalModeCard"));
    EXPECT_TRUE(enhanced->badge()->isVisible());
    EXPECT_FALSE(traditional->badge()->isVisible());
    // Compared where they are laid out: each card's text wraps by its own length and the font.
    auto descriptionTop = [](ModeCard* card) {
        // The description has no name to search for, so it is recognised by carrying the same text
        // as the card's accessible description. Its top is mapped to card coordinates, which makes
        // the two cards comparable.
        for (QLabel* label : card->findChildren<QLabel*>())
            if (label->text() == card->accessibleDescription())
                return label->mapTo(card, QPoint(0, 0)).y();
        return -1;
    };
    EXPECT_EQ(enhanced->height(), traditional->height());
    // Needed before the comparison below: if neither label were found, both results would be -1
    // and would count as equal.
    EXPECT_GT(descriptionTop(enhanced), 0);
    EXPECT_EQ(descriptionTop(enhanced), descriptionTop(traditional));
    // An alpha of 0 is a fully transparent border, the look of a card that is not chosen. No mode
    // is marked when the sheet opens.
    EXPECT_EQ(traditional->borderColor().alpha(), 0);

    traditional->click();
    auto* korean = child<SetupLanguageToggleCard>(sheet, QStringLiteral("toggle_fix_korean"));
    auto* thai = child<SetupLanguageToggleCard>(sheet, QStringLiteral("toggle_fix_thai"));
    // Korean is on by default and Thai is not, so the two cards show both looks without a click.
    EXPECT_GT(korean->borderColor().alpha(), 0);
    EXPECT_EQ(thai->borderColor().alpha(), 0);
    korean->click();
    EXPECT_EQ(korean->borderColor().alpha(), 0);
    EXPECT_FALSE(sheet.wizard().target(SetupWizard::Target::korean));
    // The defaults are Japanese, Korean and Han family. With Korean just turned off, the other two
    // must be all that is left.
    for (auto target : SetupWizard::allTargets()) {
        const bool on = target == SetupWizard::Target::japanese || target == SetupWizard::Target::hanFamily;
        EXPECT_EQ(sheet.wizard().target(target), on) << SetupWizard::settingKey(target).toStdString();
    }

    sheet.rightButton()->click();
    ASSERT_EQ(sheet.wizard().currentStep(), Step::hanFamilyMode);
    auto* smart = child<HanFamilyOptionButton>(sheet, QStringLiteral("wikipedia"));
    EXPECT_TRUE(smart->isSelected());
    // An option without a summary has a null label. The default option has none, while hk-first
    // has one.
    EXPECT_EQ(smart->summaryLabel(), nullptr);
    EXPECT_NE(child<HanFamilyOptionButton>(sheet, QStringLiteral("hk-first"))->summaryLabel(), nullptr);
}

// Every page a user reaches, by keyboard alone: Tab goes round the page and
// its buttons with the focus seen, Space makes the page's choice, Return
// moves on (the first page's cards move on by themselves) and Escape on the
// last page closes the sheet as Cancel.
TEST_F(SetupSheetTest, KeyboardFocusWalksEveryPageMovingOnByKeys)
{
    SetupSheet sheet(EnvironmentSetup::shared());
    sheet.show();
    // The reference is const, so the test can read the wizard but can change it only through the
    // keys.
    const SetupWizard& wizard = sheet.wizard();
    const auto named = [&](const char* name) { return sheet.page()->findChild<QWidget*>(QString::fromLatin1(name)); };
    // One row for each page, in the order the wizard visits them with the default targets. The
    // widgets are looked up through functions because a page's widgets can only be found once that
    // page is shown.
    struct Page
    {
        Step step;
        const char* name;
        std::function<QWidget*()> choice;
        std::function<bool()> chosen;
    };
    const std::vector<Page> pages{
        {Step::mode, "mode page", [&] { return named("enhancedModeCard"); },
            [&] { return wizard.pendingModeSelection() == EnvironmentSetup::SetupMode::enhanced; }},
        {Step::targetLanguages, "languages page", [&] { return named("toggle_fix_thai"); },
            [&] { return wizard.target(SetupWizard::Target::thai); }},
        {Step::hanFamilyMode, "Han family page", [&] { return named("tw-first"); },
            [&] { return wizard.selectedHanFamilyMode() == QStringLiteral("tw-first"); }},
        {Step::writeMode, "write mode page", [&] { return named("dryRunCard"); },
            [&] { return !wizard.selectedApplyChanges(); }},
        {Step::howToUse, "how to use page", nullptr, nullptr},
        {Step::experience, "experience page",
            [&] { return static_cast<QWidget*>(sheet.page()->findChild<ExperienceConsentContent*>()->toggle()); },
            [&] { return wizard.experienceEnrolled(); }},
    };
    for (const Page& page : pages) {
        SCOPED_TRACE(page.name);
        ASSERT_EQ(wizard.currentStep(), page.step);
        test::processEvents(20);
        const test::FocusWalkReport report
            = test::walkKeyboardFocus(sheet, QStringLiteral("setup wizard, %1").arg(QString::fromLatin1(page.name)));
        EXPECT_TRUE(report.faults.isEmpty())
            << report.faults.join(u'\n').toStdString() << "\nstops: " << report.stops.join(u'|').toStdString();
        // The right button is null on the first page, hence the check inside the loop.
        for (QAbstractButton* button : {sheet.leftButton(), sheet.rightButton()}) {
            if (button) {
                EXPECT_TRUE(report.reached.contains(button)) << test::describeFocusStop(button).toStdString();
            }
        }
        // The how to use page has nothing to choose and passes null, which leaves the function
        // empty and skips this block.
        if (page.choice) {
            QWidget* choice = page.choice();
            ASSERT_TRUE(choice);
            EXPECT_TRUE(report.reached.contains(choice)) << test::describeFocusStop(choice).toStdString();
            // Taken before the key press because the test asks for a change, not for a fixed
            // value. For Thai it goes from false to true.
            const bool before = page.chosen();
            ASSERT_TRUE(test::tabTo(sheet, choice));
            // The key goes to the window, and Qt passes it on to the focused widget. It reaches
            // the choice only if tabTo really put the focus there.
            QTest::keyClick(sheet.windowHandle(), Qt::Key_Space);
            test::processEvents(20);
            EXPECT_NE(page.chosen(), before) << "Space makes the choice";
        }
        // Leaves before Return is sent, since the right button is Done here and Escape has to meet
        // a sheet that is not saving.
        if (page.step == Step::experience)
            break;
        // Space on a mode card has already moved to the languages page. A Return here would go one
        // page further and miss the next row of the table.
        if (page.step != Step::mode) {
            QTest::keyClick(sheet.windowHandle(), Qt::Key_Return);
            test::processEvents(20);
        }
        ASSERT_NE(wizard.currentStep(), page.step) << "the keys do not move on";
    }
    QTest::keyClick(sheet.windowHandle(), Qt::Key_Escape);
    EXPECT_TRUE(test::waitUntil([&] { return !sheet.isVisible(); }, 2000)) << "Escape leaves the sheet open";
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
    EXPECT_TRUE(defaults->dictionaryRepresentation().isEmpty());
}

} // namespace
