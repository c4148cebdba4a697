#pragma once

#include "Services/Notices/RemoteNotice.h"

#include <QDateTime>
#include <QObject>
#include <QSslConfiguration>
#include <QUrl>

#include <functional>
#include <optional>

namespace sorvi::platform {
class UserDefaults;
}

namespace sorvi {

// Fetches the maker's notice feed at most once an hour (five minutes after
// a failure), keeps the last good list in memory and answers which notice to
// show now. Shows nothing itself. GUI thread; the request runs on a worker.
class RemoteNoticeManager : public QObject
{
    Q_OBJECT

public:
    static constexpr auto AcknowledgedIDsKey = "remoteNoticeAcknowledgedIDs";
    static constexpr qint64 FreshSeconds = 3600;
    static constexpr qint64 RetrySeconds = 300;

    struct Environment
    {
        platform::UserDefaults* defaults = nullptr; // the standard defaults when null
        std::optional<QUrl> endpoint;
        QString version;
        qint64 build = -1;
        std::optional<QSslConfiguration> ssl;
        int timeoutMs = 15000;
    };
    // From the build's information dictionary.
    static Environment liveEnvironment();

    static RemoteNoticeManager& shared();
    explicit RemoteNoticeManager(Environment environment, QObject* parent = nullptr);

    // Checks the feed when a check is due; done runs when it has ended (at
    // once when none was due).
    void refresh(const QDateTime& now, const QString& locale, std::function<void()> done = {});
    // Gives up a check in flight: its answer is dropped and the next refresh
    // checks at once.
    void cancelRefresh();
    std::optional<RemoteNotice> currentNotice(const QDateTime& now) const;
    void acknowledge(const QString& id);

    bool isChecking() const { return m_isChecking; }
    // Invalid: due at once.
    QDateTime nextCheck() const { return m_nextCheck; }
    const QList<RemoteNotice>& notices() const { return m_notices; }
    std::optional<QDateTime> fetchedAt() const { return m_fetchedAt; }

signals:
    void isCheckingChanged(bool checking);

private:
    void finish(const std::optional<QList<RemoteNotice>>& notices, const QDateTime& now);
    void setChecking(bool on);

    Environment m_environment;
    platform::UserDefaults& m_defaults;
    bool m_isChecking = false;
    QDateTime m_nextCheck;
    QList<RemoteNotice> m_notices;
    std::optional<QDateTime> m_fetchedAt;
    qint64 m_generation = 0;
    std::function<void()> m_pendingDone;
};

} // namespace sorvi
