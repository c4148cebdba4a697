/*
 * Pairs each equality helper with a hash that follows the same rule, so records that compare equal
 * can be given equal hashes. JSON access for the common types comes from the shared JSON helpers,
 * while the lookup status gets its own reader and writer here. The macro at the end builds a
 * record's JSON functions and operator==; a record that wants a hash runs its list through the
 * hash helpers itself.
 */
#pragma once

// Field-wise helpers shared by the model's records: equality, hashing and
// JSON for each field type, chosen by overload so one field list drives all
// of them.
#include "Common/JsonFields.h"
#include "DamageRepair/Model/CanonicalText.h"
#include "DamageRepair/Model/DamageLookupStatus.h"

#include <QHashFunctions>
#include <QJsonObject>

#include <cstring>
#include <optional>

namespace sorvi::modelfields {

inline bool equal(const QString& a, const QString& b) { return canonicallyEqual(a, b); }
inline bool equal(bool a, bool b) { return a == b; }
// Plain floating-point comparison: -0.0 equals 0.0, and NaN equals nothing, itself included.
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
// The overloads for T must be declared above this template: for the Qt and built-in types, lookup
// at instantiation does not search this namespace again.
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
    // Copies the bit pattern, in which 0.0 and -0.0 differ although they compare equal; hence the
    // folding above.
    std::memcpy(&bits, &folded, sizeof bits);
    return QtPrivate::QHashCombine()(seed, bits);
}
inline size_t hash(const QStringList& v, size_t seed)
{
    // The length goes in first and each entry seeds the next, so order counts as it does in equal.
    seed = QtPrivate::QHashCombine()(seed, v.size());
    for (const QString& entry : v)
        seed = canonicalHash(entry, seed);
    return seed;
}
inline size_t hash(const DamageLookupStatus& v, size_t seed) { return qHash(v, seed); }
template <typename T> size_t hash(const std::optional<T>& v, size_t seed)
{
    // Presence is mixed in so that an absent text and an empty one are told apart, as equal does.
    seed = QtPrivate::QHashCombine()(seed, v.has_value());
    return v ? hash(*v, seed) : seed;
}

using jsonfields::read;
using jsonfields::write;
inline void write(QJsonObject& object, const char* key, const DamageLookupStatus& value)
{
    object.insert(QLatin1String(key), value.toJson());
}
inline void read(StrictJsonReader& r, const char* key, DamageLookupStatus& out)
{
    const QString name = QLatin1String(key);
    const QJsonObject object = r.requiredObject(name);
    // After a failure, out keeps its value and the status parser is not run.
    if (!r.ok())
        return;
    DecodingError error;
    // The parser is given the field's path, so its error can go to the reader as it is.
    if (auto status = DamageLookupStatus::fromJson(object, r.pathFor(name), &error))
        out = *status;
    else
        r.fail(error);
}

} // namespace sorvi::modelfields

// Works only inside a function that returns bool and has operands named a and b; the first
// differing member ends the comparison.
#define SORVI_MODELFIELDS_EQUAL(member)                                                                                \
    if (!::sorvi::modelfields::equal(a.member, b.member))                                                              \
        return false;

// Defines Record::toJson, Record::fromJson and operator== of a model record
// from its field list (see Common/JsonFields.h); the list's order is the
// order of comparison and of the JSON members.
#define SORVI_MODEL_RECORD(Record, FIELDS)                                                                             \
    SORVI_JSONFIELDS_TO_JSON(Record, FIELDS, ::sorvi::modelfields)                                                     \
    SORVI_JSONFIELDS_FROM_JSON(Record, FIELDS, ::sorvi::modelfields)                                                   \
    bool operator==(const Record& a, const Record& b)                                                                  \
    {                                                                                                                  \
        FIELDS(SORVI_MODELFIELDS_EQUAL)                                                                                \
        return true;                                                                                                   \
    }
