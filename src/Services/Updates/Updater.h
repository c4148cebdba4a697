#pragma once

#include "Services/Updates/AppcastFeedReader.h"

#include "platform/TimerService.h"

#include <QDateTime>
#include <QObject>
#include <QSslConfiguration>
#include <QString>

#include <memory>
#include <optional>

namespace sorvi::platform {
class UserDefaults;
}

namespace sorvi {

enum class UpdateCheckKind { userInitiated, scheduled };

// A release that was downloaded and whose signature holds, kept for the
// user to install; nothing here runs or installs it.
struct OfferedUpdate
{
    AppcastItemSummary item;
    QString filePath;
};

// What the updater asks of its owner, on the owner's thread.
class UpdaterDelegate
{
public:
    virtual ~UpdaterDelegate() = default;
    virtual bool mayPerformUpdateCheck(UpdateCheckKind kind) = 0;
    virtual std::optional<QString> feedURLStringForUpdater() = 0;
    virtual void updaterFoundValidUpdate(const OfferedUpdate& update) = 0;
    virtual void updaterFoundNoUpdate(const QString& reason) = 0;
    virtual void updaterAborted(const QString& error) = 0;
    virtual void updaterFinishedCycle(UpdateCheckKind kind, const std::optional<QString>& error) = 0;
};

struct UpdaterEnvironment
{
    QString currentBuild;
    QString systemVersion;
    // Where verified downloads are kept for the user.
    QString downloadFolder;
    // Keeps the date of the last check.
    platform::UserDefaults* defaults = nullptr;
    std::optional<QSslConfiguration> ssl;
    int feedTimeoutMs = 15000;
    int downloadTimeoutMs = 10 * 60 * 1000;
    qint64 maxFeedBytes = qint64(4) << 20;
    qint64 maxDownloadBytes = qint64(512) << 20;
    qint64 automaticCheckIntervalMs = qint64(24) * 3600 * 1000;
};

// The application's own updater: reads the feed it is pointed at over
// https, picks the newest applicable release above the running build,
// downloads it and offers it only when its Ed25519 signature verifies with
// the configured key. Lives on the GUI thread; the network work runs on a
// worker and its answer comes back only while the updater exists.
class Updater : public QObject
{
    Q_OBJECT

public:
    static constexpr auto LastCheckDateKey = "updaterLastCheckDate";
    static constexpr auto StoredFeedURLKey = "updaterFeedURL";
    static constexpr auto Name = "SorviUpdater";

    Updater(QByteArray publicKey, UpdaterEnvironment environment, UpdaterDelegate* delegate, QObject* parent = nullptr);
    ~Updater() override;

    // Drops a feed address a former version kept in the settings.
    void clearFeedURLFromUserDefaults();
    // False with a reason when the key or the download folder is unusable.
    bool start(QString* error);
    bool isStarted() const { return m_started; }
    bool canCheckForUpdates() const { return m_started && !m_checking; }
    void checkForUpdates();
    void setAutomaticallyChecksForUpdates(bool on);
    bool automaticallyChecksForUpdates() const { return m_automatic; }
    std::optional<QDateTime> lastUpdateCheckDate() const;
    // Plans the next automatic check anew: a full interval after the last
    // check, at once when that is past.
    void resetUpdateCycle();

    // How one check ended; made on the worker.
    struct Outcome;

signals:
    void updateOffered(const sorvi::OfferedUpdate& update);

private:
    void runCheck(UpdateCheckKind kind);
    void finishCheck(UpdateCheckKind kind, const Outcome& outcome);
    void armAutomaticChecks();
    void scheduleAutomaticCheck(qint64 delayMs);

    QByteArray m_publicKey;
    UpdaterEnvironment m_environment;
    UpdaterDelegate* m_delegate;
    bool m_started = false;
    bool m_checking = false;
    bool m_automatic = false;
    std::unique_ptr<platform::TimerHandle> m_scheduleTimer;
};

} // namespace sorvi
