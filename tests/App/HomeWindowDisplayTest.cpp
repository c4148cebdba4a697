// The built application on the test's virtual display: its home window comes
// up with its controls drawn.
#include "platform/ChildProcess.h"
#include "platform/ProcessLauncher.h"
#include "support/TestSupport.h"

#include <QColor>
#include <QImage>
#include <QProcessEnvironment>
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

} // namespace
} // namespace sorvi
