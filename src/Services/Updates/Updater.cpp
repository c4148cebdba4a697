#include "Services/Updates/Updater.h"

#include "Common/Localization.h"
#include "Services/Updates/UpdateSignature.h"
#include "Services/Updates/VersionComparator.h"
#include "Sharing/CappedDownload.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThreadPool>

#include <algorithm>

namespace sorvi {

struct Updater::Outcome
{
    enum Kind { found, noUpdate, aborted } kind = noUpdate;
    // What went wrong, as a text key and its arguments.
    QString errorKey;
    QStringList arguments;
    std::optional<OfferedUpdate> offer;
};

namespace {

using Outcome = Updater::Outcome;

Outcome failure(const char* key, QStringList arguments = {})
{
    return Outcome{Outcome::aborted, QLatin1String(key), std::move(arguments), std::nullopt};
}

bool isHttps(const QUrl& url)
{
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
        && !url.host().isEmpty();
}

// A plain file name taken from the address, never a path.
QString downloadFileName(const QUrl& url, const QString& version)
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    QString name = QFileInfo(url.path()).fileName();
    name.replace(unsafe, QStringLiteral("_"));
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        name
            = QStringLiteral("Sorvi-") + QString(version).replace(unsafe, QStringLiteral("_")) + QStringLiteral(".bin");
    return name;
}

Outcome check(const QUrl& feed, const QByteArray& publicKey, const UpdaterEnvironment& environment)
{
    const auto answer = downloadCapped(feed, environment.feedTimeoutMs, environment.maxFeedBytes, environment.ssl);
    if (!answer)
        return failure("update_error_feed_unreachable", {feed.toString()});
    if (answer->status < 200 || answer->status > 299)
        return failure("update_error_feed_status", {QString::number(answer->status)});
    // A feed cut short (or no feed at all) is no answer: what it holds is
    // not what the feed says.
    bool wellFormed = false;
    const QList<AppcastItemSummary> items
        = readApplicableAppcastItems(answer->body, environment.systemVersion, &wellFormed);
    if (!wellFormed)
        return failure("update_error_feed_unreadable", {feed.toString()});
    QList<AppcastItemSummary> newer;
    for (const AppcastItemSummary& item : items)
        if (compareVersions(item.versionString, environment.currentBuild) == VersionOrder::descending)
            newer.append(item);
    const auto best = bestAppcastItem(newer);
    if (!best)
        return Outcome{Outcome::noUpdate, QStringLiteral("update_none_available"), {}, std::nullopt};
    const QString shown = best->displayVersionString.value_or(best->versionString);
    const QUrl download = best->downloadURL ? QUrl(*best->downloadURL) : QUrl();
    if (!best->signature || best->signature->isEmpty() || !isHttps(download))
        return failure("update_error_unsigned", {shown});
    const auto file
        = downloadCapped(download, environment.downloadTimeoutMs, environment.maxDownloadBytes, environment.ssl);
    if (!file || file->status != 200 || (best->length && *best->length != file->body.size()))
        return failure("update_error_download", {shown});
    if (!verifyUpdateSignature(publicKey, *best->signature, file->body))
        return failure("update_error_bad_signature", {shown});
    const QString path = QDir(environment.downloadFolder).filePath(downloadFileName(download, best->versionString));
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(file->body) != file->body.size() || !out.commit())
        return failure("update_error_save", {path});
    return Outcome{Outcome::found, {}, {}, OfferedUpdate{*best, path}};
}

} // namespace

Updater::Updater(QByteArray publicKey, UpdaterEnvironment environment, UpdaterDelegate* delegate, QObject* parent)
    : QObject(parent)
    , m_publicKey(std::move(publicKey))
    , m_environment(std::move(environment))
    , m_delegate(delegate)
{ }

Updater::~Updater() = default;

void Updater::clearFeedURLFromUserDefaults()
{
    if (m_environment.defaults)
        m_environment.defaults->remove(QLatin1String(StoredFeedURLKey));
}

