#pragma once

#include "Common/StrictJson.h"
#include "Runner/RunnerServices.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QSslConfiguration>
#include <QString>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace sorvi {

namespace platform {
class TimerHandle;
}

// The one uploader of opt-in experience reports. Reports are accepted only
// for a registered run, kept (sanitised) in a small private queue file and
// posted one at a time while a run is registered. Consent is read afresh at
// every step; withdrawing it deletes the queue. Every entry point returns at
// once and may be called from any thread; the work runs on the uploader's
// own serial thread. The run engine calls it through its report seam.
class ExperienceUploader final : public RunExperienceReports
{
public:
    struct Entry
    {
        QByteArray body; // the sanitised report
        QDateTime created;
        qint64 attempts = 0; // raised before each send
        QDateTime nextAttempt;

        QJsonObject toJson() const;
        static std::optional<Entry> fromJson(
            const QJsonObject& object, const QString& codingPath = {}, DecodingError* error = nullptr);
    };

    struct Environment
    {
        QString directory; // of queue.json
        std::function<bool()> consent;
        std::function<QDateTime()> now;
        std::function<QUrl()> endpoint; // read at every send
        std::optional<QSslConfiguration> sslConfiguration;
        QString appVersion;
        QString appBuild;
        int idleTimeoutMs = 15000; // no data for this long ends a send
        int exchangeLimitMs = 20000; // the longest a send may take
    };

    static constexpr int QueueLimit = 50;
    static constexpr qint64 QueueFileLimit = 6000000;
    static constexpr qint64 MaximumAgeSeconds = 2592000;
    static constexpr qint64 AttemptLimit = 3;
    static constexpr qint64 LongestTimerSeconds = 3600;
    static constexpr double FinishingWindowSeconds = 20;
    static constexpr auto EndpointPath = "/v1/experience/reports";

    static Environment liveEnvironment();
    // Created on first use and never torn down.
    static ExperienceUploader& shared();

    explicit ExperienceUploader(Environment environment);
    ~ExperienceUploader() override;
    ExperienceUploader(const ExperienceUploader&) = delete;
    ExperienceUploader& operator=(const ExperienceUploader&) = delete;

    // A run token when enabled and consent holds; either way queued reports
    // of other registered runs get a chance to go out.
    std::optional<QUuid> beginRun(bool enabled) override;
    void endRun(const std::optional<QUuid>& token) override;
    // Ends the run after the delay (clamped to 0 ... 20 s); its reports are
    // refused from now on.
    void finishRun(const std::optional<QUuid>& token, double delaySeconds) override;
    void submit(const QString& report, const std::optional<QUuid>& token) override;
    bool consentHolds() override { return m_environment.consent(); }
    // After the consent pair was written: forgets everything when consent
    // no longer holds.
    void consentDidChange();

    QString queueFilePath() const;
    // Waits until the work handed to the uploader so far has run.
    void drain();

private:
    void post(std::function<void()> work);
    std::unique_ptr<platform::TimerHandle> armTimer(double seconds, std::function<void()> work);
    // Queue thread only.
    void load();
    void purge();
    void prune();
    void persist();
    void process(const QByteArray& report, const QUuid& generation);
    void uploadNext();
    void finished(QNetworkReply* reply, const QUuid& generation, const QUuid& taskID, const QByteArray& body);
    void cancelSend(const std::optional<QUuid>& taskID);

    const Environment m_environment;

    // The gate: short sections, never held while waiting on the queue.
    QMutex m_gate;
    QUuid m_generation;
    std::optional<QUuid> m_queueGeneration;
    QSet<QUuid> m_activeRuns;
    QSet<QUuid> m_finishingRuns;
    int m_reserved = 0;
    std::optional<QUuid> m_taskID;

    // The queue thread's own.
    QList<Entry> m_entries;
    std::unique_ptr<platform::TimerHandle> m_retry;
    std::unique_ptr<platform::TimerHandle> m_expiry;
    QHash<QUuid, std::shared_ptr<platform::TimerHandle>> m_finishing;
    QNetworkAccessManager* m_network = nullptr;
    QHash<QUuid, QNetworkReply*> m_sending;

    QThread m_thread;
    QObject* m_context = nullptr; // lives on m_thread
};

// Seconds to wait from a Retry-After value (1 ... 86,400), or none.
std::optional<double> retryAfterSeconds(const QByteArray& value, const QDateTime& now);

} // namespace sorvi
