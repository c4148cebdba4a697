#include "Services/Updates/UpdateManager.h"

#include "Common/AppSupport.h"
#include "Common/Localization.h"
#include "Services/Updates/ArtistTableCheck.h"
#include "Services/Updates/SystemLog.h"
#include "Services/Updates/UpdateSignature.h"
#include "Services/Updates/VersionComparator.h"
#include "Sharing/CappedDownload.h"
#include "platform/BuildInfo.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QSysInfo>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace sorvi {
namespace {

const QString ChannelKey = QStringLiteral("updateChannel");
const QString AutoCheckKey = QStringLiteral("autoCheckForUpdates");
constexpr qint64 MaxFeedBytes = qint64(4) << 20;

QString infoText(const char* key, const char* fallback)
{
    const QVariant value = platform::infoValue(QString::fromLatin1(key));
    return value.typeId() == QMetaType::QString ? value.toString() : QString::fromLatin1(fallback);
}

std::optional<QByteArray> configuredPublicKey()
{
    const QVariant value = platform::infoValue(QString::fromLatin1(platform::InfoKey::UpdatePublicKey));
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return decodeUpdatePublicKey(value.toString());
}

QString orNA(const std::optional<AppcastItemSummary>& item)
{
    return item ? item->versionString : QStringLiteral("n/a");
}

// The best applicable item of one feed, or none when it cannot be read.
std::optional<AppcastItemSummary> bestItemOfFeed(
    const QUrl& feed, const QString& systemVersion, int timeoutMs, const std::optional<QSslConfiguration>& ssl)
{
    const auto answer = downloadCapped(feed, timeoutMs, MaxFeedBytes, ssl);
    if (!answer) {
        writeUpdatesSystemLog(QStringLiteral("Failed to load appcast feed %1: %2")
                                  .arg(feed.toString(), QStringLiteral("the request failed or timed out")));
        return std::nullopt;
    }
    if (answer->status < 200 || answer->status > 299)
        return std::nullopt;
    return bestAppcastItem(readApplicableAppcastItems(answer->body, systemVersion));
}

} // namespace

QString updateChannelRawValue(UpdateChannel channel)
{
    return channel == UpdateChannel::beta ? QStringLiteral("beta") : QStringLiteral("stable");
}

QString currentSystemVersionString()
{
    // Qt reads VERSION_ID of os-release ("12", "24.04").
    static const QRegularExpression number(QStringLiteral("\\d+"));
    QStringList parts;
    auto it = number.globalMatch(QSysInfo::productVersion());
    while (it.hasNext() && parts.size() < 3)
        parts << QString::number(it.next().captured().toLongLong());
    while (parts.size() < 3)
        parts << QStringLiteral("0");
    return parts.join(QLatin1Char('.'));
}

bool prefersStableFeed(const std::optional<AppcastItemSummary>& stable, const std::optional<AppcastItemSummary>& beta,
    const QString& runningBuild)
{
    if (!stable || compareVersions(stable->versionString, runningBuild) != VersionOrder::descending)
        return false;
    return !beta || compareVersions(stable->versionString, beta->versionString) == VersionOrder::descending;
}

QString appShortVersion() { return infoText(platform::InfoKey::ShortVersion, "1.0.0"); }

QString appBuildVersion() { return infoText(platform::InfoKey::Version, "1"); }

UpdateChannel UpdateManager::decideBetaFeed(const QUrl& stableFeed, const QUrl& betaFeed, const QString& runningBuild,
    const QString& systemVersion, int timeoutMs, const std::optional<QSslConfiguration>& ssl)
{
    QFuture<std::optional<AppcastItemSummary>> stableCheck
        = QtConcurrent::run([=] { return bestItemOfFeed(stableFeed, systemVersion, timeoutMs, ssl); });
    const auto beta = bestItemOfFeed(betaFeed, systemVersion, timeoutMs, ssl);
    const auto stable = stableCheck.result();
    if (!prefersStableFeed(stable, beta, runningBuild))
        return UpdateChannel::beta;
    writeUpdatesSystemLog(QLatin1String(Updater::Name)
        + QStringLiteral(" selected stable feed for beta user. stableBuild=%1 betaBuild=%2 currentBuild=%3")
              .arg(orNA(stable), orNA(beta), runningBuild));
    return UpdateChannel::stable;
}

