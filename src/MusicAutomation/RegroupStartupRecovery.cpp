/*
 * Finishes a regroup that was interrupted earlier, without blocking the caller.
 * resumeRegroupRecoveryIfPending() starts an attempt on the thread pool, which takes the music
 * operation lock, recovers and releases it. While the lock is busy, a timer on the application's
 * thread calls resume again, so the chain ends when nothing is pending or an attempt gets a
 * different outcome. Alerts go through the installed presenter, also on the application's thread.
 */
#include "MusicAutomation/RegroupStartupRecovery.h"

#include "Common/AppLog.h"
#include "Common/Localization.h"
#include "MusicAutomation/AlbumRegroupService.h"
#include "MusicAutomation/MusicOperationLock.h"
#include "MusicAutomation/RegroupError.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThreadPool>
#include <QTimer>

#include <atomic>

namespace sorvi {
namespace {

QMutex presenterMutex;
RegroupAlertPresenter installedPresenter;
std::atomic<int> retryIntervalMs{2000};
// Set while a start-up recovery waits for the lock: one log line per wait.
std::atomic<bool> waitingForLock{false};

void present(const QString& title, const QString& text)
{
    RegroupAlertPresenter presenter;
    {
        // The presenter is copied out so that the mutex is not held while it runs. A call already
        // queued keeps its copy even if another presenter is installed meanwhile.
        QMutexLocker lock(&presenterMutex);
        presenter = installedPresenter;
    }
    if (!presenter || !QCoreApplication::instance())
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [presenter, title, text] { presenter(title, text); }, Qt::QueuedConnection);
}

void startRecoveryAttempt()
{
    QThreadPool::globalInstance()->start([] {
        const RegroupRecoveryResult result = recoverRegroupInBackground();
        if (result.outcome != RegroupRecoveryResult::Outcome::lockBusy) {
            waitingForLock = false;
            return;
        }
        // exchange() returns the previous value, so only the first busy attempt of a wait writes
        // the log line.
        if (!waitingForLock.exchange(true))
            AppLog::write(QStringLiteral(
                "[CompilationNudge][Recovery] Music is being updated; the regroup recovery waits until it is free."));
        if (!QCoreApplication::instance())
            return;
        // A pool thread runs no event loop, so the timer has to be started on the application's
        // thread. By default the next attempt follows after about 2000 ms.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] {
                QTimer::singleShot(
                    retryIntervalMs.load(), QCoreApplication::instance(), resumeRegroupRecoveryIfPending);
            },
            Qt::QueuedConnection);
    });
}

} // namespace

void setRegroupAlertPresenter(RegroupAlertPresenter presenter)
{
    QMutexLocker lock(&presenterMutex);
    installedPresenter = std::move(presenter);
}

void setRegroupRecoveryRetryInterval(int milliseconds) { retryIntervalMs = milliseconds; }

void resumeRegroupRecoveryIfPending()
{
    if (!AlbumRegroupService::hasPendingRecovery()) {
        waitingForLock = false;
        return;
    }
    startRecoveryAttempt();
}

RegroupRecoveryResult runPendingRegroupRecovery()
{
    using Outcome = RegroupRecoveryResult::Outcome;
    RegroupRecoveryResult result;
    // Checked before the lock is taken, so a start with nothing to recover does not touch it.
    if (!AlbumRegroupService::hasPendingRecovery())
        return result;
    const QString owner = QStringLiteral("regroup");
    try {
        // A busy lock is a normal outcome that can be retried; an exception means the lock itself
        // failed and gives lockFailed. In neither case is there anything to release.
        if (!tryAcquireMusicOperationLock(owner)) {
            result.outcome = Outcome::lockBusy;
            return result;
        }
    } catch (const std::exception& error) {
        result.outcome = Outcome::lockFailed;
        result.message = localizedString(QStringLiteral("album_regroup_failed_format")).arg(errorDescription(error));
        return result;
    }
    try {
        result.gone = AlbumRegroupService::recoverPending();
        result.outcome = Outcome::recovered;
        AppLog::write(QStringLiteral("[CompilationNudge] Recovered interrupted compilation flags."));
        if (!result.gone.isEmpty())
            result.message = AlbumRegroupService::recoveryGoneMessage(result.gone);
    } catch (const std::exception& error) {
        // A failure is recorded rather than passed on, so control still reaches the release of the
        // lock below.
        result.outcome = Outcome::failed;
        result.message = localizedString(QStringLiteral("album_regroup_failed_format")).arg(errorDescription(error));
        AppLog::write(QStringLiteral("[CompilationNudge][Recovery] ") + result.message);
    }
    releaseMusicOperationLock(owner);
    return result;
}

// Raises an alert only for a failed recovery or one that reports gone entries. Other outcomes, a
// busy lock among them, just go back to the caller.
RegroupRecoveryResult recoverRegroupInBackground()
{
    using Outcome = RegroupRecoveryResult::Outcome;
    const RegroupRecoveryResult result = runPendingRegroupRecovery();
    if (result.outcome == Outcome::recovered && !result.gone.isEmpty())
        present(localizedStringWithDefault(QStringLiteral("regroup_recovery_gone_title"), std::nullopt,
                    QStringLiteral("Regroup recovery finished")),
            result.message);
    else if (result.outcome == Outcome::failed)
        present(localizedStringWithDefault(QStringLiteral("regroup_recovery_required"), std::nullopt,
                    QStringLiteral("Regroup needs recovery")),
            result.message);
    return result;
}

} // namespace sorvi
