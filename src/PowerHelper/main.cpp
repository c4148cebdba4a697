// The power helper daemon. Normally started by its systemd socket unit as
// root; "--test-mode" runs it as an ordinary user on a socket of its own with
// a fake sleep block, for tests.
#include "PowerHelper/LogindInhibitor.h"
#include "PowerHelper/PowerHelperServer.h"
#include "PowerHelper/SystemSeams.h"
#include "PowerHelper/TestModeSeams.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

using namespace sorvi::powerhelper;

namespace {

// The first descriptor systemd passes (sd_listen_fds); -1 when not activated.
int activatedSocket()
{
    // Both values are copied before they are unset. Unsetting them keeps child processes from
    // taking the descriptor for their own, and a second call would find nothing.
    const QByteArray pid = qgetenv("LISTEN_PID");
    const QByteArray count = qgetenv("LISTEN_FDS");
    qunsetenv("LISTEN_PID");
    qunsetenv("LISTEN_FDS");
    qunsetenv("LISTEN_FDNAMES");
    bool ok = false;
    // An unset or malformed LISTEN_PID parses as 0, which no process has as its own ID here, so it
    // ends in -1. Exactly one socket is accepted: LISTEN_FDS=2 is refused as well as 0.
    if (pid.toLongLong(&ok) != ::getpid() || !ok || count.toInt() != 1)
        return -1;
    // Passed descriptors start at 3, right after stdin, stdout and stderr.
    return 3;
}

// SIGTERM and SIGINT end the event loop through a signalfd, so the sleep
// block is let go before exit.
void quitOnTermination(QCoreApplication& app)
{
    // The signals must be blocked for the signalfd to get them; otherwise their default action
    // would kill the process at once. Threads started later inherit this mask.
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    sigaddset(&termination, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &termination, nullptr);
    const int fd = ::signalfd(-1, &termination, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0)
        return;
    // A signal that arrives before app.exec() stays pending and ends the loop as soon as it runs.
    // The notifier belongs to app and is deleted with it.
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    quitOnTermination(app);
    // Writing to a client that has hung up then fails with EPIPE instead of ending the daemon.
    std::signal(SIGPIPE, SIG_IGN);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption testMode(QStringLiteral("test-mode"), QStringLiteral("Serve only this user, for tests."));
    const QCommandLineOption socketPath(
        QStringLiteral("socket"), QStringLiteral("Test mode: socket path."), QStringLiteral("path"));
    const QCommandLineOption home(
        QStringLiteral("home"), QStringLiteral("Test mode: the user's home folder."), QStringLiteral("path"));
    const QCommandLineOption stateFile(QStringLiteral("sleep-state-file"),
        QStringLiteral("Test mode: where the fake sleep block records its state."), QStringLiteral("path"));
    const QCommandLineOption failSleep(
        QStringLiteral("fail-sleep-control"), QStringLiteral("Test mode: the fake sleep block refuses."));
    const QCommandLineOption pollMs(QStringLiteral("poll-ms"), QStringLiteral("Test mode: monitor interval."),
        QStringLiteral("milliseconds"), QStringLiteral("1000"));
    // The test options are parsed in both modes, but without --test-mode their values are not
    // read.
    parser.addOptions({testMode, socketPath, home, stateFile, failSleep, pollMs});
    parser.process(app);

    // These objects are declared before service and server, so they are destroyed after them and
    // outlive their use there.
    KernelPeerCredentials credentials;
    ProcProcessInspector processes;
    std::unique_ptr<AccountDirectory> accounts;
    std::unique_ptr<SleepControl> sleep;
    std::unique_ptr<PeerFileRunner> files;
    ServiceLimits limits;
    if (parser.isSet(testMode)) {
        // Exit status 2 means wrong usage; 1, further down, means that listening failed.
        if (!parser.isSet(socketPath) || !parser.isSet(home)) {
            std::fputs("--test-mode needs --socket and --home\n", stderr);
            return 2;
        }
        accounts = std::make_unique<TestModeAccountDirectory>(parser.value(home));
        sleep = std::make_unique<StateFileSleepControl>(parser.value(stateFile), parser.isSet(failSleep));
        files = std::make_unique<InProcessFileRunner>();
        // Text that is no number becomes 0, so "abc", "0" and "-5" all give an interval of 1 ms;
        // without the option it is 1000.
        limits.pollIntervalMs = std::max(1, parser.value(pollMs).toInt());
    } else {
        accounts = std::make_unique<SystemAccountDirectory>(QStringLiteral("sorvi-power"));
        sleep = std::make_unique<LogindInhibitor>();
        files = std::make_unique<PrivilegeDroppingFileRunner>();
    }

    PowerHelperService service({*accounts, processes, *sleep, *files}, limits);
    PowerHelperServer server(service, credentials);
    // The lambda runs at once, and only in normal mode, so test mode leaves the activation
    // variables alone.
    const bool listening = parser.isSet(testMode) ? server.listen(parser.value(socketPath)) : [&] {
        const int fd = activatedSocket();
        return fd >= 0 && server.listen(fd);
    }();
    if (!listening) {
        std::fprintf(stderr, "power helper: cannot listen: %s\n",
            parser.isSet(testMode) ? qPrintable(server.errorString()) : "not started by its socket unit");
        return 1;
    }
    // The daemon writes no log; in test mode it says when it listens.
    if (parser.isSet(testMode)) {
        std::fputs("ready\n", stdout);
        // On a pipe stdout is fully buffered, so without the flush a waiting test would not see
        // the line.
        std::fflush(stdout);
    }
    const int status = app.exec();
    // The block is let go after the loop has ended, while the service and server still exist.
    sleep->release();
    return status;
}
