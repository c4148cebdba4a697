#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>
#include <variant>

namespace sorvi {

// Why a resolver record could not be read, in the terms of a keyed decoder:
// the kind of failure, the path of keys to the offending container (an index
// for array elements), the missing key for keyNotFound and a detail text.
struct ToolResolveDecodingError
{
    enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };
    using CodingKey = std::variant<QString, qsizetype>;

    Kind kind = Kind::dataCorrupted;
    QList<CodingKey> codingPath;
    std::optional<QString> missingKey;
    QString debugDescription;

    static QString kindName(Kind kind);
    // "$.results.[0].status", "$" without keys.
    QString pathText() const;
    // The failing member as a reader writes it: "results[0].status"; empty
    // for the answer as a whole.
    QString memberText() const;
    // The user-facing description, naming the member.
    QString localizedDescription() const;
};

// One track handed to the resolver; every value is text.
struct ToolResolveTrackInput
{
    QString persistentID;
    QString title;
    QString artist;
    QString album;
    QString albumArtist;
    QString composer;
    QString trackNumber;
    QString discNumber;
    QString duration; // see toolResolveDurationText
    QString genre;
    QString storeURL;
    QString compilation; // "true" or "false"
    QString sortAlbum;
    QString sortAlbumArtist;
    QString dateAdded; // always empty: the date is not sent
    std::optional<QString> cloudStatus;
    std::optional<QString> trackClass;
    std::optional<QString> trackCount;
    std::optional<QString> discCount;
    std::optional<QString> work;
    std::optional<QString> movement;
    std::optional<QString> movementNumber;
    std::optional<QString> movementCount;

    QJsonObject toJson() const;
    static std::optional<ToolResolveTrackInput> fromJson(
        const QJsonObject& object, ToolResolveDecodingError* error = nullptr);
    friend bool operator==(const ToolResolveTrackInput&, const ToolResolveTrackInput&) = default;
};

// Seconds as the shortest decimal text that reads back as the same double,
// whole numbers with one fractional zero ("245.0"). A NaN or infinite
// duration is sent as "0.0", the value of an unknown duration.
QString toolResolveDurationText(double seconds);
QString toolResolveFlagText(bool value);

// The input file's content: one compact JSON array, in request order.
QByteArray encodeToolResolveInput(const QList<ToolResolveTrackInput>& tracks);

// The resolver's answer for one track.
struct ToolResolveResult
{
    QString persistentID;
    QString status;
    std::optional<QString> skipReason;
    std::optional<QString> targetCode;
    QMap<QString, QString> correction;
    std::optional<bool> reviewRequired;
    std::optional<QString> reviewReason;
    std::optional<QString> reviewCategory;
    QStringList messages;
    bool rateLimited = false;
    std::optional<QString> error;

    // The proposal for one of the correction keys the application reads
    // ("title", "artist", "album", "album_artist", "composer", "work",
    // "movement", "movement_number", "movement_count"); other keys propose
    // nothing.
    std::optional<QString> proposal(const QString& key) const;

    QJsonObject toJson() const;
    static std::optional<ToolResolveResult> fromJson(
        const QJsonObject& object, ToolResolveDecodingError* error = nullptr);
    friend bool operator==(const ToolResolveResult&, const ToolResolveResult&) = default;
};

// Results whose status is exactly the given one.
qsizetype resultCount(const QList<ToolResolveResult>& results, const QString& status);

struct ToolResolveSummary
{
    qint64 total = 0;
    qint64 found = 0;
    qint64 review = 0;
    qint64 noChange = 0;
    qint64 notFound = 0;
    qint64 error = 0;
    qint64 rateLimited = 0;

    // Derived from results: a status outside the four known ones counts as
    // an error.
    static ToolResolveSummary counting(const QList<ToolResolveResult>& results);

    QJsonObject toJson() const;
    static std::optional<ToolResolveSummary> fromJson(
        const QJsonObject& object, ToolResolveDecodingError* error = nullptr);
    friend bool operator==(const ToolResolveSummary&, const ToolResolveSummary&) = default;
};

struct ToolResolveResponse
{
    ToolResolveSummary summary;
    QList<ToolResolveResult> results;
    // Not part of the JSON: set from the resolver's diagnostic lines.
    bool searchBlocked = false;

    // A response only when the results cover exactly the requested tracks,
    // each once (the requested list naming no track twice); its summary is
    // counted from the results.
    static std::optional<ToolResolveResponse> recovered(
        const QList<ToolResolveResult>& results, const QStringList& requestedIDs, bool searchBlocked);

    QJsonObject toJson() const;
    static std::optional<ToolResolveResponse> fromJson(
        const QJsonObject& object, ToolResolveDecodingError* error = nullptr);
    // Reads one JSON text; invalid JSON is a dataCorrupted error.
    static std::optional<ToolResolveResponse> decode(const QByteArray& json, ToolResolveDecodingError* error);
    friend bool operator==(const ToolResolveResponse&, const ToolResolveResponse&) = default;
};

// Thrown by a lookup whose resolver ran out of time.
class ToolResolverTimeout : public std::exception
{
public:
    ToolResolverTimeout(double seconds, QList<ToolResolveResult> completed, bool searchBlocked);

    double seconds() const { return m_seconds; }
    const QList<ToolResolveResult>& completed() const { return m_completed; }
    bool searchBlocked() const { return m_searchBlocked; }
    void setSearchBlocked(bool blocked);

    QString localizedDescription() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    double m_seconds;
    QList<ToolResolveResult> m_completed;
    bool m_searchBlocked;
    QByteArray m_what;
};

} // namespace sorvi
