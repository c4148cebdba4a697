#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace sorvi {

// Why a value could not be read from JSON: the offending key's coding path
// ("items[2].candidate.lookupStatus") and a description.
struct DecodingError
{
    QString codingPath;
    QString description;
    QString message() const { return codingPath + QStringLiteral(": ") + description; }
};

// Reads typed members of one JSON object strictly: a required member that is
// missing, null or of another type is an error, an optional one may be
// missing or null. The first error is kept; later reads return defaults.
class StrictJsonReader
{
public:
    explicit StrictJsonReader(const QJsonObject& object, QString codingPath = {});

    // Each also takes a Latin-1 key, which is looked up without making a
    // QString of it (records decode many members this way).
    QString requiredString(const QString& key);
    QString requiredString(QLatin1StringView key);
    std::optional<QString> optionalString(const QString& key);
    std::optional<QString> optionalString(QLatin1StringView key);
    bool requiredBool(const QString& key);
    bool requiredBool(QLatin1StringView key);
    std::optional<bool> optionalBool(const QString& key);
    std::optional<bool> optionalBool(QLatin1StringView key);
    double requiredDouble(const QString& key);
    double requiredDouble(QLatin1StringView key);
    std::optional<double> optionalDouble(const QString& key);
    std::optional<double> optionalDouble(QLatin1StringView key);
    qint64 requiredInt(const QString& key);
    qint64 requiredInt(QLatin1StringView key);
    std::optional<qint64> optionalInt(const QString& key);
    std::optional<qint64> optionalInt(QLatin1StringView key);
    QJsonObject requiredObject(const QString& key);
    QJsonObject requiredObject(QLatin1StringView key);
    std::optional<QJsonObject> optionalObject(const QString& key);
    std::optional<QJsonObject> optionalObject(QLatin1StringView key);
    QJsonArray requiredArray(const QString& key);
    QJsonArray requiredArray(QLatin1StringView key);
    std::optional<QJsonArray> optionalArray(const QString& key);
    std::optional<QJsonArray> optionalArray(QLatin1StringView key);
    QMap<QString, QString> requiredStringMap(const QString& key);
    std::optional<QMap<QString, QString>> optionalStringMap(const QString& key);
    std::optional<QStringList> optionalStringList(const QString& key);
    QStringList requiredStringList(const QString& key);

    // Present and not null.
    bool has(const QString& key) const;
    QString pathFor(const QString& key) const;
    void fail(const QString& key, const QString& description);
    void fail(const DecodingError& error);
    bool ok() const { return !m_error.has_value(); }
    const std::optional<DecodingError>& error() const { return m_error; }
    // The decoded value, or nullopt with the first error copied to error.
    template <typename T> std::optional<T> result(T value, DecodingError* error) const
    {
        if (!m_error)
            return value;
        if (error)
            *error = *m_error;
        return std::nullopt;
    }

private:
    const QJsonValue* present(const QString& key, bool required);
    // The member, or null (and, when required, the error) when it is
    // missing or null.
    template <typename Key> const QJsonValue* member(Key key, bool required);
    template <typename T, typename Key, typename Check, typename Convert>
    std::optional<T> typed(Key key, bool required, const char* kind, Check check, Convert convert);
    QJsonObject m_object;
    QString m_path;
    QJsonValue m_value;
    std::optional<DecodingError> m_error;
};

// A JSON number that is a whole value within the signed 64-bit range.
std::optional<qint64> jsonInteger(const QJsonValue& value);

QJsonObject stringMapToJson(const QMap<QString, QString>& map);
QJsonArray stringListToJson(const QStringList& list);

} // namespace sorvi
