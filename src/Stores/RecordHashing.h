#pragma once

#include "Common/JsonFields.h"

#include <QHashFunctions>
#include <QMap>
#include <QString>

#include <cstring>
#include <optional>

namespace sorvi::recordhash {

inline size_t combine(size_t seed, double value)
{
    const double folded = value == 0 ? 0.0 : value;
    quint64 bits = 0;
    std::memcpy(&bits, &folded, sizeof bits);
    return QtPrivate::QHashCombine()(seed, bits);
}

template <typename T> size_t combine(size_t seed, const T& value) { return QtPrivate::QHashCombine()(seed, value); }

// QMap iterates by key, so equal maps hash alike whatever their fill order.
inline size_t combine(size_t seed, const QMap<QString, QString>& map)
{
    seed = QtPrivate::QHashCombine()(seed, map.size());
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        seed = QtPrivate::QHashCombine()(seed, it.key());
        seed = QtPrivate::QHashCombine()(seed, it.value());
    }
    return seed;
}

template <typename T> size_t combine(size_t seed, const std::optional<T>& value)
{
    seed = QtPrivate::QHashCombine()(seed, value.has_value());
    return value ? combine(seed, *value) : seed;
}

} // namespace sorvi::recordhash

#define SORVI_RECORDHASH_FIELD(member) seed = ::sorvi::recordhash::combine(seed, record.member);

// Defines qHash(const Record&, size_t) over a record's field list (see
// Common/JsonFields.h), in the list's order.
#define SORVI_RECORDHASH_QHASH(Record, FIELDS)                                                                         \
    size_t qHash(const Record& record, size_t seed)                                                                    \
    {                                                                                                                  \
        FIELDS(SORVI_RECORDHASH_FIELD)                                                                                 \
        return seed;                                                                                                   \
    }

// Defines a store record's strict toJson and fromJson (see
// Common/JsonFields.h) and its qHash from one field list.
#define SORVI_STORE_RECORD(Record, FIELDS)                                                                             \
    SORVI_JSONFIELDS_TO_JSON(Record, FIELDS, ::sorvi::jsonfields)                                                      \
    SORVI_JSONFIELDS_FROM_JSON(Record, FIELDS, ::sorvi::jsonfields)                                                    \
    SORVI_RECORDHASH_QHASH(Record, FIELDS)
