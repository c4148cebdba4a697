/*
 * Fetches the notice feed, holds the latest result in memory for a limited time and picks the
 * first notice that is eligible and not yet acknowledged. refresh sends the blocking download and
 * the parsing to a pool thread, which works on copies; the result is queued back to the
 * application object's thread, where finish stores it. The members have no lock, so the methods
 * belong on that thread. A generation number ties an answer to its check, and acknowledged ids are
 * kept in the user defaults.
 */
#include "Services/Notices/RemoteNoticeManager.h"

#include "Common/DecimalInteger.h"
#include "Sharing/CappedDownload.h"
#include "platform/BuildInfo.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QUrlQuery>

namespace sorvi {

RemoteNoticeManager::Environment RemoteNoticeManager::liveEnvironment()
{
    Environment environment;
    const QVariant endpoint = platform::infoValue(QString::fromLatin1(platform::InfoKey::RemoteNoticesURL));
    if (endpoint.typeId() == QMetaType::QString)
        environment.endpoint = QUrl(endpoint.toString());
    const QVariant version = platform::infoValue(QString::fromLatin1(platform::InfoKey::ShortVersion));
    if (version.typeId() == QMetaType::QString)
        environment.version = version.toString();
    const QVariant build = platform::infoValue(QString::fromLatin1(platform::InfoKey::Version));
    // Text that does not parse becomes -1, which refresh takes as a reason not to check.
    if (build.typeId() == QMetaType::QString)
        environment.build = parseDecimalInteger(build.toString()).value_or(-1);
    return environment;
}

RemoteNoticeManager& RemoteNoticeManager::shared()
{
    static RemoteNoticeManager* instance = new RemoteNoticeManager(liveEnvironment());
    return *instance;
}

// m_defaults is initialised from m_environment, so m_environment must stay declared before it in
// the class.
RemoteNoticeManager::RemoteNoticeManager(Environment environment, QObject* parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_defaults(m_environment.defaults ? *m_environment.defaults : platform::UserDefaults::standard())
{ }

// When no check is started, done runs before refresh returns, even if an earlier check is still
// under way.
void RemoteNoticeManager::refresh(const QDateTime& now, const QString& locale, std::function<void()> done)
{
    const auto skip = [&done] {
        if (done)
            done();
    };
    if (m_isChecking || (m_nextCheck.isValid() && now < m_nextCheck))
        return skip();
    const auto& endpoint = m_environment.endpoint;
    if (m_environment.build < 0 || m_environment.version.isEmpty() || !endpoint || !endpoint->isValid()
        || endpoint->scheme() != QLatin1String("https"))
        return skip();
    QUrl url = *endpoint;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("version"), m_environment.version);
    query.addQueryItem(QStringLiteral("build"), QString::number(m_environment.build));
    query.addQueryItem(QStringLiteral("locale"), locale);
    // Replaces any query the configured endpoint already carries.
    url.setQuery(query);
    if (!url.isValid())
        return skip();

    setChecking(true);
    // Set for the failure case, counted from the start of the check; finish overwrites it on
    // success.
    m_nextCheck = now.addSecs(RetrySeconds);
    m_pendingDone = std::move(done);
    const qint64 generation = ++m_generation;
    QPointer<RemoteNoticeManager> self(this);
    QThreadPool::globalInstance()->start(
        [self, generation, now, url, ssl = m_environment.ssl, timeout = m_environment.timeoutMs] {
            // One byte over the cap is enough to refuse the body.
            const auto answer = downloadCapped(url, timeout, MaxRemoteNoticeFeedBytes, ssl,
                {{QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")}});
            std::optional<QList<RemoteNotice>> notices;
            // The scheme is tested again on the final address, since a redirect may have led away
            // from the one requested.
            if (answer && answer->status == 200 && answer->finalUrl.scheme() == QLatin1String("https"))
                notices = parseRemoteNoticeFeed(answer->body);
            // Posted to the application object because the manager may be gone by now; self is
            // examined only once the call runs there.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, generation, notices, now] {
                    // m_isChecking alone is not enough: if check 1 is cancelled (generation 2) and
                    // a new one starts (3), the late answer of 1 finds a check running but the
                    // wrong number.
                    if (self && self->m_isChecking && self->m_generation == generation)
                        self->finish(notices, now);
                },
                Qt::QueuedConnection);
        });
}

void RemoteNoticeManager::finish(const std::optional<QList<RemoteNotice>>& notices, const QDateTime& now)
{
    if (notices) {
        m_notices = *notices;
        m_fetchedAt = now;
        m_nextCheck = now.addSecs(FreshSeconds);
    } else {
        // A failed check also drops the notices of an earlier good one.
        m_notices.clear();
        m_fetchedAt.reset();
    }
    setChecking(false);
    // The callback is moved out first, so a refresh or cancel made inside done works on an empty
    // slot and is not undone afterwards.
    if (auto done = std::exchange(m_pendingDone, {}))
        done();
}

// Forgets fetched notices as well as the running check, and lifts the waiting time so that refresh
// may start again at once. The pending done is dropped without being called. Does nothing when no
// check is running.
void RemoteNoticeManager::cancelRefresh()
{
    if (!m_isChecking)
        return;
    ++m_generation;
    m_notices.clear();
    m_fetchedAt.reset();
    m_nextCheck = QDateTime();
    m_pendingDone = {};
    setChecking(false);
}

std::optional<RemoteNotice> RemoteNoticeManager::currentNotice(const QDateTime& now) const
{
    // Notices expire by age even if no new check was made; an age of exactly FreshSeconds is
    // already too old.
    if (!m_fetchedAt || m_fetchedAt->msecsTo(now) >= FreshSeconds * 1000)
        return std::nullopt;
    const QStringList acknowledged = m_defaults.stringArray(QLatin1String(AcknowledgedIDsKey)).value_or(QStringList());
    for (const RemoteNotice& notice : m_notices) {
        if (acknowledged.contains(notice.id))
            continue;
        // Judged at each call, so a notice can begin or end between two fetches. Feed order
        // decides among several.
        if (notice.isEligible(m_environment.version, m_environment.build, now))
            return notice;
    }
    return std::nullopt;
}

void RemoteNoticeManager::acknowledge(const QString& id)
{
    QStringList ids = m_defaults.stringArray(QLatin1String(AcknowledgedIDsKey)).value_or(QStringList());
    if (!ids.contains(id))
        ids.append(id);
    // Sorting keeps the stored list the same whatever the order of acknowledgement.
    ids.sort();
    m_defaults.set(QLatin1String(AcknowledgedIDsKey), ids);
}

void RemoteNoticeManager::setChecking(bool on)
{
    // The signal goes out only on a real change, after the member has its new value.
    if (m_isChecking != on) {
        m_isChecking = on;
        emit isCheckingChanged(on);
    }
}

} // namespace sorvi
