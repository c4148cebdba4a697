#pragma once

// The built application on the test's virtual display, driven as a user
// drives it: pictures of the screen, xdotool for the mouse and keys.
#include "App/SharedDisplay.h"
#include "platform/ChildProcess.h"
#include "platform/ProcessLauncher.h"
#include "support/TestSupport.h"

#include <QColor>
#include <QDir>
#include <QHash>
#include <QImage>
#include <QProcessEnvironment>
#include <QRect>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <utility>

namespace sorvi::test {

// Distinct colours in the picture, and how many pixels carry a saturated blue
// like the Run button's.
inline std::pair<int, int> pictureContent(const QImage& image)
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

// Saves the picture under renders/ in the build folder for a look.
inline void keep(const QImage& picture, const QString& name)
{
    QDir(QStringLiteral(SORVI_TEST_BINARY_DIR)).mkpath(QStringLiteral("renders"));
    picture.save(QStringLiteral(SORVI_TEST_BINARY_DIR "/renders/") + name + QStringLiteral(".png"));
}

class DisplayedApplication
{
public:
    // The environment given is laid over the test's own.
    explicit DisplayedApplication(const QProcessEnvironment& extra = {})
    {
        for (const QString& name : extra.keys())
            m_environment.insert(name, extra.value(name));
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        platform::ChildProcessSpec spec;
        spec.program = QStringLiteral(SORVI_TEST_BINARY_DIR "/src/App/sorvi");
        spec.environment = m_environment;
        m_started = m_app.start(spec);
    }
    ~DisplayedApplication()
    {
        m_app.stopGroup({{SIGTERM, 3000}});
        EXPECT_TRUE(test::waitUntil([&] { return !m_app.isRunning(); }, 10000));
    }
    DisplayedApplication(const DisplayedApplication&) = delete;
    DisplayedApplication& operator=(const DisplayedApplication&) = delete;

    bool started() const { return m_started; }
    bool isRunning() const { return m_app.isRunning(); }
    qint64 pid() const { return m_app.pid(); }

    // A picture of the whole screen.
    QImage grabScreen()
    {
        const QString path = m_shots.filePath(QStringLiteral("screen.png"));
        const platform::ProcessResult result
            = run(QStringLiteral(SORVI_TEST_BINARY_DIR "/tests/support/screengrab/screengrab"), {path});
        EXPECT_TRUE(result.started && result.exitCode == 0) << result.standardError.toStdString();
        return QImage(path);
    }

    // A picture of the first window with exactly this title; null while none
    // is mapped.
    QImage grabWindow(const QString& title)
    {
        const std::optional<QRect> frame = windowFrame(title);
        return frame ? grabScreen().copy(*frame) : QImage();
    }

    platform::ProcessResult xdotool(const QStringList& arguments) { return run(QStringLiteral("xdotool"), arguments); }

    // Moves the pointer to the screen point and clicks there.
    bool click(const QPoint& point)
    {
        return xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
                           QStringLiteral("click"), QStringLiteral("1")})
                   .exitCode
            == 0;
    }

    // What another program pastes from the clipboard as this target.
    QByteArray paste(const QString& target)
    {
        const platform::ProcessResult result = run(QStringLiteral("xclip"),
            {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"), target,
                QStringLiteral("-o")});
        return result.exitCode == 0 ? result.standardOutput : QByteArray();
    }

    // The first mapped window with exactly this title; empty while none is.
    QString windowId(const QString& title)
    {
        const platform::ProcessResult found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
            QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$')});
        return found.exitCode == 0 ? QString::fromUtf8(found.standardOutput).trimmed().split(QLatin1Char('\n')).value(0)
                                   : QString();
    }

    // The frame of the first window with exactly this title, once it is mapped.
    std::optional<QRect> windowFrame(const QString& title)
    {
        const QString id = windowId(title);
        if (id.isEmpty())
            return std::nullopt;
        const platform::ProcessResult geometry
            = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
        QHash<QString, int> values;
        for (const QString& line : QString::fromUtf8(geometry.standardOutput).split(QLatin1Char('\n'))) {
            const QStringList pair = line.trimmed().split(QLatin1Char('='));
            if (pair.size() == 2)
                values.insert(pair[0], pair[1].toInt());
        }
        return QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
            values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")));
    }

private:
    platform::ProcessResult run(const QString& program, const QStringList& arguments)
    {
        platform::ProcessRequest request;
        request.program = program;
        request.arguments = arguments;
        request.environment = m_environment;
        request.timeoutMs = 10000;
        return platform::processLauncher().run(request);
    }

    test::SharedDisplay m_display;
    QProcessEnvironment m_environment = QProcessEnvironment::systemEnvironment();
    QTemporaryDir m_shots;
    platform::ChildProcess m_app;
    bool m_started = false;
};

// Waits, picturing the screen every half second, until the home window with
// its Run button is drawn.
inline QImage waitForHomeWindow(DisplayedApplication& app)
{
    std::pair<int, int> content{0, 0};
    QImage picture;
    for (int attempt = 0; attempt < 40 && (content.first < 50 || content.second < 200); ++attempt) {
        test::processEvents(500);
        if (!app.isRunning())
            return {};
        picture = app.grabScreen();
        if (picture.isNull())
            return {};
        content = pictureContent(picture);
    }
    return content.first >= 50 && content.second >= 200 ? picture : QImage();
}

} // namespace sorvi::test