UpdateManager& UpdateManager::shared()
{
    static UpdateManager* instance = [] {
        UpdateManagerEnvironment environment;
        environment.artistTableCheck
            = [](bool force) { runArtistTableCheck(force, liveArtistTableCheckEnvironment()); };
        return new UpdateManager(std::move(environment));
    }();
    return *instance;
}

UpdateManager::UpdateManager(UpdateManagerEnvironment environment, QObject* parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_defaults(m_environment.defaults ? m_environment.defaults : &platform::UserDefaults::standard())
{
    if (m_environment.downloadFolder.isEmpty())
        m_environment.downloadFolder = appSupportDirectory() + QStringLiteral("/Updates");
    if (m_environment.systemVersion.isEmpty())
        m_environment.systemVersion = currentSystemVersionString();
    m_lastObservedChannelRaw = storedChannelText();
    m_lastObservedAutoCheck = isAutoCheckEnabled();
    m_effectiveFeedChannel = isBetaSelected() ? UpdateChannel::beta : UpdateChannel::stable;
    connect(&defaults(), &platform::UserDefaults::valueChanged, this, &UpdateManager::settingsChanged,
        Qt::QueuedConnection);
}

UpdateManager::~UpdateManager() = default;

platform::UserDefaults& UpdateManager::defaults() const
{
    return m_defaults ? *m_defaults : platform::UserDefaults::standard();
}

QString UpdateManager::storedChannelText() const
{
    return defaults().stringValue(ChannelKey).value_or(QStringLiteral("stable"));
}

bool UpdateManager::isBetaSelected() const
{
    const QVariant value = defaults().object(ChannelKey);
    return value.typeId() == QMetaType::QString && value.toString() == QLatin1String("beta");
}

bool UpdateManager::isAutoCheckEnabled() const { return defaults().storedBool(AutoCheckKey).value_or(true); }

std::optional<QUrl> UpdateManager::feedURL(UpdateChannel channel)
{
    const QVariant value = platform::infoValue(QString::fromLatin1(platform::InfoKey::UpdateCheckURL));
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString text = value.toString().trimmed();
    if (text.isEmpty())
        return std::nullopt;
    QUrl url(text, QUrl::StrictMode);
    // Feeds over https only: a feed read in the clear could be swapped.
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + updateChannelRawValue(channel) + QStringLiteral("/appcast.xml"));
    return url;
}

bool UpdateManager::isConfigured() const
{
    return feedURL(isBetaSelected() ? UpdateChannel::beta : UpdateChannel::stable).has_value()
        && configuredPublicKey().has_value();
}

std::optional<QString> UpdateManager::feedURLString() const
{
    const auto url = feedURL(isBetaSelected() ? m_effectiveFeedChannel : UpdateChannel::stable);
    if (!url)
        return std::nullopt;
    return url->toString(QUrl::FullyEncoded);
}

