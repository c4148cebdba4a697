// The built application on the test's virtual display: its home window comes
// up with its controls drawn, its menu opens the settings window, and it says
// why a run cannot start.
#include "App/DisplayedApplication.h"
#include "App/ShareRunScenario.h"
#include "Common/SettingDefaults.h"
#include "MusicAutomation/AlbumRegroupService.h"
#include "platform/Locations.h"
#include "platform/MusicLibraryLocations.h"
#include "platform/ScriptTool.h"
#include "platform/UserDefaults.h"
#include "support/AudioFixtures.h"
#include "support/TestSupport.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <optional>

namespace sorvi {
namespace {

using test::DisplayedApplication;
using test::keep;
using test::pictureContent;
using test::waitForHomeWindow;

TEST(HomeWindowDisplay, TheBuiltApplicationShowsItsHomeWindow)
{
    ASSERT_FALSE(qEnvironmentVariable("DISPLAY").isEmpty()) << "runs under a virtual display (xvfb-run)";
    DisplayedApplication app;
    ASSERT_TRUE(app.started());
    const QImage picture = waitForHomeWindow(app);
    ASSERT_FALSE(picture.isNull()) << "no home window with its Run button on screen";
    picture.save(QStringLiteral(SORVI_TEST_BINARY_DIR "/renders/display-home-window.png"));
}

TEST(HomeWindowDisplay, ItsMenuOpensTheSettingsWindowWithItsSections)
{
    ASSERT_FALSE(qEnvironmentVariable("DISPLAY").isEmpty()) << "runs under a virtual display (xvfb-run)";
    // A user past first-run setup: the setup sheet would take the menu's keys.
    ASSERT_TRUE(platform::UserDefaults(QString::fromLatin1(platform::UserDefaults::StandardDomain))
                    .set(QString::fromLatin1(SettingKey::environmentSetupComplete), true));
    DisplayedApplication app;
    ASSERT_TRUE(app.started());
    ASSERT_FALSE(waitForHomeWindow(app).isNull());
    const std::optional<QRect> home = app.windowFrame(QStringLiteral("Sorvi"));
    ASSERT_TRUE(home);
    EXPECT_FALSE(app.windowFrame(QStringLiteral("Settings")).has_value());

    // The application menu is the first of the menu bar; Settings is its
    // second entry. On a loaded machine the menu may open after the keys were
    // sent, so a try that opened nothing closes the menu and goes again.
    const QPoint menu = home->topLeft() + QPoint(18, 10);
    std::optional<QRect> settings;
    for (int attempt = 1; attempt <= 3 && !settings; ++attempt) {
        ASSERT_EQ(app.xdotool({QStringLiteral("mousemove"), QString::number(menu.x()), QString::number(menu.y()),
                                  QStringLiteral("click"), QStringLiteral("1")})
                      .exitCode,
            0);
        test::processEvents(500 * attempt);
        ASSERT_EQ(app.xdotool({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"),
                                  QStringLiteral("Return")})
                      .exitCode,
            0);
        if (!test::waitUntil(
                [&] { return (settings = app.windowFrame(QStringLiteral("Settings"))).has_value(); }, 8000))
            app.xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    }
    ASSERT_TRUE(settings) << "no Settings window";
    test::processEvents(1000);
    const QImage shot = app.grabScreen().copy(*settings);
    shot.save(QStringLiteral(SORVI_TEST_BINARY_DIR "/renders/display-settings-window.png"));
    EXPECT_GE(settings->width(), 560);
    EXPECT_GE(settings->height(), 460);
    // Section headers, labels and controls: far more than a plain fill.
    EXPECT_GE(pictureContent(shot).first, 50) << "the settings window is blank";
}

// Pixels of the window's error red (#c0392b) in the picture.
int errorRedPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 150 && c.red() - c.green() > 90 && c.red() - c.blue() > 90)
                ++count;
        }
    }
    return count;
}

