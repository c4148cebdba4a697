// The built application on the test's virtual display: its home window comes
// up with its controls drawn, and says why a run cannot start.
#include "platform/ChildProcess.h"
#include "platform/ProcessLauncher.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <QColor>
#include <QImage>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace sorvi {
namespace {

// Distinct colours in the picture, and how many pixels carry a saturated blue
// like the Run button's.
std::pair<int, int> pictureContent(const QImage& image)
{
    QSet<QRgb> colours;
    int accent = 0;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            colours.insert(c.rgb());
            if (c.blue() > 150 && c.blue() - c.red() > 80 && c.saturation() > 120)
                ++accent;
        }
    }
    return {int(colours.size()), accent};
}

TEST(HomeWindowDisplay, TheBuiltApplicationShowsItsHomeWindow)
{
    const QString display = qEnvironmentVariable("DISPLAY");
    ASSERT_FALSE(display.isEmpty()) << "runs under a virtual display (xvfb-run)";
    QTemporaryDir shots;
    ASSERT_TRUE(shots.isValid());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    platform::ChildProcess app;
    platform::ChildProcessSpec spec;
    spec.program = QStringLiteral(SORVI_TEST_BINARY_DIR "/src/App/sorvi");
    spec.environment = environment;
    ASSERT_TRUE(app.start(spec)) << app.errorString().toStdString();

    // A picture of the screen every half second until the window is drawn.
    std::pair<int, int> content{0, 0};
    QImage picture;
    for (int attempt = 0; attempt < 40 && (content.first < 50 || content.second < 200); ++attempt) {
        test::processEvents(500);
        ASSERT_TRUE(app.isRunning()) << "the application ended early";
        platform::ProcessRequest grab;
        grab.program = QStringLiteral(SORVI_TEST_BINARY_DIR "/tests/support/screengrab/screengrab");
        grab.arguments = {shots.filePath(QStringLiteral("screen.png"))};
        grab.environment = environment;
        grab.timeoutMs = 10000;
        const platform::ProcessResult result = platform::processLauncher().run(grab);
        ASSERT_TRUE(result.started && result.exitCode == 0) << result.standardError.toStdString();
        picture = QImage(shots.filePath(QStringLiteral("screen.png")));
        ASSERT_FALSE(picture.isNull());
        content = pictureContent(picture);
    }
    picture.save(QStringLiteral(SORVI_TEST_BINARY_DIR "/renders/display-home-window.png"));
    EXPECT_GE(content.first, 50) << "the screen is blank";
    EXPECT_GE(content.second, 200) << "no Run button on screen";

    app.stopGroup({{SIGTERM, 3000}});
    EXPECT_TRUE(test::waitUntil([&] { return !app.isRunning(); }, 10000));
}

