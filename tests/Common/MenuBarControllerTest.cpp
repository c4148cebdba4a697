#include "Common/MenuBarController.h"
#include "Common/DocklessStatusItemController.h"

#include "support/FakeApplicationHost.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using sorvi::DocklessStatusItemController;
using sorvi::MenuBarController;
using sorvi::test::FakeApplicationHost;
using sorvi::test::ScopedUserDefaults;

namespace {

class ShellStatusFixture : public ::testing::Test
{
protected:
    ShellStatusFixture() { reset(); }
    ~ShellStatusFixture() override { reset(); }

    static void reset()
    {
        auto& dockless = DocklessStatusItemController::shared();
        dockless.setInstalled(false);
        dockless.onOpenMain = nullptr;
        dockless.onOpenSettings = nullptr;
        dockless.openHelpAnchor = nullptr;
    }
    void hideDockIcon(bool hide) { defaults->set(QStringLiteral("hideDockIcon"), hide); }

    ScopedUserDefaults defaults;
    FakeApplicationHost host;
    DocklessStatusItemController& dockless = DocklessStatusItemController::shared();
};

TEST(MenuBarMode, ModeAndRunStateDecideTheItem)
{
    struct Case
    {
        const char* mode;
        bool running;
        bool inserted;
    };
    const std::vector<Case> cases{
        {"always", false, true},
        {"never", true, false},
        {"running", true, true},
        {"running", false, false},
        {"Always", false, true},
        {" never", false, true},
        {"", false, true},
        {"Running", false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MenuBarController::wantedInserted(QString::fromLatin1(c.mode), c.running), c.inserted)
            << c.mode << " running=" << c.running;
}

TEST_F(ShellStatusFixture, ApplyingAModeChangesTheFlagOnlyInALaterTurn)
{
    MenuBarController controller;
    std::vector<bool> changes;
    QObject::connect(&controller, &MenuBarController::isInsertedChanged, [&](bool value) { changes.push_back(value); });

    controller.applyMenuBarMode(QStringLiteral("never"), false);
    EXPECT_TRUE(controller.isInserted()) << "the caller still reads the old value";
    // A second call before the first change has run queues a second change,
    // which finds the value already set.
    controller.applyMenuBarMode(QStringLiteral("never"), false);
    sorvi::test::processEvents();
    EXPECT_FALSE(controller.isInserted());
    EXPECT_EQ(changes, std::vector<bool>{false});

    controller.applyMenuBarMode(QStringLiteral("never"), false);
    sorvi::test::processEvents();
    EXPECT_EQ(changes.size(), 1u) << "the current value queues nothing";
}

TEST_F(ShellStatusFixture, QueuedChangeDiesWithItsController)
{
    auto* controller = new MenuBarController;
    hideDockIcon(true);
    controller->applyMenuBarMode(QStringLiteral("never"), false);
    delete controller;
    sorvi::test::processEvents();
    EXPECT_EQ(host.itemsMade, 0);
}

TEST_F(ShellStatusFixture, SyncShowsTheStatusItemOnlyWithTheDockIconHiddenAndTheItemWanted)
{
    struct Case
    {
        bool hideDock;
        bool inserted;
        bool installed;
    };
    for (const Case& c :
        std::vector<Case>{{false, true, false}, {false, false, false}, {true, true, true}, {true, false, false}}) {
        reset();
        hideDockIcon(c.hideDock);
        MenuBarController controller;
        controller.setInserted(c.inserted);
        dockless.sync(controller);
        EXPECT_EQ(dockless.hasStatusItem(), c.installed) << "hideDock=" << c.hideDock << " inserted=" << c.inserted;
        EXPECT_EQ(host.liveItems, c.installed ? 1 : 0);
    }
}

TEST_F(ShellStatusFixture, RunningModeFollowsTheRunWithTheDockIconHidden)
{
    hideDockIcon(true);
    MenuBarController controller;
    controller.applyMenuBarMode(QStringLiteral("running"), false);
    sorvi::test::processEvents();
    EXPECT_FALSE(dockless.hasStatusItem());

    controller.applyMenuBarMode(QStringLiteral("running"), true);
    sorvi::test::processEvents();
    EXPECT_TRUE(dockless.hasStatusItem());

    controller.applyMenuBarMode(QStringLiteral("running"), false);
    sorvi::test::processEvents();
    EXPECT_FALSE(dockless.hasStatusItem());
    EXPECT_EQ(host.liveItems, 0);
}

TEST_F(ShellStatusFixture, InstallingTwiceKeepsOneItemAndRemovingNoneDoesNothing)
{
    dockless.setInstalled(false);
    EXPECT_EQ(host.itemsMade, 0);
    dockless.setInstalled(true);
    dockless.installStatusItem();
    EXPECT_EQ(host.itemsMade, 1);
    EXPECT_EQ(host.liveItems, 1);
    dockless.setInstalled(false);
    dockless.setInstalled(false);
    EXPECT_EQ(host.liveItems, 0);
}

TEST_F(ShellStatusFixture, StatusItemMenuAndTooltip)
{
    dockless.setInstalled(true);
    ASSERT_NE(host.lastItem, nullptr);
    EXPECT_EQ(host.lastItem->toolTip, QStringLiteral("Sorvi"));
    const auto& menu = host.lastItem->menu;
    ASSERT_EQ(menu.size(), 5);
    EXPECT_EQ(menu[0].title, QStringLiteral("Open Sorvi"));
    EXPECT_TRUE(menu[0].keyEquivalent.isEmpty());
    EXPECT_EQ(menu[1].title, QStringLiteral("Settings"));
    EXPECT_EQ(menu[1].keyEquivalent, QStringLiteral(","));
    EXPECT_EQ(menu[2].title, QStringLiteral("Help"));
    EXPECT_TRUE(menu[3].isSeparator);
    EXPECT_EQ(menu[4].title, QStringLiteral("Quit Sorvi"));
    EXPECT_EQ(menu[4].keyEquivalent, QStringLiteral("q"));

    const int before = host.menusSet;
    dockless.refreshMenu();
    EXPECT_EQ(host.menusSet, before + 1) << "a language change rebuilds the menu";
}

TEST_F(ShellStatusFixture, MenuActionsUseTheHooksOrFallBack)
{
    dockless.setInstalled(true);
    const auto menu = host.lastItem->menu;

    // No window-opening hooks yet: the item falls back on its own.
    menu[0].action();
    menu[1].action();
    EXPECT_EQ(
        host.calls, (QStringList{"activate", "bringAllWindowsToFront", "activate", "bringWindowForward:settings"}));

    QStringList opened;
    dockless.onOpenMain = [&] { opened << QStringLiteral("main"); };
    dockless.onOpenSettings = [&] { opened << QStringLiteral("settings"); };
    dockless.openHelpAnchor = [&](const QString& anchor) { opened << QStringLiteral("help:") + anchor; };
    host.calls.clear();
    menu[0].action();
    menu[1].action();
    menu[2].action();
    EXPECT_EQ(opened, (QStringList{"main", "settings", "help:home"}));
    EXPECT_TRUE(host.calls.isEmpty());

    menu[4].action();
    EXPECT_EQ(host.calls, QStringList{"terminate"});
}

TEST_F(ShellStatusFixture, UserRemovalOfTheMenuBarExtra)
{
    struct Case
    {
        bool hideDock;
        const char* mode;
        bool removed;
    };
    for (const Case& c :
        std::vector<Case>{{false, "always", true}, {true, "always", false}, {false, "running", false}}) {
        MenuBarController controller;
        controller.userChangedExtra(false, c.hideDock, QString::fromLatin1(c.mode));
        EXPECT_EQ(!controller.isInserted(), c.removed) << c.mode;
        EXPECT_EQ(controller.extraIsShown(c.hideDock), !c.hideDock && !c.removed);
    }
}

} // namespace