TEST(HomeWindowDisplay, ANewUserWithoutTheRunnerScriptIsToldWhyRunDoesNothing)
{
    ASSERT_FALSE(qEnvironmentVariable("DISPLAY").isEmpty()) << "runs under a virtual display (xvfb-run)";
    QTemporaryDir home, resources;
    ASSERT_TRUE(home.isValid() && resources.isValid());

    // A fresh home folder whose set-up is done; resources with the texts and
    // no runner script, as a fresh build has; the Music simulator as the
    // script tool, found on the search path.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("SORVI_WINDOW_FRAME"), QStringLiteral("plain"));
    environment.insert(QStringLiteral("HOME"), home.path());
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        environment.insert(QLatin1String(name), home.filePath(QString::fromLatin1(name).mid(4).toLower()));
    {
        platform::UserDefaults settings(QString::fromLatin1(platform::UserDefaults::StandardDomain),
            home.filePath(QStringLiteral("config_home/Sorvi")), false);
        settings.set(QLatin1String(SettingKey::environmentSetupComplete), true);
    }
    ASSERT_TRUE(
        QFile::link(QStringLiteral(SORVI_TEST_RESOURCES_DIR "/lproj"), resources.filePath(QStringLiteral("lproj"))));
    environment.insert(QStringLiteral("SORVI_RESOURCES_DIR"), resources.path());
    environment.insert(QStringLiteral("PATH"),
        test::supportPath(QStringLiteral("musicsim")) + QLatin1Char(':') + qEnvironmentVariable("PATH"));
    QFile library(home.filePath(QStringLiteral("library.json")));
    ASSERT_TRUE(library.open(QIODevice::WriteOnly));
    library.write(R"({"library": {"persistentID": "11112222333344AA"}, "tracks": [], "selection": []})");
    library.close();
    environment.insert(QStringLiteral("MUSICSIM_LIBRARY"), library.fileName());

    DisplayedApplication app(environment);
    ASSERT_TRUE(app.started());
    const QImage fresh = waitForHomeWindow(app);
    ASSERT_FALSE(fresh.isNull()) << "no home window with its Run button on screen";
    keep(fresh, QStringLiteral("display-home-fresh"));
    EXPECT_EQ(errorRedPixels(fresh), 0);
    const QString id = app.windowId(QStringLiteral("Sorvi"));
    ASSERT_FALSE(id.isEmpty());

    // Ctrl+Return on the focused window: the window says why, in red. A
    // loaded machine may still be activating the window when the key comes:
    // the press is repeated (each one only fails again).
    ASSERT_EQ(app.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id}).exitCode, 0);
    QImage missing;
    for (int attempt = 0; attempt < 6 && errorRedPixels(missing) <= 40; ++attempt) {
        test::processEvents(300);
        ASSERT_EQ(
            app.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+Return")})
                .exitCode,
            0);
        test::waitUntil(
            [&] {
                test::processEvents(200);
                missing = app.grabScreen();
                return errorRedPixels(missing) > 40;
            },
            4000);
    }
    ASSERT_GT(errorRedPixels(missing), 40) << "no error in the window";
    keep(missing, QStringLiteral("display-home-script-missing"));

    // The smallest window (content 960 x 560 under the menus, which take
    // what the opening height has beyond 608): the error stays in view. The
    // picture is kept for a look; the text checks run in the end-to-end test
    // of the window's widgets.
    const std::optional<QRect> opened = app.windowFrame(QStringLiteral("Sorvi"));
    ASSERT_TRUE(opened);
    const int menus = opened->height() - 608;
    ASSERT_GE(menus, 0);
    ASSERT_EQ(app.xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), id, QStringLiteral("960"),
                              QString::number(560 + menus)})
                  .exitCode,
        0);
    QImage smallest;
    test::waitUntil(
        [&] {
            test::processEvents(200);
            smallest = app.grabScreen();
            return errorRedPixels(smallest) > 40;
        },
        4000);
    keep(smallest, QStringLiteral("display-home-minimum"));
    EXPECT_GT(errorRedPixels(smallest), 40) << "the error stays in view at the minimum size";
}

