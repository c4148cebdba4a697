// Cold start to the first painted frame: the application's own program on a
// first launch (empty settings) and on a later one, against a bare Qt window
// (the program bench_bare_window beside this one), each a new process, taken
// in turns so the machine's load falls on all of them alike. The first frame
// is the first window flush that Qt's painting log reports; the settings
// writes are those of the settings folder until then.
//
//   bench_startup [ROUNDS]              the comparison (medians, ratios)
//   bench_startup ROUNDS PROGRAM...     the same for each program (an older
//                                       build beside a newer one), all taken
//                                       in every round
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Start
{
    double milliseconds = 0;
    int settingsWrites = 0;
};

// Files written or renamed into place in the folder since the watch began.
class WriteWatch
{
public:
    explicit WriteWatch(const QString& folder)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO);
    }
    ~WriteWatch()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    WriteWatch(const WriteWatch&) = delete;
    WriteWatch& operator=(const WriteWatch&) = delete;

    // Settings files (*.json) completed so far: a direct write creates (or
    // opens) the file and closes it, a safe write renames its temporary file
    // onto it or links its unnamed one into place, which only creates it.
    int settingsWrites()
    {
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t length = read(m_fd, buffer, sizeof buffer);
            if (length <= 0)
                return m_writes + int(m_created.size());
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const QByteArray name(event->len > 0 ? event->name : "");
                if (name.endsWith(".json")) {
                    if (event->mask & IN_CREATE) {
                        m_created.insert(name);
                    } else {
                        // A file created and then written directly is one write.
                        if (event->mask & IN_CLOSE_WRITE)
                            m_created.remove(name);
                        ++m_writes;
                    }
                }
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
    int m_writes = 0;
    QSet<QByteArray> m_created; // created, not yet written or renamed onto
};

Start timeStart(const QString& program, const QString& home)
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
    // An address that leads nowhere rather than none, which would have the
    // bus library start a bus of its own for the display (dbus-launch) and
    // put that in every start it times.
    environment.insert(
        QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + home + QStringLiteral("/no-bus"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.widgets.painting=true"));
    // The application's settings folder, watched from before its start.
    const QString settings = home + QStringLiteral("/XDG_CONFIG_HOME/Sorvi");
    QDir().mkpath(settings);
    WriteWatch watch(settings);

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(program, {});
    int writes = 0;
    for (bool flushed = false; !flushed;) {
        if (!process.canReadLine() && !process.waitForReadyRead(30000)) {
            std::fprintf(stderr, "%s did not paint\n", qPrintable(program));
            std::exit(1);
        }
        // Taken as the output comes, before it is read: a write the program
        // makes once the frame is out is not counted with those before it.
        writes = watch.settingsWrites();
        while (!flushed && process.canReadLine())
            flushed = process.readLine().contains("Flushing");
    }
    Start start{double(timer.nsecsElapsed()) / 1e6, writes};
    process.kill();
    process.waitForFinished(10000);
    return start;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

struct Launches
{
    QString program;
    std::vector<double> first, later;
    int firstWrites = 0, laterWrites = 0;
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 7;
    const QString here = QCoreApplication::applicationDirPath();
    const QString bareWindow = here + QStringLiteral("/bench_bare_window");
    std::vector<Launches> programs;
    for (int i = 2; i < argc; ++i)
        programs.push_back({QString::fromLocal8Bit(argv[i]), {}, {}});
    if (programs.empty())
        programs.push_back({QDir::cleanPath(here + QStringLiteral("/../../src/App/sorvi")), {}, {}});
    std::vector<double> bare;
    // One round first to warm the caches, not counted.
    for (int round = -1; round < rounds; ++round) {
        QTemporaryDir home;
        const Start b = timeStart(bareWindow, home.path() + QStringLiteral("/bare"));
        if (round >= 0)
            bare.push_back(b.milliseconds);
        for (size_t p = 0; p < programs.size(); ++p) {
            Launches& launches = programs[p];
            const QString folder = home.path() + QStringLiteral("/sorvi") + QString::number(p);
            const Start f = timeStart(launches.program, folder);
            const Start l = timeStart(launches.program, folder);
            if (round < 0)
                continue;
            launches.first.push_back(f.milliseconds);
            launches.later.push_back(l.milliseconds);
            launches.firstWrites = std::max(launches.firstWrites, f.settingsWrites);
            launches.laterWrites = std::max(launches.laterWrites, l.settingsWrites);
        }
    }
    const double b = median(bare);
    // Each round's own ratio too: a load that comes and goes moves the
    // starts of a round together, so their spread shows the noise.
    const auto ratios = [&bare](const std::vector<double>& starts) {
        std::vector<double> result;
        for (size_t i = 0; i < starts.size(); ++i)
            result.push_back(starts[i] / bare[i]);
        std::sort(result.begin(), result.end());
        return result;
    };
    std::printf("start to first painted frame, median of %d rounds\n", rounds);
    std::printf("%-22s %9s %9s %20s %16s\n", "", "ms", "ratio", "round ratios", "settings writes");
    std::printf("%-22s %9.1f %9.2f %20s %16s\n", "bare Qt window", b, 1.0, "-", "-");
    for (const Launches& launches : programs) {
        if (programs.size() > 1)
            std::printf("%s\n", qPrintable(launches.program));
        const double f = median(launches.first), l = median(launches.later);
        const std::vector<double> firstRatios = ratios(launches.first), laterRatios = ratios(launches.later);
        std::printf("%-22s %9.1f %9.2f %9.2f (%.2f-%.2f) %16d\n", "first launch", f, f / b, median(firstRatios),
            firstRatios.front(), firstRatios.back(), launches.firstWrites);
        std::printf("%-22s %9.1f %9.2f %9.2f (%.2f-%.2f) %16d\n", "later launch", l, l / b, median(laterRatios),
            laterRatios.front(), laterRatios.back(), launches.laterWrites);
    }
    return 0;
}
