#include "platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace sorvi::platform {
namespace {

int signalPipe[2] = {-1, -1};
unsigned grace = 3;
volatile sig_atomic_t received = 0;

// Async-signal-safe only.
void endWithDefaultEffect(int signalNumber)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signalNumber);
    ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signalNumber);
    ::_exit(128 + signalNumber);
}

void onGraceExpired(int)
{
    if (received != 0)
        endWithDefaultEffect(received);
}

void onSignal(int signalNumber)
{
    if (received != 0)
        endWithDefaultEffect(received);
    received = signalNumber;
    ::alarm(grace);
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

} // namespace

void quitOnTerminationSignals(unsigned graceSeconds)
{
    if (signalPipe[0] != -1 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    grace = graceSeconds;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
        notifier->setEnabled(false);
        char byte = 0;
        [[maybe_unused]] const ssize_t bytesRead = ::read(signalPipe[1], &byte, 1);
        // Not quit(): that closes the windows first, and a window may refuse
        // (a question about the running run) with nobody there to answer
        // it. Every event loop ends now; what follows exec() stops the run.
        QCoreApplication::exit(0);
    });
    struct sigaction action = {};
    action.sa_handler = onGraceExpired;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGALRM, &action, nullptr);
    action.sa_handler = onSignal;
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signalNumber, &action, nullptr);
}

bool terminationRequested() { return received != 0; }

} // namespace sorvi::platform
