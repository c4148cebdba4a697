// Cold start to the first painted window: the application on a first launch
// (empty settings) and on a later one, against a bare Qt window (the program
// bench_bare_window beside this one), each a new process, taken in turns so
// the machine's load falls on all of them alike.
//
//   bench_startup [ROUNDS]     the comparison (medians, ratios)
//   bench_startup child        one start, prints "painted" and exits
#include "App/SorviMusicGUIApp.h"
#include "App/SystemStartupSteps.h"
#include "App/Widgets/AppScenes.h"
#include "Common/ScriptLocator.h"
#include "Prerequisites/PythonRuntime.h"
#include "platform/DesktopNotifications.h"
#include "platform/Widgets/WidgetsApplicationHost.h"
#include "platform/dbus/FreedesktopNotifications.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace sorvi;

namespace {

// Ends the process at the first paint of a shown window.
class FirstPaint : public QObject
{
protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            auto* widget = qobject_cast<QWidget*>(object);
            if (widget && widget->window()->isVisible()) {
                std::puts("painted");
                std::fflush(stdout);
                std::_Exit(0);
            }
        }
        return false;
    }
};

int child(int argc, char** argv)
{
    QApplication app(argc, argv);
    FirstPaint firstPaint;
    app.installEventFilter(&firstPaint);
    // As the application's entry does it.
    QApplication::setApplicationName(QStringLiteral("Sorvi"));
    QApplication::setOrganizationDomain(QStringLiteral("talvo.ink"));
    QApplication::setDesktopFileName(QStringLiteral("ink.talvo.sorvimusic"));
    ScriptLocator::setPythonResolver([] { return resolvePythonExecutablePath(); });
    platform::FreedesktopNotifications notifications;
    platform::setDesktopNotifications(&notifications);
    platform::WidgetsApplicationHost host;
    platform::setApplicationHost(&host);
    SorviMusicGUIApp sorviApp(std::make_unique<SystemStartupSteps>());
    AppScenes scenes(sorviApp, host);
    scenes.launch();
    return app.exec();
}

// Milliseconds from starting the process to its first painted window.
double timeStart(const QString& program, const QStringList& arguments, const QString& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString folder = home + QLatin1Char('/') + QString::fromLatin1(name);
        QDir().mkpath(folder);
        environment.insert(QString::fromLatin1(name), folder);
    }
    if (!environment.contains(QStringLiteral("DISPLAY")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // No session bus: nothing reaches the desktop's notification service.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

    QProcess process;
    process.setProcessEnvironment(environment);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(30000)) {
            std::fprintf(
                stderr, "%s did not paint: %s\n", qPrintable(program), process.readAllStandardError().constData());
            std::exit(1);
        }
    }
    const double elapsed = double(timer.nsecsElapsed()) / 1e6;
    process.waitForFinished(10000);
    return elapsed;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && QByteArray(argv[1]) == "child")
        return child(argc, argv);

    QCoreApplication app(argc, argv);
    const int rounds = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 7;
    const QString program = QCoreApplication::applicationFilePath();
    const QString bareWindow = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_bare_window");
    const QStringList asChild{QStringLiteral("child")};
    std::vector<double> bare, first, later;
    // One round first to warm the caches, not counted.
    for (int round = -1; round < rounds; ++round) {
        QTemporaryDir home;
        const double b = timeStart(bareWindow, {}, home.path() + QStringLiteral("/bare"));
        const double f = timeStart(program, asChild, home.path() + QStringLiteral("/sorvi"));
        const double l = timeStart(program, asChild, home.path() + QStringLiteral("/sorvi"));
        if (round < 0)
            continue;
        bare.push_back(b);
        first.push_back(f);
        later.push_back(l);
    }
    const double b = median(bare), f = median(first), l = median(later);
    std::printf("start to first paint, median of %d rounds\n", rounds);
    std::printf("%-22s %9s %9s\n", "", "ms", "ratio");
    std::printf("%-22s %9.1f %9.2f\n", "bare Qt window", b, 1.0);
    std::printf("%-22s %9.1f %9.2f\n", "first launch", f, f / b);
    std::printf("%-22s %9.1f %9.2f\n", "later launch", l, l / b);
    return 0;
}
