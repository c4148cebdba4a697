#include "Sharing/ShareChartIndex.h"

#include "Common/JsonFields.h"
#include "Common/StrictJson.h"
#include "Runner/RunnerServices.h"
#include "Sharing/CappedDownload.h"
#include "platform/Clock.h"
#include "platform/Resources.h"
#include "platform/UserDefaults.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

namespace sorvi {

#define SORVI_CHART_PLACEMENT_FIELDS(X) X(trackID) X(title) X(artist) X(album) X(artworkURL)
#define SORVI_CHART_ENTRY_FIELDS(X)                                                                                    \
    X(identityKey) X(isrc) X(title) X(artist) X(album) X(bestRank) X(lastChartedAt) X(currentRank) X(placements)

namespace chartfields {

using jsonfields::read;
using jsonfields::write;
inline void write(QJsonObject& object, const char* key, const QList<ShareChartIndex::Placement>& placements)
{
    QJsonArray array;
    for (const ShareChartIndex::Placement& placement : placements)
        array.append(placement.toJson());
    object.insert(QLatin1String(key), array);
}
inline void read(StrictJsonReader& r, const char* key, QList<ShareChartIndex::Placement>& out)
{
    const QString name = QLatin1String(key);
    const QJsonArray array = r.requiredArray(name);
    for (qsizetype i = 0; r.ok() && i < array.size(); ++i) {
        const QString path = r.pathFor(name) + QStringLiteral("[%1]").arg(i);
        if (!array[i].isObject()) {
            r.fail(DecodingError{path, QStringLiteral("expected an object")});
            return;
        }
        DecodingError error;
        if (auto placement = ShareChartIndex::Placement::fromJson(array[i].toObject(), path, &error))
            out.append(std::move(*placement));
        else
            r.fail(error);
    }
}

} // namespace chartfields

namespace {

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

std::optional<ShareChartIndex> ShareChartIndex::decode(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    StrictJsonReader r(document.object());
    ShareChartIndex index;
    index.version = r.requiredInt(QStringLiteral("version"));
    index.fetchedAt = r.requiredDouble(QStringLiteral("fetchedAt"));
    const QJsonArray entries = r.requiredArray(QStringLiteral("entries"));
    if (!r.ok())
        return std::nullopt;
    index.entries.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (!entries[i].isObject())
            return std::nullopt;
        auto entry = Entry::fromJson(entries[i].toObject(), QStringLiteral("entries[%1]").arg(i));
        if (!entry)
            return std::nullopt;
        index.entries.append(std::move(*entry));
    }
    return index;
}

QByteArray ShareChartIndex::encode() const
{
    QJsonArray entryArray;
    for (const Entry& entry : entries)
        entryArray.append(entry.toJson());
    const QJsonObject object{{QStringLiteral("version"), version}, {QStringLiteral("fetchedAt"), fetchedAt},
        {QStringLiteral("entries"), entryArray}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

SORVI_JSONFIELDS_TO_JSON(ShareChartIndex::Placement, SORVI_CHART_PLACEMENT_FIELDS, jsonfields)
SORVI_JSONFIELDS_FROM_JSON(ShareChartIndex::Placement, SORVI_CHART_PLACEMENT_FIELDS, jsonfields)
SORVI_JSONFIELDS_TO_JSON(ShareChartIndex::Entry, SORVI_CHART_ENTRY_FIELDS, chartfields)
SORVI_JSONFIELDS_FROM_JSON(ShareChartIndex::Entry, SORVI_CHART_ENTRY_FIELDS, chartfields)

QString chartMatchText(const QString& text)
{
    const QString folded = text.normalized(QString::NormalizationForm_KC).toLower();
    QString kept;
    kept.reserve(folded.size());
    // By code point: letters outside the basic plane are kept whole.
    const QList<uint> codePoints = folded.toUcs4();
    for (const uint codePoint : codePoints) {
        const char32_t c = codePoint;
        switch (QChar::category(c)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Number_DecimalDigit:
        case QChar::Number_Letter:
        case QChar::Number_Other:
            kept.append(QStringView(QChar::fromUcs4(c)));
            break;
        default:
            break;
        }
    }
    return kept;
}

std::optional<QString> chartIdentityKey(
    const std::optional<QString>& title, const std::optional<QString>& artist, const std::optional<QString>& album)
{
    if (!title || !artist || !album || title->isEmpty() || artist->isEmpty() || album->isEmpty())
        return std::nullopt;
    const QChar separator(0x1F);
    return chartMatchText(*title) + separator + chartMatchText(*artist) + separator + chartMatchText(*album);
}

QString shippedChartIndexPath()
{
    return platform::resourcePath(QStringLiteral("share_chart_index"), QStringLiteral("json"));
}

std::optional<ShareChartIndex> readShippedChartIndex(const QString& path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return ShareChartIndex::decode(file.readAll());
}

bool isAllowedServiceURL(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    return url.scheme() == QLatin1String("http") && isLoopbackHost(url.host());
}

ShareChartIndexStore::Environment ShareChartIndexStore::liveEnvironment()
{
    Environment environment;
    environment.shippedIndexPath = shippedChartIndexPath();
    environment.serviceBaseURL = [] {
        return platform::UserDefaults::standard()
            .stringValue(QString::fromLatin1(ServiceBaseURLSettingKey))
            .value_or(QString::fromLatin1(DefaultServiceBaseURL));
    };
    return environment;
}

ShareChartIndexStore::ShareChartIndexStore(Environment environment)
    : m_environment(std::move(environment))
{ }

ShareChartIndexStore& ShareChartIndexStore::shared()
{
    static ShareChartIndexStore store(liveEnvironment());
    return store;
}

QFuture<std::optional<ShareChartIndex>> ShareChartIndexStore::availableIndex()
{
    return QtConcurrent::run(&m_pool, [this] { return availableIndexNow(); });
}

QFuture<std::optional<ShareChartIndex>> ShareChartIndexStore::refresh()
{
    return QtConcurrent::run(&m_pool, [this] { return refreshNow(); });
}

std::optional<ShareChartIndex> ShareChartIndexStore::availableIndexNow()
{
    QMutexLocker lock(&m_mutex);
    if (!m_cached)
        m_cached = readShippedChartIndex(m_environment.shippedIndexPath);
    return m_cached;
}

std::optional<ShareChartIndex> ShareChartIndexStore::refreshNow()
{
    QString baseURL;
    {
        QMutexLocker lock(&m_mutex);
        const QDateTime now = platform::clock().now();
        if (m_cached && m_lastAttempt && m_lastAttempt->secsTo(now) < RefreshIntervalSeconds)
            return m_cached;
        auto shipped = readShippedChartIndex(m_environment.shippedIndexPath);
        if (!m_cached)
            m_cached = std::move(shipped);
        // Set before asking, so a failing service is asked once an hour.
        m_lastAttempt = now;
        baseURL = m_environment.serviceBaseURL ? m_environment.serviceBaseURL() : QString();
    }
    auto fetched = fetch(baseURL);
    QMutexLocker lock(&m_mutex);
    if (fetched)
        m_cached = std::move(fetched);
    return m_cached;
}

std::optional<ShareChartIndex> ShareChartIndexStore::fetch(const QString& baseURL) const
{
    QUrl url(baseURL, QUrl::StrictMode);
    if (!isAllowedServiceURL(url))
        return std::nullopt;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/v2/share/charts"));
    url.setQuery(QString());
    url.setFragment(QString());
    const auto answer = downloadCapped(url, m_environment.timeoutMs, MaxBodyBytes, m_environment.ssl);
    if (!answer || answer->status != 200)
        return std::nullopt;
    auto index = ShareChartIndex::decode(answer->body);
    if (!index || index->version != 1 || index->entries.size() > MaxEntries)
        return std::nullopt;
    return index;
}

} // namespace sorvi
