#include "Common/Widgets/WindowChrome.h"
#include "Common/AppEvents.h"
#include "platform/Widgets/ChromeWindow.h"
#include "platform/Widgets/WindowButtonsView.h"
#include "platform/Widgets/WindowFrameSupport.h"
#include "platform/Widgets/WindowIdentity.h"

#include "support/TestSupport.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using sorvi::WindowConfigurator;
using sorvi::platform::ChromeWindow;
using sorvi::platform::WindowButtonType;
namespace platform = sorvi::platform;

namespace {

class WindowChrome : public ::testing::Test
{
protected:
    void framesSupported(bool supported) { platform::setCustomWindowFramesOverride(supported); }
    ~WindowChrome() override { platform::setCustomWindowFramesOverride(std::nullopt); }

    sorvi::test::ScopedUserDefaults defaults;
};

TEST_F(WindowChrome, WhichWindowsGetTheCustomFrame)
{
    struct Case
    {
        const char* name;
        std::optional<QString> scope;
        bool customFrame;
        bool supported;
        bool sheet;
        bool expected;
    };
    const std::vector<Case> cases{
        {"home window", QStringLiteral("mainContent"), false, true, false, true},
        {"settings", QStringLiteral("settings"), false, true, false, true},
        {"about", QStringLiteral("about"), false, true, false, true},
        {"review window asking for it", QStringLiteral("review"), true, true, false, true},
        {"unknown scope", QStringLiteral("review"), false, true, false, false},
        {"no scope", std::nullopt, false, true, false, false},
        {"a sheet never", QStringLiteral("settings"), true, true, true, false},
        {"no compositing", QStringLiteral("mainContent"), true, false, false, false},
    };
    for (const Case& c : cases) {
        framesSupported(c.supported);
        QWidget parent;
        ChromeWindow window(c.sheet ? &parent : nullptr);
        sorvi::applyWindowChrome(&window, c.scope, c.customFrame);
        EXPECT_EQ(window.hasCustomFrame(), c.expected) << c.name;
        EXPECT_EQ(window.buttonsView() != nullptr, c.expected) << c.name;
        EXPECT_EQ(window.testAttribute(Qt::WA_TranslucentBackground), c.expected) << c.name;
        EXPECT_EQ(window.windowFlags().testFlag(Qt::FramelessWindowHint), c.expected) << c.name;
    }
}

TEST_F(WindowChrome, ConfiguratorGivesTheIdentifierOnlyWithAScope)
{
    framesSupported(false);
    ChromeWindow scoped;
    new WindowConfigurator(&scoped, QStringLiteral("settings"));
    EXPECT_EQ(platform::windowIdentifier(&scoped), QStringLiteral("settings"));

    ChromeWindow plain;
    auto* configurator = new WindowConfigurator(&plain, std::nullopt);
    EXPECT_TRUE(platform::windowIdentifier(&plain).isEmpty());
    EXPECT_FALSE(configurator->visibilityInfo().value(QStringLiteral("scope")).isValid()) << "scope is null";
}

TEST_F(WindowChrome, VisibilityReportsCarryTheScopeAndState)
{
    framesSupported(true);
    std::vector<QVariantMap> reports;
    auto connection = QObject::connect(&sorvi::AppEvents::instance(), &sorvi::AppEvents::windowVisibilityChanged,
        [&](const QVariantMap& info) { reports.push_back(info); });
    ChromeWindow window;
    new WindowConfigurator(&window, QStringLiteral("mainContent"));
    window.show();
    window.showMinimized();
    ASSERT_TRUE(sorvi::test::waitUntil(
        [&] { return !reports.empty() && reports.back().value(QStringLiteral("isMinimized")).toBool(); }));
    const QVariantMap last = reports.back();
    EXPECT_EQ(last.value(QStringLiteral("scope")).toString(), QStringLiteral("mainContent"));
    EXPECT_FALSE(last.value(QStringLiteral("isVisible")).toBool());
    for (const char* key : {"isKeyWindow", "isMainWindow", "isAppActive"})
        EXPECT_TRUE(last.contains(QString::fromLatin1(key))) << key;
    QObject::disconnect(connection);
}

TEST_F(WindowChrome, ButtonsSitTwentyByFourteenAndSixApart)
{
    framesSupported(true);
    ChromeWindow window;
    new WindowConfigurator(&window, QStringLiteral("settings"));
    window.resize(600, 500);
    window.show();
    auto* buttons = window.buttonsView();
    ASSERT_NE(buttons, nullptr);
    const auto* close = buttons->button(WindowButtonType::close);
    const auto* minimise = buttons->button(WindowButtonType::miniaturise);
    const auto* zoom = buttons->button(WindowButtonType::zoom);
    EXPECT_EQ(close->pos(), QPoint(20, 16));
    EXPECT_EQ(minimise->pos(), QPoint(20 + close->width() + 6, 16));
    EXPECT_EQ(zoom->pos(), QPoint(minimise->x() + minimise->width() + 6, 16));
    EXPECT_EQ(buttons->height(), platform::WindowButtonsView::kStripHeight)
        << "clicks below the strip reach the content";
    EXPECT_EQ(buttons->width(), window.width());
    EXPECT_FALSE(zoom->isEnabled()) << "the settings window is not resizable";
}

TEST_F(WindowChrome, HomeWindowZoomsToFullScreenWithSquareCornersAndHiddenButtons)
{
    framesSupported(true);
    ChromeWindow window;
    new WindowConfigurator(&window, QStringLiteral("mainContent"));
    window.resize(1024, 640);
    window.show();
    ASSERT_TRUE(window.buttonsView()->button(WindowButtonType::zoom)->isEnabled());
    EXPECT_EQ(window.cornerRadius(), ChromeWindow::kCornerRadius);

    window.buttonsView()->zoomWindow(Qt::NoModifier);
    ASSERT_TRUE(sorvi::test::waitUntil([&] { return window.isFullScreen(); }));
    EXPECT_EQ(window.cornerRadius(), 0);
    EXPECT_FALSE(window.buttonsView()->isVisible());

    window.buttonsView()->zoomWindow(Qt::NoModifier);
    ASSERT_TRUE(sorvi::test::waitUntil([&] { return !window.isFullScreen(); }));
    EXPECT_EQ(window.cornerRadius(), ChromeWindow::kCornerRadius);
    EXPECT_TRUE(window.buttonsView()->isVisible());

    window.buttonsView()->zoomWindow(Qt::AltModifier);
    ASSERT_TRUE(sorvi::test::waitUntil([&] { return window.isMaximized(); })) << "Alt zooms instead";
    EXPECT_FALSE(window.isFullScreen());
}

class RefusingWindow : public ChromeWindow
{
protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

TEST_F(WindowChrome, CloseButtonAsksTheWindowFirst)
{
    framesSupported(true);
    RefusingWindow refusing;
    new WindowConfigurator(&refusing, QStringLiteral("about"));
    refusing.show();
    refusing.buttonsView()->button(WindowButtonType::close)->click();
    EXPECT_TRUE(refusing.isVisible());

    ChromeWindow window;
    new WindowConfigurator(&window, QStringLiteral("about"));
    window.show();
    window.buttonsView()->button(WindowButtonType::close)->click();
    EXPECT_FALSE(window.isVisible());
}

TEST_F(WindowChrome, FrameIsKeptAcrossLaunches)
{
    framesSupported(false);
    {
        ChromeWindow window;
        new WindowConfigurator(&window, QStringLiteral("about"));
        window.setGeometry(40, 50, 530, 570);
        window.show();
        window.close();
    }
    EXPECT_TRUE(defaults->stringValue(QStringLiteral("windowFrame.Sorvi.about")).has_value());
    ChromeWindow again;
    new WindowConfigurator(&again, QStringLiteral("about"));
    EXPECT_EQ(again.size(), QSize(530, 570));
}

TEST_F(WindowChrome, InitialFocusIsCleared)
{
    framesSupported(false);
    ChromeWindow window;
    auto* field = new QLabel(QStringLiteral("field"));
    field->setFocusPolicy(Qt::StrongFocus);
    window.setContent(field);
    field->setFocus();
    new WindowConfigurator(&window, QStringLiteral("settings"));
    window.show();
    EXPECT_FALSE(field->hasFocus());
}

} // namespace

// The About and Settings windows (where updates are checked) open inside the
// screen's available area: a window never placed is centred in it, and one
// the window system put with its bottom off the screen is moved back in.
TEST_F(WindowChrome, UpdateCheckWindowsOpenInsideTheScreensAvailableArea)
{
    framesSupported(false);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_GT(area.height(), 300);
    const auto inside = [&area](const QWidget& window) { return area.contains(window.frameGeometry()); };
    for (const char* scope : {"about", "settings"}) {
        SCOPED_TRACE(scope);
        ChromeWindow centred;
        new WindowConfigurator(&centred, QString::fromLatin1(scope));
        centred.resize(area.width() / 2, area.height() - 200);
        centred.show();
        ASSERT_TRUE(sorvi::test::waitUntil([&] { return centred.windowHandle()->isExposed(); }));
        EXPECT_TRUE(inside(centred)) << centred.frameGeometry().y();
        EXPECT_EQ(centred.frameGeometry().center(), area.center());

        // Put below the middle before it is mapped, as a placement policy
        // may, the bottom 150 pixels off the screen.
        ChromeWindow placed;
        new WindowConfigurator(&placed, QString::fromLatin1(scope));
        placed.resize(area.width() / 2, area.height() - 200);
        placed.show();
        placed.move(area.left() + 10, area.bottom() - placed.frameGeometry().height() + 150);
        ASSERT_TRUE(sorvi::test::waitUntil([&] { return placed.windowHandle()->isExposed(); }));
        sorvi::test::processEvents(20);
        EXPECT_TRUE(inside(placed)) << placed.frameGeometry().y();
        EXPECT_EQ(placed.frameGeometry().bottom(), area.bottom());
        EXPECT_EQ(placed.frameGeometry().left(), area.left() + 10) << "moved up, not across";
    }

    // A window larger than the area keeps its title bar on the screen.
    EXPECT_EQ(sorvi::frameInsideArea(QRect(-50, 900, 2000, 3000), QRect(0, 30, 1280, 970)), QRect(0, 30, 2000, 3000));
    EXPECT_EQ(sorvi::frameInsideArea(QRect(700, 500, 600, 560), QRect(0, 30, 1280, 970)), QRect(680, 440, 600, 560));
}