bool Updater::start(QString* error)
{
    if (m_started)
        return true;
    if (m_publicKey.size() != 32) {
        if (error)
            *error = localizedString(QStringLiteral("update_error_no_key"));
        return false;
    }
    if (!QDir().mkpath(m_environment.downloadFolder)) {
        if (error)
            *error = localizedString(QStringLiteral("update_error_folder")).arg(m_environment.downloadFolder);
        return false;
    }
    m_started = true;
    armAutomaticChecks();
    return true;
}

void Updater::setAutomaticallyChecksForUpdates(bool on)
{
    if (m_automatic == on)
        return;
    m_automatic = on;
    armAutomaticChecks();
}

void Updater::resetUpdateCycle() { armAutomaticChecks(); }

void Updater::armAutomaticChecks()
{
    // Due a full interval after the last check, whenever that was: a check
    // that is overdue (or never ran) runs now, so a user who quits every
    // day is still checked.
    const qint64 interval = m_environment.automaticCheckIntervalMs;
    qint64 delay = 0;
    if (const auto last = lastUpdateCheckDate()) {
        const qint64 since = last->msecsTo(platform::clock().now());
        delay = since < 0 ? interval : std::max<qint64>(0, interval - since);
    }
    scheduleAutomaticCheck(delay);
}

void Updater::scheduleAutomaticCheck(qint64 delayMs)
{
    m_scheduleTimer.reset();
    if (!m_started || !m_automatic)
        return;
    QPointer<Updater> self(this);
    const qint64 interval = m_environment.automaticCheckIntervalMs;
    m_scheduleTimer = platform::timerService().start(delayMs, interval / 10, false, [self, interval] {
        if (!self)
            return;
        if (self->canCheckForUpdates())
            self->runCheck(UpdateCheckKind::scheduled);
        // A check just ran, or one was running.
        self->scheduleAutomaticCheck(interval);
    });
}

std::optional<QDateTime> Updater::lastUpdateCheckDate() const
{
    if (!m_environment.defaults)
        return std::nullopt;
    const auto seconds = m_environment.defaults->storedDouble(QLatin1String(LastCheckDateKey));
    if (!seconds)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(*seconds * 1000), Qt::UTC);
}

void Updater::checkForUpdates()
{
    if (canCheckForUpdates())
        runCheck(UpdateCheckKind::userInitiated);
}

void Updater::runCheck(UpdateCheckKind kind)
{
    if (!m_delegate->mayPerformUpdateCheck(kind))
        return;
    m_checking = true;
    if (m_environment.defaults)
        m_environment.defaults->set(
            QLatin1String(LastCheckDateKey), double(platform::clock().now().toMSecsSinceEpoch()) / 1000.0);
    const auto feedText = m_delegate->feedURLStringForUpdater();
    const QUrl feed = feedText ? QUrl(*feedText) : QUrl();
    if (!isHttps(feed)) {
        finishCheck(kind, failure("update_error_feed_not_https"));
        return;
    }
    QPointer<Updater> self(this);
    QThreadPool::globalInstance()->start([self, kind, feed, key = m_publicKey, environment = m_environment] {
        const Outcome outcome = check(feed, key, environment);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, kind, outcome] {
                if (self)
                    self->finishCheck(kind, outcome);
            },
            Qt::QueuedConnection);
    });
}

void Updater::finishCheck(UpdateCheckKind kind, const Outcome& outcome)
{
    m_checking = false;
    std::optional<QString> error;
    switch (outcome.kind) {
    case Outcome::found:
        m_delegate->updaterFoundValidUpdate(*outcome.offer);
        emit updateOffered(*outcome.offer);
        break;
    case Outcome::noUpdate:
        m_delegate->updaterFoundNoUpdate(localizedString(outcome.errorKey));
        break;
    case Outcome::aborted: {
        QString text = localizedString(outcome.errorKey);
        for (const QString& argument : outcome.arguments)
            text = text.arg(argument);
        error = text;
        m_delegate->updaterAborted(text);
        break;
    }
    }
    m_delegate->updaterFinishedCycle(kind, error);
}

} // namespace sorvi