void UpdateManager::refreshEffectiveFeedChannel(std::function<void()> done)
{
    if (!isBetaSelected()) {
        ++m_feedRefreshGeneration;
        m_pendingFeedRefresh.reset();
        m_effectiveFeedChannel = UpdateChannel::stable;
        if (done)
            done();
        return;
    }
    const auto stable = feedURL(UpdateChannel::stable);
    const auto beta = feedURL(UpdateChannel::beta);
    if (!isConfigured() || !stable || !beta) {
        m_effectiveFeedChannel = UpdateChannel::beta;
        if (done)
            done();
        return;
    }
    const qint64 generation = ++m_feedRefreshGeneration;
    m_pendingFeedRefresh = generation;
    QPointer<UpdateManager> self(this);
    QThreadPool::globalInstance()->start(
        [self, generation, done, stableURL = *stable, betaURL = *beta, build = appBuildVersion(),
            system = m_environment.systemVersion, timeout = m_environment.feedTimeoutMs, ssl = m_environment.ssl] {
            const UpdateChannel channel = decideBetaFeed(stableURL, betaURL, build, system, timeout, ssl);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, generation, channel, done] {
                    if (!self)
                        return;
                    // A newer refresh supersedes this one.
                    if (self->m_pendingFeedRefresh == generation) {
                        self->m_effectiveFeedChannel = channel;
                        self->m_pendingFeedRefresh.reset();
                    }
                    if (done)
                        done();
                },
                Qt::QueuedConnection);
        });
}

void UpdateManager::start(std::function<void()> done)
{
    QPointer<UpdateManager> self(this);
    refreshEffectiveFeedChannel([self, done] {
        if (!self)
            return;
        self->startSteps(done);
    });
}

void UpdateManager::startSteps(std::function<void()> done)
{
    const auto finish = [&done] {
        if (done)
            done();
    };
    rearmFeedRefreshTimer();
    if (m_didStartUpdater) {
        refreshPublishedState();
        return finish();
    }
    if (!isConfigured()) {
        setCanCheck(false);
        return finish();
    }
    if (!m_updater) {
        UpdaterEnvironment environment;
        environment.currentBuild = appBuildVersion();
        environment.systemVersion = m_environment.systemVersion;
        environment.downloadFolder = m_environment.downloadFolder;
        environment.defaults = &defaults();
        environment.ssl = m_environment.ssl;
        environment.feedTimeoutMs = m_environment.feedTimeoutMs;
        m_updater = new Updater(*configuredPublicKey(), environment, this, this);
        connect(m_updater, &Updater::updateOffered, this, &UpdateManager::updateOffered);
    }
    m_updater->clearFeedURLFromUserDefaults();
    m_updater->setAutomaticallyChecksForUpdates(isAutoCheckEnabled());
    QString failure;
    if (m_updater->start(&failure)) {
        m_didStartUpdater = true;
        setError({});
        rearmFeedRefreshTimer();
        refreshPublishedState();
    } else {
        setCanCheck(false);
        setError(failure);
        writeUpdatesSystemLog(QLatin1String(Updater::Name) + QStringLiteral(" updater failed to start: ") + failure);
    }
    finish();
}

void UpdateManager::checkForUpdates()
{
    if (m_isChecking)
        return;
    setChecking(true);
    setNoUpdateReason({});
    if (!m_isCheckingArtistTable)
        startArtistTableCheck(true);
    setError({});
    QPointer<UpdateManager> self(this);
    start([self] {
        if (!self)
            return;
        if (self->m_didStartUpdater && self->isConfigured() && self->m_updater->canCheckForUpdates()) {
            // Stays checking until the updater reports back.
            self->m_updater->checkForUpdates();
            return;
        }
        self->setChecking(false);
        self->refreshPublishedState();
    });
}

void UpdateManager::startArtistTableCheck(bool force)
{
    if (!m_environment.artistTableCheck)
        return;
    m_isCheckingArtistTable = true;
    QPointer<UpdateManager> self(this);
    QThreadPool::globalInstance()->start([self, force, check = m_environment.artistTableCheck] {
        check(force);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                if (self)
                    self->m_isCheckingArtistTable = false;
            },
            Qt::QueuedConnection);
    });
}

void UpdateManager::rearmFeedRefreshTimer()
{
    m_feedRefreshTimer.reset();
    if (!m_didStartUpdater || !isAutoCheckEnabled() || !isBetaSelected() || !isConfigured())
        return;
    QPointer<UpdateManager> self(this);
    m_feedRefreshTimer = platform::timerService().start(RefreshIntervalMs, 0, true, [self] {
        if (self)
            self->refreshEffectiveFeedChannel();
    });
}

