#pragma once

// JSON of records that map their members through one field list: an X-macro
// FIELDS(X) naming each member once (X(member)), the member's name being its
// JSON key. The overloads below pick the JSON form by the member's type; a
// subsystem adds its own types in a namespace that pulls these in.
#include "Common/StrictJson.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace sorvi::jsonfields {

inline QJsonValue toJsonValue(const QString& v) { return v; }
inline QJsonValue toJsonValue(bool v) { return v; }
inline QJsonValue toJsonValue(double v) { return v; }
inline QJsonValue toJsonValue(qint64 v) { return v; }
inline QJsonValue toJsonValue(const QStringList& v) { return stringListToJson(v); }
inline QJsonValue toJsonValue(const QMap<QString, QString>& v) { return stringMapToJson(v); }
template <typename T> void write(QJsonObject& object, const char* key, const T& value)
{
    object.insert(QLatin1String(key), toJsonValue(value));
}
// An absent optional leaves its key out.
template <typename T> void write(QJsonObject& object, const char* key, const std::optional<T>& value)
{
    if (value)
        object.insert(QLatin1String(key), toJsonValue(*value));
}

// A plain member is required; an optional one may be missing or null.
inline void read(StrictJsonReader& r, const char* key, QString& out) { out = r.requiredString(QLatin1String(key)); }
inline void read(StrictJsonReader& r, const char* key, bool& out) { out = r.requiredBool(QLatin1String(key)); }
inline void read(StrictJsonReader& r, const char* key, double& out) { out = r.requiredDouble(QLatin1String(key)); }
inline void read(StrictJsonReader& r, const char* key, qint64& out) { out = r.requiredInt(QLatin1String(key)); }
inline void read(StrictJsonReader& r, const char* key, QStringList& out)
{
    out = r.requiredStringList(QLatin1String(key));
}
inline void read(StrictJsonReader& r, const char* key, QMap<QString, QString>& out)
{
    out = r.requiredStringMap(QLatin1String(key));
}
inline void read(StrictJsonReader& r, const char* key, std::optional<QString>& out)
{
    out = r.optionalString(QLatin1String(key));
}
inline void read(StrictJsonReader& r, const char* key, std::optional<bool>& out)
{
    out = r.optionalBool(QLatin1String(key));
}
inline void read(StrictJsonReader& r, const char* key, std::optional<double>& out)
{
    out = r.optionalDouble(QLatin1String(key));
}
inline void read(StrictJsonReader& r, const char* key, std::optional<qint64>& out)
{
    out = r.optionalInt(QLatin1String(key));
}
inline void read(StrictJsonReader& r, const char* key, std::optional<QStringList>& out)
{
    out = r.optionalStringList(QLatin1String(key));
}
inline void read(StrictJsonReader& r, const char* key, std::optional<QMap<QString, QString>>& out)
{
    out = r.optionalStringMap(QLatin1String(key));
}

} // namespace sorvi::jsonfields

#define SORVI_JSONFIELDS_WRITE(member) jsonFieldsNamespace::write(jsonObject, #member, this->member);
#define SORVI_JSONFIELDS_READ(member) jsonFieldsNamespace::read(jsonReader, #member, decoded.member);

// Defines Record::toJson() from the field list, with the overloads of
// Namespace (jsonfields or one that pulls it in).
#define SORVI_JSONFIELDS_TO_JSON(Record, FIELDS, Namespace)                                                            \
    QJsonObject Record::toJson() const                                                                                 \
    {                                                                                                                  \
        namespace jsonFieldsNamespace = Namespace;                                                                     \
        QJsonObject jsonObject;                                                                                        \
        FIELDS(SORVI_JSONFIELDS_WRITE)                                                                                 \
        return jsonObject;                                                                                             \
    }

// Defines the strict Record::fromJson(object, codingPath, error): members are
// read in the list's order and the first bad one is the error.
#define SORVI_JSONFIELDS_FROM_JSON(Record, FIELDS, Namespace)                                                          \
    std::optional<Record> Record::fromJson(const QJsonObject& object, const QString& codingPath, DecodingError* error) \
    {                                                                                                                  \
        namespace jsonFieldsNamespace = Namespace;                                                                     \
        StrictJsonReader jsonReader(object, codingPath);                                                               \
        Record decoded;                                                                                                \
        FIELDS(SORVI_JSONFIELDS_READ)                                                                                  \
        return jsonReader.result(std::move(decoded), error);                                                           \
    }
