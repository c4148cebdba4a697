#pragma once

#include "Services/Updates/AppcastFeedReader.h"
#include "Services/Updates/Updater.h"

#include "platform/TimerService.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace sorvi::platform {
class UserDefaults;
}

namespace sorvi {

enum class UpdateChannel { stable, beta };
QString updateChannelRawValue(UpdateChannel channel);

// The running system's version as major.minor.patch: the os-release version
// of the distribution, missing parts 0.
QString currentSystemVersionString();

// For a beta user: whether the stable feed offers a build newer than the
// running one and newer than every beta build.
bool prefersStableFeed(const std::optional<AppcastItemSummary>& stable, const std::optional<AppcastItemSummary>& beta,
    const QString& runningBuild);

struct UpdateManagerEnvironment
{
    platform::UserDefaults* defaults = nullptr; // the standard defaults when null
    // The TLS configuration of every request; the default when none.
    std::optional<QSslConfiguration> ssl;
    QString downloadFolder; // under the application's support folder when empty
    QString systemVersion; // currentSystemVersionString() when empty
    int feedTimeoutMs = 15000;
    // Runs the runner's artist-table check to its end; called on a worker.
    std::function<void(bool force)> artistTableCheck;
};

// Keeps the application current through the updater and chooses the feed it
// reads: stable users always the stable one; beta users the beta one unless
// the stable feed holds a newer build than every beta. Publishes a small
// state for the settings and About windows. GUI thread.
class UpdateManager : public QObject, private UpdaterDelegate
{
    Q_OBJECT
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY isCheckingChanged)
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(QDateTime lastCheckDate READ lastCheckDate NOTIFY lastCheckDateChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)

public:
    static constexpr auto RefreshIntervalMs = qint64(1800) * 1000;

    static UpdateManager& shared();
    explicit UpdateManager(UpdateManagerEnvironment environment = {}, QObject* parent = nullptr);
    ~UpdateManager() override;

    bool isChecking() const { return m_isChecking; }
    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    // Invalid when there was none.
    QDateTime lastCheckDate() const { return m_lastCheckDate; }
    // Empty when none.
    QString error() const { return m_error; }
    // What the last check came to, as the settings and About windows say
    // it: why it failed, that nothing newer was found, or when the last
    // check was.
    QString statusText() const;

    // Called at start-up and whenever the settings window appears: once the
    // updater runs, later calls only refresh the state. done runs at the end.
    void start(std::function<void()> done = {});
    // The check-now button.
    void checkForUpdates();

    bool isConfigured() const;
    bool isBetaSelected() const;
    bool isAutoCheckEnabled() const;
    // https only; none when the build names no usable base address.
    static std::optional<QUrl> feedURL(UpdateChannel channel);
    std::optional<QString> feedURLString() const;
    UpdateChannel effectiveFeedChannel() const { return m_effectiveFeedChannel; }
    bool isCheckingArtistTable() const { return m_isCheckingArtistTable; }

    void refreshEffectiveFeedChannel(std::function<void()> done = {});
    void refreshPublishedState();

    // Blocking: reads both feeds at once and answers the feed for a beta user.
    static UpdateChannel decideBetaFeed(const QUrl& stableFeed, const QUrl& betaFeed, const QString& runningBuild,
        const QString& systemVersion, int timeoutMs, const std::optional<QSslConfiguration>& ssl);

signals:
    void isCheckingChanged(bool checking);
    void canCheckForUpdatesChanged(bool can);
    void lastCheckDateChanged(const QDateTime& date);
    void errorChanged(const QString& error);
    void statusTextChanged();
    // A verified download is waiting for the user.
    void updateOffered(const sorvi::OfferedUpdate& update);

private:
    platform::UserDefaults& defaults() const;
    bool mayPerformUpdateCheck(UpdateCheckKind kind) override;
    std::optional<QString> feedURLStringForUpdater() override;
    void updaterFoundValidUpdate(const OfferedUpdate& update) override;
    void updaterFoundNoUpdate(const QString& reason) override;
    void updaterAborted(const QString& error) override;
    void updaterFinishedCycle(UpdateCheckKind kind, const std::optional<QString>& error) override;

    void startSteps(std::function<void()> done);
    void startArtistTableCheck(bool force);
    void rearmFeedRefreshTimer();
    void settingsChanged();
    void setChecking(bool on);
    void setCanCheck(bool on);
    void setError(const QString& error);
    void setLastCheckDate(const QDateTime& date);
    void setNoUpdateReason(const QString& reason);
    QString storedChannelText() const;

    UpdateManagerEnvironment m_environment;
    // Guarded: the standard defaults can be replaced and destroyed while the
    // shared manager lives on; a lost one falls back to the current standard.
    QPointer<platform::UserDefaults> m_defaults;
    bool m_isChecking = false;
    bool m_isCheckingArtistTable = false;
    bool m_canCheckForUpdates = true;
    QDateTime m_lastCheckDate;
    QString m_error;
    // Why the last check offered nothing ("up to date"); empty otherwise.
    QString m_noUpdateReason;
    bool m_didStartUpdater = false;
    QString m_lastObservedChannelRaw;
    bool m_lastObservedAutoCheck = true;
    UpdateChannel m_effectiveFeedChannel = UpdateChannel::stable;
    qint64 m_feedRefreshGeneration = 0;
    std::optional<qint64> m_pendingFeedRefresh; // its generation
    std::unique_ptr<platform::TimerHandle> m_feedRefreshTimer;
    Updater* m_updater = nullptr;
};

// The application's short version and build, with their fallbacks.
QString appShortVersion();
QString appBuildVersion();

} // namespace sorvi