void UpdateManager::settingsChanged()
{
    const QString channel = storedChannelText();
    const bool autoCheck = isAutoCheckEnabled();
    if (channel == m_lastObservedChannelRaw && autoCheck == m_lastObservedAutoCheck)
        return;
    const bool channelChanged = channel != m_lastObservedChannelRaw;
    m_lastObservedChannelRaw = channel;
    m_lastObservedAutoCheck = autoCheck;
    QPointer<UpdateManager> self(this);
    const auto apply = [self, channelChanged, autoCheck] {
        if (!self)
            return;
        self->rearmFeedRefreshTimer();
        if (self->m_didStartUpdater) {
            self->m_updater->setAutomaticallyChecksForUpdates(autoCheck);
            if (channelChanged)
                self->m_updater->resetUpdateCycle();
        }
        self->refreshPublishedState();
    };
    if (channelChanged)
        refreshEffectiveFeedChannel(apply);
    else
        apply();
}

void UpdateManager::refreshPublishedState()
{
    if (m_didStartUpdater) {
        setCanCheck(m_updater->canCheckForUpdates());
        const auto date = m_updater->lastUpdateCheckDate();
        setLastCheckDate(date.value_or(QDateTime()));
    } else {
        setCanCheck(isConfigured());
        setLastCheckDate({});
    }
}

bool UpdateManager::mayPerformUpdateCheck(UpdateCheckKind kind)
{
    if (kind == UpdateCheckKind::scheduled && !m_isCheckingArtistTable)
        startArtistTableCheck(false);
    return true;
}

std::optional<QString> UpdateManager::feedURLStringForUpdater() { return feedURLString(); }

void UpdateManager::updaterFoundValidUpdate(const OfferedUpdate&)
{
    setChecking(false);
    setError({});
    setNoUpdateReason({});
    refreshPublishedState();
}

void UpdateManager::updaterFoundNoUpdate(const QString& reason)
{
    setChecking(false);
    setNoUpdateReason(reason);
    refreshPublishedState();
}

void UpdateManager::updaterAborted(const QString& error)
{
    setChecking(false);
    setError(error);
    setNoUpdateReason({});
    refreshPublishedState();
}

void UpdateManager::updaterFinishedCycle(UpdateCheckKind, const std::optional<QString>& error)
{
    setChecking(false);
    if (error)
        setError(*error);
    refreshPublishedState();
}

void UpdateManager::setChecking(bool on)
{
    if (m_isChecking != on) {
        m_isChecking = on;
        emit isCheckingChanged(on);
    }
}

void UpdateManager::setCanCheck(bool on)
{
    if (m_canCheckForUpdates != on) {
        m_canCheckForUpdates = on;
        emit canCheckForUpdatesChanged(on);
    }
}

void UpdateManager::setError(const QString& error)
{
    if (m_error != error) {
        m_error = error;
        emit errorChanged(error);
        emit statusTextChanged();
    }
}

void UpdateManager::setLastCheckDate(const QDateTime& date)
{
    if (m_lastCheckDate != date) {
        m_lastCheckDate = date;
        emit lastCheckDateChanged(date);
        emit statusTextChanged();
    }
}

void UpdateManager::setNoUpdateReason(const QString& reason)
{
    if (m_noUpdateReason != reason) {
        m_noUpdateReason = reason;
        emit statusTextChanged();
    }
}

QString UpdateManager::statusText() const
{
    if (!m_error.isEmpty())
        return m_error;
    if (!m_noUpdateReason.isEmpty())
        return m_noUpdateReason;
    if (m_lastCheckDate.isValid())
        return localizedString(QStringLiteral("update_last_check"))
            .arg(QLocale().toString(m_lastCheckDate.toLocalTime(), QLocale::ShortFormat));
    return localizedString(QStringLiteral("update_never_checked"));
}

} // namespace sorvi
