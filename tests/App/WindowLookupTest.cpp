#include "Common/Widgets/WindowLookup.h"
#include "platform/Widgets/WindowIdentity.h"

#include "support/FakeApplicationHost.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using sorvi::test::FakeApplicationHost;
namespace platform = sorvi::platform;

namespace {

std::unique_ptr<QWidget> openWindow(const QString& identifier)
{
    auto window = std::make_unique<QWidget>();
    if (!identifier.isEmpty())
        platform::setWindowIdentifier(window.get(), identifier);
    window->resize(200, 100);
    window->show();
    return window;
}

class WindowLookup : public ::testing::Test
{
protected:
    FakeApplicationHost host;
    QStringList opened;
    sorvi::OpenWindowAction open = [this](const QString& scene) { opened << scene; };
};

TEST_F(WindowLookup, FindsTheFirstOpenWindowWithExactlyThatIdentifier)
{
    auto unnamed = openWindow({});
    auto first = openWindow(QStringLiteral("settings"));
    auto second = openWindow(QStringLiteral("settings"));
    auto prefixed = openWindow(QStringLiteral("settingsExtra"));
    EXPECT_EQ(platform::findWindow(QStringLiteral("settings")), first.get());
    EXPECT_EQ(platform::findWindow(QStringLiteral("Settings")), nullptr);
    EXPECT_EQ(platform::findWindow(QStringLiteral("setting")), nullptr);

    first->close();
    EXPECT_EQ(platform::findWindow(QStringLiteral("settings")), second.get()) << "a closed window is not found";
}

TEST_F(WindowLookup, AnOpenWindowIsBroughtForwardAndNoSecondOneOpened)
{
    auto settings = openWindow(QStringLiteral("settings"));
    settings->showMinimized();
    sorvi::showSettingsWindow(open);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(settings->isMinimized()) << "a minimised window is restored";
    EXPECT_TRUE(settings->isVisible());
}

TEST_F(WindowLookup, MainWindowIsFoundAsMainContentAndOpenedAsMain)
{
    auto wrongName = openWindow(QStringLiteral("main"));
    sorvi::showMainWindow(open);
    EXPECT_EQ(opened, QStringList{"main"}) << "never found by its scene identifier";

    opened.clear();
    auto home = openWindow(QStringLiteral("mainContent"));
    sorvi::showMainWindow(open);
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(WindowLookup, ANewWindowIsFocusedOnceItCarriesItsIdentifier)
{
    std::unique_ptr<QWidget> about;
    sorvi::OpenWindowAction openLater = [&](const QString& scene) {
        opened << scene;
        about = openWindow({});
        // The identifier arrives only after the content has appeared.
        QTimer::singleShot(120, about.get(), [&] { platform::setWindowIdentifier(about.get(), "about"); });
    };
    sorvi::showAboutWindow(openLater);
    EXPECT_EQ(opened, QStringList{"about"});
    EXPECT_TRUE(host.calls.contains(QStringLiteral("activate")));
    ASSERT_TRUE(about);
    about->showMinimized();
    EXPECT_TRUE(sorvi::test::waitUntil([&] { return !about->isMinimized(); }, 1000))
        << "the retries bring the new window forward";
}

TEST_F(WindowLookup, RetriesEndSilentlyAfterElevenLookups)
{
    int lookups = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    sorvi::focusWindowWhenAvailable(QStringLiteral("about"), 10, [&](const QString&) -> QWidget* {
        ++lookups;
        return nullptr;
    });
    EXPECT_EQ(lookups, 1) << "the first lookup is made at once";
    sorvi::test::processEvents(900);
    EXPECT_EQ(lookups, 11);
    EXPECT_GE(elapsed.elapsed(), 450);

    lookups = 0;
    sorvi::focusWindowWhenAvailable(QStringLiteral("about"), 0, [&](const QString&) -> QWidget* {
        ++lookups;
        return nullptr;
    });
    sorvi::test::processEvents(120);
    EXPECT_EQ(lookups, 1);
}

} // namespace
