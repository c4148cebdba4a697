// Loaded into the application under test (LD_PRELOAD) by bench_app_run: it
// times the GUI thread's turns with a 1 ms heartbeat and answers the
// benchmark's questions over the Unix socket named by SORVI_PROBE_SOCKET,
// one line each way:
//   mark     the longest turn is counted from now on      -> "marked"
//   gap      the longest turn since the mark, in ms, and
//            how many turns took over 50 ms                -> "gap <ms> <count>"
//   gaps     the turns over 50 ms since the mark: when each
//            ended (CLOCK_MONOTONIC, ns) and its length     -> "gaps <ns>:<ms> ..."
//   heap     the bytes the allocator has handed out, and
//            those it holds free                           -> "heap <used> <free>"
//   trim     the allocator hands back what it holds free   -> "trimmed"
//   windows  the titles of the shown top-level windows     -> "windows <title>\t..."
//   rows T   the rows of the longest list in the shown
//            window titled T                               -> "rows <n>"
// Questions are read on a thread of the probe's own and answered on the GUI
// thread, between its turns, so an answer comes only once a stall is over.
// Where no perf runs, SORVI_PROBE_STACKS=<file> samples the GUI thread's stack
// every 5 ms while a turn has lasted over 20 ms and appends each sample to
// the file (a "turn <ms>" line, then one frame a line as glibc names it;
// addr2line names the frames of the program's own code).
#include <QAbstractItemModel>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QTimer>
#include <QWidget>

#include <execinfo.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

namespace {

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The GUI thread's stack, taken by its own signal handler and written out by
// the sampling thread.
std::atomic<qint64> g_turnStartedNs{0};
void* g_frames[64];
std::atomic<int> g_frameCount{-1};

void takeStack(int) { g_frameCount.store(backtrace(g_frames, 64), std::memory_order_release); }

void sampleStacks(pthread_t gui, int file)
{
    // The first call loads the unwinder outside the handler.
    void* warm[4];
    backtrace(warm, 4);
    struct sigaction action
    {
    };
    action.sa_handler = takeStack;
    action.sa_flags = SA_RESTART;
    sigaction(SIGPROF, &action, nullptr);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const qint64 turn = monotonicNs() - g_turnStartedNs.load(std::memory_order_relaxed);
        if (turn < 20'000'000)
            continue;
        g_frameCount.store(-1);
        pthread_kill(gui, SIGPROF);
        for (int wait = 0; wait < 200 && g_frameCount.load(std::memory_order_acquire) < 0; ++wait)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        const int count = g_frameCount.load(std::memory_order_acquire);
        if (count <= 0)
            continue;
        const std::string head = "turn " + std::to_string(turn / 1'000'000) + "\n";
        if (::write(file, head.data(), head.size()) < 0)
            return;
        backtrace_symbols_fd(g_frames, count, file);
    }
}

class Probe : public QObject
{
public:
    explicit Probe(int socket)
        : m_socket(socket)
    {
        m_beat.setTimerType(Qt::PreciseTimer);
        connect(&m_beat, &QTimer::timeout, this, [this] {
            const qint64 gap = m_sinceTurn.nsecsElapsed();
            m_sinceTurn.start();
            g_turnStartedNs.store(monotonicNs(), std::memory_order_relaxed);
            m_longest = std::max(m_longest, gap);
            if (gap > 50'000'000) {
                ++m_over50;
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                m_gaps.append(QStringLiteral("%1:%2")
                                  .arg(qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec)
                                  .arg(double(gap) / 1e6, 0, 'f', 1));
            }
        });
        m_sinceTurn.start();
        m_beat.start(1);
        std::thread([this] { listen(); }).detach();
    }

private:
    void listen()
    {
        std::string pending;
        char buffer[256];
        for (;;) {
            const ssize_t n = ::read(m_socket, buffer, sizeof buffer);
            if (n <= 0)
                return;
            pending.append(buffer, size_t(n));
            for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                const QString command = QString::fromStdString(pending.substr(0, end));
                pending.erase(0, end + 1);
                QMetaObject::invokeMethod(
                    this, [this, command] { answer(command); }, Qt::QueuedConnection);
            }
        }
    }

    void answer(const QString& command)
    {
        QString reply;
        if (command == QLatin1String("mark")) {
            m_sinceTurn.start();
            m_longest = 0;
            m_over50 = 0;
            m_gaps.clear();
            reply = QStringLiteral("marked");
        } else if (command == QLatin1String("gap")) {
            reply = QStringLiteral("gap %1 %2").arg(double(m_longest) / 1e6, 0, 'f', 2).arg(m_over50);
        } else if (command == QLatin1String("gaps")) {
            reply = QStringLiteral("gaps ") + m_gaps.join(QLatin1Char(' '));
        } else if (command == QLatin1String("heap")) {
            const struct mallinfo2 info = mallinfo2();
            reply = QStringLiteral("heap %1 %2").arg(info.uordblks + info.hblkhd).arg(info.fordblks);
        } else if (command == QLatin1String("trim")) {
            malloc_trim(0);
            reply = QStringLiteral("trimmed");
        } else if (command == QLatin1String("windows")) {
            QStringList titles;
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (window->isVisible())
                    titles.append(window->windowTitle());
            }
            reply = QStringLiteral("windows ") + titles.join(QLatin1Char('\t'));
        } else if (command.startsWith(QLatin1String("rows "))) {
            qint64 rows = 0;
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (!window->isVisible() || window->windowTitle() != command.mid(5))
                    continue;
                // The longest list: pickers keep short lists of their own.
                for (QListView* list : window->findChildren<QListView*>()) {
                    if (list->model())
                        rows = std::max<qint64>(rows, list->model()->rowCount());
                }
            }
            reply = QStringLiteral("rows %1").arg(rows);
        } else {
            reply = QStringLiteral("unknown ") + command;
        }
        const QByteArray line = reply.toUtf8() + '\n';
        std::lock_guard lock(m_writing);
        for (qsizetype at = 0; at < line.size();) {
            const ssize_t n = ::write(m_socket, line.constData() + at, size_t(line.size() - at));
            if (n <= 0)
                return;
            at += n;
        }
    }

    int m_socket;
    std::mutex m_writing;
    QTimer m_beat;
    QElapsedTimer m_sinceTurn;
    qint64 m_longest = 0;
    int m_over50 = 0;
    QStringList m_gaps;
};

void startProbe()
{
    const QByteArray path = qgetenv("SORVI_PROBE_SOCKET");
    if (path.isEmpty() || size_t(path.size()) >= sizeof(sockaddr_un::sun_path))
        return;
    // Children (the runner, tools) must not load the probe again.
    qunsetenv("LD_PRELOAD");
    qunsetenv("SORVI_PROBE_SOCKET");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return;
    const QByteArray stacks = qgetenv("SORVI_PROBE_STACKS");
    qunsetenv("SORVI_PROBE_STACKS");
    // Started once the event loop turns: the GUI's dispatcher exists then.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [fd, stacks] {
            new Probe(fd);
            const int file
                = stacks.isEmpty() ? -1 : ::open(stacks.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (file >= 0) {
                g_turnStartedNs.store(monotonicNs());
                std::thread(sampleStacks, pthread_self(), file).detach();
            }
        },
        Qt::QueuedConnection);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startProbe)
