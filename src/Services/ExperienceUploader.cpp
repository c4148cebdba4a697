#include "Services/ExperienceUploader.h"

#include "Common/AppSupport.h"
#include "Common/ExperienceConsent.h"
#include "Common/FileIO.h"
#include "Common/JsonFields.h"
#include "Runner/RunnerServices.h"
#include "Services/ExperienceReportSanitizer.h"
#include "Sharing/ShareChartIndex.h"
#include "platform/BuildInfo.h"
#include "platform/Clock.h"
#include "platform/TimerService.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace sorvi {

// Dates are seconds since 2001-01-01 00:00:00 UTC in the queue file.
#define SORVI_EXPERIENCE_ENTRY_FIELDS(X) X(body) X(created) X(attempts) X(nextAttempt)

namespace experiencefields {

using jsonfields::read;
using jsonfields::write;

const QDateTime& referenceDate()
{
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

inline void write(QJsonObject& object, const char* key, const QByteArray& value)
{
    object.insert(QLatin1String(key), QString::fromLatin1(value.toBase64()));
}
inline void write(QJsonObject& object, const char* key, const QDateTime& value)
{
    object.insert(QLatin1String(key), double(referenceDate().msecsTo(value)) / 1000.0);
}
inline void read(StrictJsonReader& r, const char* key, QByteArray& out)
{
    const QString text = r.requiredString(QLatin1String(key));
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (r.ok() && !decoded)
        r.fail(DecodingError{r.pathFor(QLatin1String(key)), QStringLiteral("expected base64")});
    out = decoded ? *decoded : QByteArray();
}
inline void read(StrictJsonReader& r, const char* key, QDateTime& out)
{
    const double seconds = r.requiredDouble(QLatin1String(key));
    if (r.ok() && !std::isfinite(seconds))
        r.fail(DecodingError{r.pathFor(QLatin1String(key)), QStringLiteral("expected a finite number")});
    out = referenceDate().addMSecs(std::isfinite(seconds) ? qint64(std::llround(seconds * 1000)) : 0);
}

} // namespace experiencefields

SORVI_JSONFIELDS_TO_JSON(ExperienceUploader::Entry, SORVI_EXPERIENCE_ENTRY_FIELDS, experiencefields)
SORVI_JSONFIELDS_FROM_JSON(ExperienceUploader::Entry, SORVI_EXPERIENCE_ENTRY_FIELDS, experiencefields)

namespace {

constexpr auto QueueFileName = "queue.json";
constexpr double LongestRetryAfter = 86400;

QString bundleText(const char* key)
{
    const QVariant value = platform::infoValue(QString::fromLatin1(key));
    return value.typeId() == QMetaType::QString ? value.toString() : QStringLiteral("unknown");
}

} // namespace

std::optional<double> retryAfterSeconds(const QByteArray& value, const QDateTime& now)
{
    const QString text = QString::fromLatin1(value).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool number = false;
    const double seconds = text.toDouble(&number);
    if (number)
        return std::isfinite(seconds) && seconds >= 1 ? std::optional(std::min(seconds, LongestRetryAfter))
                                                      : std::nullopt;
    // An HTTP date: "Wed, 21 Oct 2026 07:28:00 GMT".
    if (!text.endsWith(QLatin1String(" GMT")))
        return std::nullopt;
    QDateTime date = QLocale::c().toDateTime(text.chopped(4), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
    if (!date.isValid())
        return std::nullopt;
    date.setTimeZone(QTimeZone::utc());
    if (date <= now)
        return std::nullopt;
    return std::clamp(double(now.msecsTo(date)) / 1000.0, 1.0, LongestRetryAfter);
}

ExperienceUploader::Environment ExperienceUploader::liveEnvironment()
{
    Environment environment;
    environment.directory = appSupportDirectory() + QStringLiteral("/ExperienceReports");
    // The suite is made here, on the creating thread, not first on the queue.
    ExperienceConsent::defaults();
    environment.consent = [] { return experienceConsentGranted(); };
    environment.now = [] { return platform::clock().now(); };
    environment.endpoint = [] {
        QString base = platform::UserDefaults::standard()
                           .stringValue(QString::fromLatin1(ServiceBaseURLSettingKey))
                           .value_or(QString::fromLatin1(DefaultServiceBaseURL));
        while (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        return QUrl(base + QLatin1String(EndpointPath));
    };
    environment.appVersion = bundleText(platform::InfoKey::ShortVersion);
    environment.appBuild = bundleText(platform::InfoKey::Version);
    return environment;
}

ExperienceUploader& ExperienceUploader::shared()
{
    // Lives as long as the process: its thread may be sending at exit.
    static ExperienceUploader* uploader = new ExperienceUploader(liveEnvironment());
    return *uploader;
}

ExperienceUploader::ExperienceUploader(Environment environment)
    : m_environment(std::move(environment))
    , m_generation(QUuid::createUuid())
    , m_queueGeneration(m_generation)
{
    m_thread.setObjectName(QStringLiteral("ink.talvo.sorvi.experience"));
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.start(QThread::LowPriority);
    post([this] {
        if (m_environment.consent())
            load();
        else
            purge();
    });
}

ExperienceUploader::~ExperienceUploader()
{
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            for (QNetworkReply* reply : std::as_const(m_sending)) {
                reply->disconnect();
                reply->abort();
                delete reply;
            }
            m_sending.clear();
            m_retry.reset();
            m_expiry.reset();
            m_finishing.clear();
            delete m_network;
            m_network = nullptr;
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QString ExperienceUploader::queueFilePath() const
{
    return m_environment.directory + QLatin1Char('/') + QLatin1String(QueueFileName);
}

void ExperienceUploader::drain()
{
    QMetaObject::invokeMethod(
        m_context, [] {}, Qt::BlockingQueuedConnection);
}

void ExperienceUploader::post(std::function<void()> work)
{
    QMetaObject::invokeMethod(m_context, std::move(work), Qt::QueuedConnection);
}

std::unique_ptr<platform::TimerHandle> ExperienceUploader::armTimer(double seconds, std::function<void()> work)
{
    // The timer only posts: its work runs as a queue item of its own, never
    // inside the timer's callback, and never once the uploader is gone.
    QPointer<QObject> context = m_context;
    return platform::timerService().start(qint64(std::llround(seconds * 1000)), 0, false, [context, work] {
        if (context)
            QMetaObject::invokeMethod(context, work, Qt::QueuedConnection);
    });
}

std::optional<QUuid> ExperienceUploader::beginRun(bool enabled)
{
    std::optional<QUuid> token;
    {
        QMutexLocker lock(&m_gate);
        if (enabled && m_environment.consent()) {
            token = QUuid::createUuid();
            m_activeRuns.insert(*token);
        }
    }
    post([this] {
        prune();
        persist();
        uploadNext();
    });
    return token;
}

void ExperienceUploader::endRun(const std::optional<QUuid>& token)
{
    std::optional<QUuid> cancelled;
    {
        QMutexLocker lock(&m_gate);
        if (token) {
            m_activeRuns.remove(*token);
            m_finishingRuns.remove(*token);
        }
        if (m_activeRuns.isEmpty())
            cancelled = std::exchange(m_taskID, std::nullopt);
    }
    post([this, cancelled] {
        cancelSend(cancelled);
        QMutexLocker lock(&m_gate);
        if (m_activeRuns.isEmpty())
            m_retry.reset();
    });
}

void ExperienceUploader::finishRun(const std::optional<QUuid>& token, double delaySeconds)
{
    {
        QMutexLocker lock(&m_gate);
        if (!token || !m_activeRuns.contains(*token) || m_finishingRuns.contains(*token))
            return;
        m_finishingRuns.insert(*token);
    }
    const double delay = std::isnan(delaySeconds) ? 0 : std::clamp(delaySeconds, 0.0, FinishingWindowSeconds);
    post([this, token = *token, delay] {
        uploadNext();
        m_finishing.insert(token, armTimer(delay, [this, token] {
            m_finishing.remove(token);
            endRun(token);
        }));
    });
}

void ExperienceUploader::submit(const QString& report, const std::optional<QUuid>& token)
{
    QByteArray bytes = report.toUtf8();
    if (bytes.size() > ExperienceReportMaximumBytes)
        return;
    QUuid generation;
    {
        QMutexLocker lock(&m_gate);
        if (!token || !m_activeRuns.contains(*token) || m_finishingRuns.contains(*token) || !m_environment.consent()
            || m_reserved >= QueueLimit)
            return;
        generation = m_generation;
        ++m_reserved;
    }
    post([this, bytes = std::move(bytes), generation] { process(bytes, generation); });
}

void ExperienceUploader::consentDidChange()
{
    if (m_environment.consent())
        return;
    std::optional<QUuid> cancelled;
    {
        QMutexLocker lock(&m_gate);
        m_generation = QUuid::createUuid();
        m_activeRuns.clear();
        m_finishingRuns.clear();
        cancelled = std::exchange(m_taskID, std::nullopt);
    }
    post([this, cancelled] {
        cancelSend(cancelled);
        m_retry.reset();
        purge();
    });
}

void ExperienceUploader::load()
{
    // On the queue's own thread, before any write of it.
    removeInterruptedWrites(queueFilePath(), QStringLiteral("[Experience] "));
    const QFileInfo info(queueFilePath());
    if (!info.exists() || info.size() > QueueFileLimit) {
        purge();
        return;
    }
    const auto data = readWholeFile(queueFilePath(), nullptr, QueueFileLimit);
    QJsonParseError error{};
    const QJsonDocument document = data ? QJsonDocument::fromJson(*data, &error) : QJsonDocument();
    if (!data || error.error != QJsonParseError::NoError || !document.isArray()
        || document.array().size() > QueueLimit) {
        purge();
        return;
    }
    QList<Entry> decoded;
    for (const QJsonValue& value : document.array()) {
        auto entry = value.isObject() ? Entry::fromJson(value.toObject()) : std::nullopt;
        if (!entry) {
            purge();
            return;
        }
        decoded.append(std::move(*entry));
    }
    // A report a later build no longer accepts is dropped alone.
    m_entries.clear();
    for (Entry& entry : decoded) {
        if (auto body = revalidateStoredReport(entry.body)) {
            entry.body = std::move(*body);
            m_entries.append(std::move(entry));
        }
    }
    prune();
    persist();
}

void ExperienceUploader::purge()
{
    {
        QMutexLocker lock(&m_gate);
        m_queueGeneration = m_generation;
    }
    m_entries.clear();
    m_expiry.reset();
    QFile::remove(queueFilePath());
}

void ExperienceUploader::prune()
{
    const QDateTime now = m_environment.now();
    m_entries.removeIf([&now](const Entry& entry) {
        return entry.created > now || entry.created.secsTo(now) >= MaximumAgeSeconds || entry.attempts >= AttemptLimit;
    });
}

void ExperienceUploader::persist()
{
    m_expiry.reset();
    if (!m_environment.consent())
        m_entries.clear();
    if (m_entries.isEmpty()) {
        QFile::remove(queueFilePath());
        return;
    }
    const QDateTime oldest = std::min_element(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
        return a.created < b.created;
    })->created;
    const double untilExpiry = double(m_environment.now().msecsTo(oldest.addSecs(MaximumAgeSeconds))) / 1000.0;
    m_expiry = armTimer(std::max(1.0, untilExpiry), [this] {
        prune();
        persist();
    });

    // Private even when the folder was made earlier with looser rights.
    if (!QDir().mkpath(m_environment.directory))
        return;
    QFile::setPermissions(m_environment.directory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QJsonArray array;
    for (const Entry& entry : std::as_const(m_entries))
        array.append(entry.toJson());
    if (!writeFileAtomically(queueFilePath(), QJsonDocument(array).toJson(QJsonDocument::Compact)))
        return;
    QFile::setPermissions(queueFilePath(), QFile::ReadOwner | QFile::WriteOwner);
}

void ExperienceUploader::process(const QByteArray& report, const QUuid& generation)
{
    const auto release = qScopeGuard([this] {
        QMutexLocker lock(&m_gate);
        --m_reserved;
    });
    {
        QMutexLocker lock(&m_gate);
        if (generation != m_generation || !m_environment.consent())
            return;
    }
    const auto body = sanitizeExperienceReport(report, m_environment.appVersion, m_environment.appBuild);
    if (!body)
        return;
    {
        // Held through the write, so a withdrawal cannot come in between.
        QMutexLocker lock(&m_gate);
        if (generation != m_generation || !m_environment.consent())
            return;
        prune();
        const auto id = experienceReportID(*body);
        for (const Entry& entry : std::as_const(m_entries)) {
            if (experienceReportID(entry.body) == id)
                return;
        }
        if (m_entries.size() >= QueueLimit)
            m_entries.removeAt(m_taskID && m_entries.size() > 1 ? 1 : 0);
        const QDateTime now = m_environment.now();
        m_entries.append(Entry{*body, now, 0, now});
        persist();
    }
    uploadNext();
}

void ExperienceUploader::uploadNext()
{
    prune();
    if (m_entries.isEmpty()) {
        persist();
        return;
    }
    QMutexLocker lock(&m_gate);
    const QUrl endpoint = m_environment.endpoint();
    if (m_queueGeneration != m_generation || m_activeRuns.isEmpty() || !m_environment.consent() || m_taskID
        || !isAllowedServiceURL(endpoint))
        return;
    const auto earliest = std::min_element(m_entries.begin(), m_entries.end(),
        [](const Entry& a, const Entry& b) { return a.nextAttempt < b.nextAttempt; });
    std::rotate(m_entries.begin(), earliest, earliest + 1);
    const QDateTime now = m_environment.now();
    if (m_entries.front().nextAttempt > now) {
        const double due = double(now.msecsTo(m_entries.front().nextAttempt)) / 1000.0;
        lock.unlock();
        m_retry = armTimer(std::min(due, double(LongestTimerSeconds)), [this] { uploadNext(); });
        return;
    }
    ++m_entries.front().attempts;
    persist();
    const QByteArray body = m_entries.front().body;

    if (!m_network) {
        m_network = new QNetworkAccessManager;
        m_network->setCookieJar(nullptr);
    }
    QNetworkRequest request(endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Neutral headers: Qt would otherwise send the user's locale, and its
    // default agent might one day name itself; this one names nothing.
    request.setRawHeader("Accept-Language", "*");
    request.setRawHeader("User-Agent", "Mozilla/5.0");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(m_environment.idleTimeoutMs);
    if (m_environment.sslConfiguration)
        request.setSslConfiguration(*m_environment.sslConfiguration);

    if (!m_environment.consent() || m_queueGeneration != m_generation || m_activeRuns.isEmpty())
        return;
    const QUuid taskID = QUuid::createUuid();
    const QUuid generation = m_generation;
    m_taskID = taskID;
    QNetworkReply* reply = m_network->post(request, body);
    m_sending.insert(taskID, reply);
    QTimer::singleShot(m_environment.exchangeLimitMs, reply, [reply] { reply->abort(); });
    QObject::connect(reply, &QNetworkReply::finished, m_context,
        [this, reply, generation, taskID, body] { finished(reply, generation, taskID, body); });
}

void ExperienceUploader::cancelSend(const std::optional<QUuid>& taskID)
{
    if (QNetworkReply* reply = taskID ? m_sending.value(*taskID) : nullptr)
        reply->abort();
}

void ExperienceUploader::finished(
    QNetworkReply* reply, const QUuid& generation, const QUuid& taskID, const QByteArray& body)
{
    m_sending.remove(taskID);
    reply->deleteLater();
    {
        QMutexLocker lock(&m_gate);
        const bool current = generation == m_generation && m_taskID == taskID;
        if (m_taskID == taskID)
            m_taskID.reset();
        if (!current)
            return;
    }
    const auto entry = std::find_if(
        m_entries.begin(), m_entries.end(), [&body](const Entry& candidate) { return candidate.body == body; });
    if (entry == m_entries.end()) {
        uploadNext();
        return;
    }
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusValue.isValid() ? statusValue.toInt() : 0;
    // Qt reports HTTP statuses as errors too; below 200 are the transport's.
    const bool transportError = status == 0 || (reply->error() > 0 && reply->error() < 200);
    const bool settled
        = (status >= 200 && status < 300) || (status >= 400 && status < 500 && status != 408 && status != 429);
    if (!transportError && settled) {
        m_entries.erase(entry);
    } else {
        const QDateTime now = m_environment.now();
        double wait = entry->attempts == 1 ? 60 : 300;
        if (statusValue.isValid()) {
            if (auto retryAfter = retryAfterSeconds(reply->rawHeader("Retry-After"), now))
                wait = std::max(wait, *retryAfter);
        }
        entry->nextAttempt = now.addMSecs(qint64(std::llround(wait * 1000)));
    }
    prune();
    persist();
    uploadNext();
}

} // namespace sorvi