// Runs a tool against the virtual display; its standard output.
QString runTool(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
{
    platform::ProcessRequest request;
    request.program = program;
    request.arguments = arguments;
    request.environment = environment;
    request.timeoutMs = 10000;
    const platform::ProcessResult result = platform::processLauncher().run(request);
    EXPECT_TRUE(result.started && result.exitCode == 0)
        << program.toStdString() << " " << arguments.join(' ').toStdString() << ": "
        << result.standardError.toStdString();
    return QString::fromUtf8(result.standardOutput).trimmed();
}

QImage screen(const QTemporaryDir& shots, const QProcessEnvironment& environment, const QString& name)
{
    const QString path = shots.filePath(name + QStringLiteral(".png"));
    runTool(QStringLiteral(SORVI_TEST_BINARY_DIR "/tests/support/screengrab/screengrab"), {path}, environment);
    QImage picture(path);
    QDir(QStringLiteral(SORVI_TEST_BINARY_DIR)).mkpath(QStringLiteral("renders"));
    picture.save(QStringLiteral(SORVI_TEST_BINARY_DIR "/renders/") + name + QStringLiteral(".png"));
    return picture;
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
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    ASSERT_FALSE(xdotool.isEmpty()) << "tools/install-deps.sh installs xdotool";
    QTemporaryDir home, resources, shots;
    ASSERT_TRUE(home.isValid() && resources.isValid() && shots.isValid());

    // A fresh home folder whose set-up is done; resources with the texts and
    // no runner script, as a fresh build has; the Music simulator as the
    // script tool, found on the search path.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("SORVI_WINDOW_FRAME"), QStringLiteral("plain"));
    environment.insert(QStringLiteral("HOME"), home.path());
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        environment.insert(QLatin1String(name), home.filePath(QString::fromLatin1(name).mid(4).toLower()));
    {
        platform::UserDefaults settings(QString::fromLatin1(platform::UserDefaults::StandardDomain),
            home.filePath(QStringLiteral("config_home/Sorvi")), false);
        settings.set(QStringLiteral("sorvi_environment_setup_complete"), true);
    }
    ASSERT_TRUE(
        QFile::link(QStringLiteral(SORVI_TEST_RESOURCES_DIR "/lproj"), resources.filePath(QStringLiteral("lproj"))));
    environment.insert(QStringLiteral("SORVI_RESOURCES_DIR"), resources.path());
    environment.insert(QStringLiteral("PATH"),
        test::supportPath(QStringLiteral("musicsim")) + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    QFile library(home.filePath(QStringLiteral("library.json")));
    ASSERT_TRUE(library.open(QIODevice::WriteOnly));
    library.write(R"({"library": {"persistentID": "11112222333344AA"}, "tracks": [], "selection": []})");
    library.close();
    environment.insert(QStringLiteral("MUSICSIM_LIBRARY"), library.fileName());

    platform::ChildProcess app;
    platform::ChildProcessSpec spec;
    spec.program = QStringLiteral(SORVI_TEST_BINARY_DIR "/src/App/sorvi");
    spec.environment = environment;
    ASSERT_TRUE(app.start(spec)) << app.errorString().toStdString();
    QString id;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            platform::ProcessRequest search;
            search.program = xdotool;
            search.arguments = {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                QStringLiteral("^Sorvi$")};
            search.environment = environment;
            search.timeoutMs = 5000;
            const platform::ProcessResult found = platform::processLauncher().run(search);
            id = QString::fromUtf8(found.standardOutput).split(QLatin1Char('\n')).first().trimmed();
            return !id.isEmpty();
        },
        20000))
        << "no home window";
    test::processEvents(1500); // drawn and settled
    const QImage before = screen(shots, environment, QStringLiteral("display-home-fresh"));
    EXPECT_EQ(errorRedPixels(before), 0);

    // Ctrl+Return on the focused window: the window says why, in red.
    runTool(xdotool, {QStringLiteral("windowfocus"), QStringLiteral("--sync"), id}, environment);
    runTool(xdotool, {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+Return")},
        environment);
    QImage after;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            after = screen(shots, environment, QStringLiteral("display-home-script-missing"));
            return errorRedPixels(after) > 40;
        },
        10000))
        << "no error in the window";

    // The smallest window: the picture is kept for a look (the text checks
    // run in the end-to-end test of the window's widgets).
    // The window opens with its content at 1024 x 608 under the menus; the
    // smallest content is 960 x 560.
    const QString geometry = runTool(xdotool, {QStringLiteral("getwindowgeometry"), id}, environment);
    const QRegularExpressionMatch size = QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(geometry);
    ASSERT_TRUE(size.hasMatch()) << geometry.toStdString();
    const int menus = size.captured(2).toInt() - 608;
    ASSERT_GE(menus, 0) << geometry.toStdString();
    runTool(xdotool,
        {QStringLiteral("windowsize"), QStringLiteral("--sync"), id, QStringLiteral("960"),
            QString::number(560 + menus)},
        environment);
    test::processEvents(800);
    const QImage smallest = screen(shots, environment, QStringLiteral("display-home-minimum"));
    EXPECT_GT(errorRedPixels(smallest), 40) << "the error stays in view at the minimum size";

    app.stopGroup({{SIGTERM, 3000}});
    EXPECT_TRUE(test::waitUntil([&] { return !app.isRunning(); }, 10000));
}

} // namespace
} // namespace sorvi
