#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QSslConfiguration>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <optional>

namespace sorvi {

struct DecodingError;

// The charting songs that rank a poster's examples and the run's artwork.
struct ShareChartIndex
{
    struct Placement
    {
        QString trackID;
        std::optional<QString> title;
        std::optional<QString> artist;
        std::optional<QString> album;
        std::optional<QString> artworkURL;
        static std::optional<Placement> fromJson(
            const QJsonObject& object, const QString& codingPath = {}, DecodingError* error = nullptr);
        QJsonObject toJson() const;
        friend bool operator==(const Placement&, const Placement&) = default;
    };

    struct Entry
    {
        QString identityKey;
        std::optional<QString> isrc;
        std::optional<QString> title;
        std::optional<QString> artist;
        std::optional<QString> album;
        qint64 bestRank = 0;
        double lastChartedAt = 0;
        std::optional<qint64> currentRank;
        QList<Placement> placements;
        static std::optional<Entry> fromJson(
            const QJsonObject& object, const QString& codingPath = {}, DecodingError* error = nullptr);
        QJsonObject toJson() const;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    qint64 version = 1;
    double fetchedAt = 0; // seconds since 1970
    QList<Entry> entries;

    // Strict: a missing required key or a value of another type anywhere
    // refuses the whole document.
    static std::optional<ShareChartIndex> decode(const QByteArray& json);
    QByteArray encode() const;
    friend bool operator==(const ShareChartIndex&, const ShareChartIndex&) = default;
};

// NFKC, lower case, only letters, marks and numbers (by code point).
QString chartMatchText(const QString& text);
// The three match texts joined by U+001F; none when any part is absent or
// empty.
std::optional<QString> chartIdentityKey(
    const std::optional<QString>& title, const std::optional<QString>& artist, const std::optional<QString>& album);

// The shipped copy among the resources; none when missing or undecodable.
std::optional<ShareChartIndex> readShippedChartIndex(const QString& path);
QString shippedChartIndexPath();

// Holds the chart index for the process: the shipped copy until the vendor
// service gives an acceptable one, asked at most once an hour. Calls are
// serialised by a mutex and run on a worker; the request itself runs
// outside the lock so a second caller is answered at once.
class ShareChartIndexStore
{
public:
    static constexpr qint64 MaxBodyBytes = 10'000'000;
    static constexpr qsizetype MaxEntries = 10'000;
    static constexpr qint64 RefreshIntervalSeconds = 3600;

    struct Environment
    {
        QString shippedIndexPath;
        // The vendor service's base URL; only https (or plain http on the
        // loopback interface) is asked.
        std::function<QString()> serviceBaseURL;
        int timeoutMs = 5000;
        std::optional<QSslConfiguration> ssl;
    };
    static Environment liveEnvironment();

    explicit ShareChartIndexStore(Environment environment);
    static ShareChartIndexStore& shared();

    QFuture<std::optional<ShareChartIndex>> availableIndex();
    QFuture<std::optional<ShareChartIndex>> refresh();

private:
    std::optional<ShareChartIndex> availableIndexNow();
    std::optional<ShareChartIndex> refreshNow();
    std::optional<ShareChartIndex> fetch(const QString& baseURL) const;

    Environment m_environment;
    QThreadPool m_pool;
    QMutex m_mutex;
    std::optional<ShareChartIndex> m_cached;
    std::optional<QDateTime> m_lastAttempt;
};

// A base URL the sharing subsystem may send requests to.
bool isAllowedServiceURL(const QUrl& url);

} // namespace sorvi
