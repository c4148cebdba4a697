/*
 * Decodes members of a JSON object with type checks in place of Qt's silent conversions, and turns
 * string maps and lists back into JSON. Typed reads go through typed(), which fetches the member,
 * checks its type and converts it; the string map and list readers build on the object and array
 * reads. The reader's state includes the first error, which makes later lookups yield nothing.
 * Callers can therefore read a whole record in sequence and check ok() or result() once at the
 * end.
 */
#include "Common/StrictJson.h"

#include <cmath>

namespace sorvi {

std::optional<qint64> jsonInteger(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // A number written as 3.0 passes as 3, while 2.5 is refused.
    if (!std::isfinite(number) || std::trunc(number) != number)
        return std::nullopt;
    // toInteger keeps full 64-bit precision for integers stored as such.
    constexpr qint64 sentinel = std::numeric_limits<qint64>::min();
    // The sentinel doubles as the failure marker, so the next check tells the two apart by the
    // double. For 1e19 toInteger gives the sentinel but the double is not -2^63, so it is refused;
    // a genuine -9223372036854775808 matches and is kept.
    const qint64 integer = value.toInteger(sentinel);
    if (integer == sentinel && number != static_cast<double>(sentinel))
        return std::nullopt;
    return integer;
}

QJsonObject stringMapToJson(const QMap<QString, QString>& map)
{
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

QJsonArray stringListToJson(const QStringList& list)
{
    QJsonArray array;
    for (const QString& entry : list)
        array.append(entry);
    return array;
}

StrictJsonReader::StrictJsonReader(const QJsonObject& object, QString codingPath)
    : m_object(object)
    , m_path(std::move(codingPath))
{ }

bool StrictJsonReader::has(const QString& key) const
{
    const QJsonValue value = m_object.value(key);
    return !value.isUndefined() && !value.isNull();
}

QString StrictJsonReader::pathFor(const QString& key) const
{
    // Path "items[2]" and key "candidate" give "items[2].candidate"; at the top level the key
    // stands alone.
    return m_path.isEmpty() ? key : m_path + QLatin1Char('.') + key;
}

void StrictJsonReader::fail(const QString& key, const QString& description)
{
    // The earliest failure is the one worth reporting, so later ones never replace it.
    if (!m_error)
        m_error = DecodingError{pathFor(key), description};
}

void StrictJsonReader::fail(const DecodingError& error)
{
    if (!m_error)
        m_error = error;
}

const QJsonValue* StrictJsonReader::present(const QString& key, bool required) { return member(key, required); }

template <typename Key> const QJsonValue* StrictJsonReader::member(Key key, bool required)
{
    if (m_error)
        return nullptr;
    // Kept in a field so that the returned pointer outlives this call. The next lookup overwrites
    // it, so a pointer must be used before another member is read.
    m_value = m_object.value(key);
    if (m_value.isUndefined() || m_value.isNull()) {
        // An optional member that is absent or null returns without an error; a required one
        // records which of the two it was.
        if (required)
            fail(QString(key),
                m_value.isNull() ? QStringLiteral("Expected a value but found null.")
                                 : QStringLiteral("No value associated with key."));
        return nullptr;
    }
    return &m_value;
}

// One lookup per member, required or not.
template <typename T, typename Key, typename Check, typename Convert>
std::optional<T> StrictJsonReader::typed(Key key, bool required, const char* kind, Check check, Convert convert)
{
    const QJsonValue* value = member(key, required);
    if (!value)
        return std::nullopt;
    // The check must come before the conversion, because QJsonValue returns a default on a
    // mismatch: toString() on a number gives an empty string. A wrong type is an error for
    // optional members too; required governs only absence and null.
    if (!check(*value)) {
        fail(QString(key), QStringLiteral("Expected %1 but found another type.").arg(QLatin1StringView(kind)));
        return std::nullopt;
    }
    return convert(*value);
}

// Generates the optional and required readers for one type and one key form. The kind argument
// forms the method name and, as text, the error: requiredInt on a string reports "Expected Int but
// found another type." A required reader returns the fallback on failure, so a 0 or an empty value
// proves nothing until ok() is consulted.
#define SORVI_TYPED_FOR_KEY(kind, check, convert, type, fallback, Key)                                                 \
    std::optional<type> StrictJsonReader::optional##kind(Key key)                                                      \
    {                                                                                                                  \
        return typed<type>(                                                                                            \
            key, false, #kind, [](const QJsonValue& value) { return check; },                                          \
            [](const QJsonValue& value) -> type { return convert; });                                                  \
    }                                                                                                                  \
    type StrictJsonReader::required##kind(Key key)                                                                     \
    {                                                                                                                  \
        return typed<type>(                                                                                            \
            key, true, #kind, [](const QJsonValue& value) { return check; },                                           \
            [](const QJsonValue& value) -> type { return convert; })                                                   \
            .value_or(fallback);                                                                                       \
    }

// The Latin-1 form becomes a QString only when an error needs its path.
#define SORVI_TYPED(kind, check, convert, type, fallback)                                                              \
    SORVI_TYPED_FOR_KEY(kind, check, convert, type, fallback, const QString&)                                          \
    SORVI_TYPED_FOR_KEY(kind, check, convert, type, fallback, QLatin1StringView)

// Each line gives the check, then the conversion. The Int line can dereference jsonInteger because
// its check has already found a value. Double also accepts whole numbers, but Int refuses
// fractions.
SORVI_TYPED(String, value.isString(), value.toString(), QString, QString())
SORVI_TYPED(Bool, value.isBool(), value.toBool(), bool, false)
SORVI_TYPED(Double, value.isDouble(), value.toDouble(), double, 0.0)
SORVI_TYPED(Int, jsonInteger(value).has_value(), *jsonInteger(value), qint64, 0)
SORVI_TYPED(Object, value.isObject(), value.toObject(), QJsonObject, QJsonObject())
SORVI_TYPED(Array, value.isArray(), value.toArray(), QJsonArray, QJsonArray())

#undef SORVI_TYPED_FOR_KEY
#undef SORVI_TYPED

std::optional<QMap<QString, QString>> StrictJsonReader::optionalStringMap(const QString& key)
{
    const auto object = optionalObject(key);
    if (!object)
        return std::nullopt;
    QMap<QString, QString> map;
    for (auto it = object->constBegin(); it != object->constEnd(); ++it) {
        // One entry of another type rejects the whole map. The error names the entry, so key
        // "names" with entry "de" is reported as "names.de" below the reader's path.
        if (!it.value().isString()) {
            fail(key + QLatin1Char('.') + it.key(), QStringLiteral("Expected String but found another type."));
            return std::nullopt;
        }
        map.insert(it.key(), it.value().toString());
    }
    return map;
}

QMap<QString, QString> StrictJsonReader::requiredStringMap(const QString& key)
{
    // The optional reader passes over an absent or null member silently, so that case is caught
    // first. present() is called only for the error it records.
    if (!m_error && !has(key)) {
        present(key, true);
        return {};
    }
    return optionalStringMap(key).value_or(QMap<QString, QString>());
}

std::optional<QStringList> StrictJsonReader::optionalStringList(const QString& key)
{
    const auto array = optionalArray(key);
    if (!array)
        return std::nullopt;
    QStringList list;
    for (qsizetype i = 0; i < array->size(); ++i) {
        const QJsonValue entry = array->at(i);
        if (!entry.isString()) {
            // The index is zero-based, so a bad third entry of "tags" is reported as "tags[2]".
            fail(key + QLatin1Char('[') + QString::number(i) + QLatin1Char(']'),
                QStringLiteral("Expected String but found another type."));
            return std::nullopt;
        }
        list.append(entry.toString());
    }
    return list;
}

QStringList StrictJsonReader::requiredStringList(const QString& key)
{
    // As for the map, absence must be recorded here because the optional reader would accept it.
    if (!m_error && !has(key)) {
        present(key, true);
        return {};
    }
    return optionalStringList(key).value_or(QStringList());
}

} // namespace sorvi
