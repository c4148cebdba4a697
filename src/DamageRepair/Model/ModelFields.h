#pragma once

// Field-wise helpers shared by the model's records: equality, hashing and
// JSON for each field type, chosen by overload so one field list drives all
// of them.
#include "Common/StrictJson.h"
#include "DamageRepair/Model/CanonicalText.h"
#include "DamageRepair/Model/DamageLookupStatus.h"

#include <QHashFunctions>
#include <QJsonObject>

#include <cstring>
#include <optional>

namespace sorvi::modelfields {

inline bool equal(const QString& a, const QString& b) { return canonicallyEqual(a, b); }
inline bool equal(bool a, bool b) { return a == b; }
inline bool equal(double a, double b) { return a == b; }
inline bool equal(qint64 a, qint64 b) { return a == b; }
inline bool equal(const QStringList& a, const QStringList& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!canonicallyEqual(a[i], b[i]))
            return false;
    }
    return true;
}
inline bool equal(const DamageLookupStatus& a, const DamageLookupStatus& b) { return a == b; }
template <typename T> bool equal(const std::optional<T>& a, const std::optional<T>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || equal(*a, *b);
}

inline size_t hash(const QString& v, size_t seed) { return canonicalHash(v, seed); }
inline size_t hash(bool v, size_t seed) { return QtPrivate::QHashCombine()(seed, v); }
inline size_t hash(qint64 v, size_t seed) { return QtPrivate::QHashCombine()(seed, v); }
inline size_t hash(double v, size_t seed)
{
    const double folded = v == 0 ? 0.0 : v; // negative zero hashes as zero
    quint64 bits = 0;
    std::memcpy(&bits, &folded, sizeof bits);
    return QtPrivate::QHashCombine()(seed, bits);
}
inline size_t hash(const QStringList& v, size_t seed)
{
    seed = QtPrivate::QHashCombine()(seed, v.size());
    for (const QString& entry : v)
        seed = canonicalHash(entry, seed);
    return seed;
}
inline size_t hash(const DamageLookupStatus& v, size_t seed) { return qHash(v, seed); }
template <typename T> size_t hash(const std::optional<T>& v, size_t seed)
{
    seed = QtPrivate::QHashCombine()(seed, v.has_value());
    return v ? hash(*v, seed) : seed;
}

inline QJsonValue toJsonValue(const QString& v) { return v; }
inline QJsonValue toJsonValue(bool v) { return v; }
inline QJsonValue toJsonValue(double v) { return v; }
inline QJsonValue toJsonValue(qint64 v) { return v; }
inline QJsonValue toJsonValue(const QStringList& v) { return stringListToJson(v); }
inline QJsonValue toJsonValue(const DamageLookupStatus& v) { return v.toJson(); }
template <typename T> void write(QJsonObject& object, const char* key, const T& value)
{
    object.insert(QLatin1String(key), toJsonValue(value));
}
template <typename T> void write(QJsonObject& object, const char* key, const std::optional<T>& value)
{
    if (value)
        object.insert(QLatin1String(key), toJsonValue(*value));
}

inline void read(StrictJsonReader& r, const char* key, QString& out) { out = r.requiredString(QLatin1String(key)); }
inline void read(StrictJsonReader& r, const char* key, bool& out) { out = r.requiredBool(QLatin1String(key)); }
inline void read(StrictJsonReader& r, const char* key, double& out) { out = r.requiredDouble(QLatin1String(key)); }
inline void read(StrictJsonReader& r, const char* key, qint64& out) { out = r.requiredInt(QLatin1String(key)); }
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
inline void read(StrictJsonReader& r, const char* key, std::optional<QStringList>& out)
{
    out = r.optionalStringList(QLatin1String(key));
}
inline void read(StrictJsonReader& r, const char* key, DamageLookupStatus& out)
{
    const QString name = QLatin1String(key);
    const QJsonObject object = r.requiredObject(name);
    if (!r.ok())
        return;
    DecodingError error;
    if (auto status = DamageLookupStatus::fromJson(object, r.pathFor(name), &error))
        out = *status;
    else
        r.fail(error);
}

} // namespace sorvi::modelfields