// Pixels of the poster's accent red.
int posterAccentPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += c.red() > 200 && c.green() < 110 && c.blue() < 120 ? 1 : 0;
        }
    }
    return count;
}

TEST(HomeWindowDisplay, ARunThatChangedTracksBringsUpTheShareSheetWithItsPoster)
{
    ASSERT_FALSE(qEnvironmentVariable("DISPLAY").isEmpty()) << "runs under a virtual display (xvfb-run)";
    QTemporaryDir resources, music;
    ASSERT_TRUE(resources.isValid() && music.isValid());

    // Two songs in a music folder the built application's music host reads;
    // their persistent IDs, as the host gives them, for the runner's writes.
    const QString folder = music.filePath(QStringLiteral("Songs"));
    ASSERT_TRUE(QDir().mkpath(folder));
    test::makeShareSongs(folder);
    platform::UserDefaults settings(QString::fromLatin1(platform::UserDefaults::StandardDomain),
        platform::configHomeDirectory() + QStringLiteral("/Sorvi"), false);
    settings.set(QString::fromLatin1(platform::MusicLibraryFoldersKey), QStringList{folder});
    settings.set(QString::fromLatin1(SettingKey::environmentSetupComplete), true);
    settings.set(QStringLiteral("allLibrary"), true);
    settings.set(QStringLiteral("applyChanges"), true);
    settings.set(QStringLiteral("enableLogging"), false);
    settings.set(QStringLiteral("runSharePromptPolicy"), QStringLiteral("always"));
    // The offer of automatic runs, which follows a first whole-library run,
    // is answered.
    settings.set(QStringLiteral("autoRunOnboardingPromptCompleted"), true);
    // The chart service is asked on the loopback, where nothing answers.
    settings.set(QStringLiteral("serviceBaseURL"), QStringLiteral("http://127.0.0.1:9"));
    platform::setScriptToolPath(QStringLiteral(SORVI_MUSIC_HOST_PATH));
    auto reading = std::async(std::launch::async, &AlbumRegroupService::readLibrarySnapshot);
    ASSERT_TRUE(
        test::waitUntil([&] { return reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000));
    const RegroupLibrary library = reading.get();
    platform::setScriptToolPath(std::nullopt);
    ASSERT_EQ(library.tracks.size(), 2);

    // Resources: the fake runner writing both titles back, and the texts.
    for (const char* path : {"fakerunner/sorvim.py", "supervisor/runner_lifecycle.py", "fakerunner/payloads.py"})
        ASSERT_TRUE(QFile::copy(
            test::supportPath(QLatin1String(path)), resources.filePath(QFileInfo(QLatin1String(path)).fileName())));
    ASSERT_TRUE(
        QFile::link(QStringLiteral(SORVI_TEST_RESOURCES_DIR "/lproj"), resources.filePath(QStringLiteral("lproj"))));
    const QJsonArray steps = test::titleRestoringSteps(library);
    QFile scenario(resources.filePath(QStringLiteral("scenario.json")));
    ASSERT_TRUE(scenario.open(QIODevice::WriteOnly));
    scenario.write(QJsonDocument(QJsonObject{{"steps", steps}, {"exit", 0}}).toJson());
    scenario.close();

    // The caption counts the history's tracks: only this run's.
    test::forgetShareHistory();
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("SORVI_WINDOW_FRAME"), QStringLiteral("plain"));
    environment.insert(QStringLiteral("SORVI_RESOURCES_DIR"), resources.path());
    DisplayedApplication app(environment);
    ASSERT_TRUE(app.started());
    ASSERT_FALSE(waitForHomeWindow(app).isNull()) << "no home window with its Run button on screen";
    const QString home = app.windowId(QStringLiteral("Sorvi"));
    ASSERT_FALSE(home.isEmpty());
    ASSERT_EQ(app.xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), home, QStringLiteral("1200"),
                              QStringLiteral("900")})
                  .exitCode,
        0);

    // Ctrl+Return runs; the share panel comes up over the window when the
    // run has ended.
    const QString title = QStringLiteral("Share Your Run");
    std::optional<QRect> panel;
    for (int attempt = 0; attempt < 4 && !panel; ++attempt) {
        ASSERT_EQ(app.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), home}).exitCode, 0);
        test::processEvents(300);
        app.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+Return")});
        test::waitUntil([&] { return (panel = app.windowFrame(title)).has_value(); }, 20000);
    }
    ASSERT_TRUE(panel) << "no share panel after the run";

    // The preview, where the sheet lays it out (395, 72; 270 x 360 points),
    // scaled with the panel: a drawn poster, its accent red included.
    auto preview = [&](QImage* screen) {
        const std::optional<QRect> frame = app.windowFrame(title);
        if (!frame)
            return QImage();
        const qreal scale = frame->width() / 760.0;
        *screen = app.grabScreen();
        return screen->copy(
            QRectF(frame->x() + 395 * scale, frame->y() + 72 * scale, 270 * scale, 360 * scale).toRect());
    };
    QImage screen, poster;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            test::processEvents(300);
            poster = preview(&screen);
            return pictureContent(poster).first >= 60 && posterAccentPixels(poster) >= 6;
        },
        20000))
        << "no poster drawn in the preview";
    keep(screen, QStringLiteral("display-share-sheet-large"));
    EXPECT_EQ(panel->size(), QSize(760, 620));

    // At the window's smallest the panel shrinks with it, the poster drawn.
    const std::optional<QRect> opened = app.windowFrame(QStringLiteral("Sorvi"));
    ASSERT_TRUE(opened);
    ASSERT_EQ(app.xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), home, QStringLiteral("960"),
                              QStringLiteral("560")})
                  .exitCode,
        0);
    EXPECT_TRUE(test::waitUntil(
        [&] {
            test::processEvents(300);
            const std::optional<QRect> frame = app.windowFrame(title);
            poster = preview(&screen);
            return frame && frame->width() < 760 && pictureContent(poster).first >= 60;
        },
        10000))
        << "the panel did not follow the window";
    keep(screen, QStringLiteral("display-share-sheet-minimum"));

    // The first destination (WeChat) copies the poster and its caption; a
    // program on the display pastes both from the clipboard.
    panel = app.windowFrame(title);
    ASSERT_TRUE(panel);
    const qreal scale = panel->width() / 760.0;
    const QPoint wechat = panel->topLeft() + (QPointF(175.5, 492) * scale).toPoint();
    ASSERT_EQ(app.xdotool({QStringLiteral("mousemove"), QString::number(wechat.x()), QString::number(wechat.y()),
                              QStringLiteral("click"), QStringLiteral("1")})
                  .exitCode,
        0);
    QByteArray png;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            test::processEvents(200);
            png = app.paste(QStringLiteral("image/png"));
            return !png.isEmpty();
        },
        10000))
        << "nothing on the clipboard";
    const QImage copied = QImage::fromData(png, "PNG");
    EXPECT_EQ(copied.size(), QSize(1080, 1440));
    EXPECT_TRUE(QString::fromUtf8(app.paste(QStringLiteral("UTF8_STRING"))).contains(QStringLiteral("2")));
    keep(app.grabScreen(), QStringLiteral("display-share-sheet-copied"));

    // Escape ends the panel.
    const QString panelID = app.windowId(title);
    ASSERT_FALSE(panelID.isEmpty());
    app.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), panelID});
    ASSERT_EQ(app.xdotool({QStringLiteral("key"), QStringLiteral("Escape")}).exitCode, 0);
    EXPECT_TRUE(test::waitUntil([&] { return !app.windowFrame(title).has_value(); }, 8000))
        << "Escape left the panel open";
}

} // namespace
} // namespace sorvi
