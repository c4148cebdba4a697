#include "MusicAutomation/RegroupStartupRecovery.h"

#include "Common/AppLog.h"
#include "Common/Localization.h"
#include "MusicAutomation/AlbumRegroupService.h"
#include "MusicAutomation/MusicOperationLock.h"
#include "MusicAutomation/RegroupError.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThreadPool>

namespace sorvi {
namespace {

QMutex presenterMutex;
RegroupAlertPresenter installedPresenter;

void present(const QString& title, const QString& text)
{
    RegroupAlertPresenter presenter;
    {
        QMutexLocker lock(&presenterMutex);
        presenter = installedPresenter;
    }
    if (!presenter || !QCoreApplication::instance())
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [presenter, title, text] { presenter(title, text); }, Qt::QueuedConnection);
}

} // namespace

void setRegroupAlertPresenter(RegroupAlertPresenter presenter)
{
    QMutexLocker lock(&presenterMutex);
    installedPresenter = std::move(presenter);
}

void resumeRegroupRecoveryIfPending()
{
    if (!AlbumRegroupService::hasPendingRecovery())
        return;
    QThreadPool::globalInstance()->start([] { recoverRegroupInBackground(); });
}

void recoverRegroupInBackground()
{
    const QString owner = QStringLiteral("regroup");
    try {
        if (!tryAcquireMusicOperationLock(owner))
            return;
    } catch (const std::exception&) {
        return;
    }
    try {
        const QStringList gone = AlbumRegroupService::recoverPending();
        AppLog::write(QStringLiteral("[CompilationNudge] Recovered interrupted compilation flags."));
        if (!gone.isEmpty())
            present(localizedStringWithDefault(QStringLiteral("regroup_recovery_gone_title"), std::nullopt,
                        QStringLiteral("Regroup recovery finished")),
                AlbumRegroupService::recoveryGoneMessage(gone));
    } catch (const std::exception& error) {
        const QString text
            = localizedString(QStringLiteral("album_regroup_failed_format")).arg(errorDescription(error));
        AppLog::write(QStringLiteral("[CompilationNudge][Recovery] ") + text);
        present(localizedStringWithDefault(QStringLiteral("regroup_recovery_required"), std::nullopt,
                    QStringLiteral("Regroup needs recovery")),
            text);
    }
    releaseMusicOperationLock(owner);
}

} // namespace sorvi
