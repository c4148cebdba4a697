/*
 * Writes records as compact JSON and reads them back, both driven by the tuple from the record's
 * jsonFields(). Writing picks an append() overload by member type, and lists and nested records
 * recurse through it. Reading goes through a StrictJsonReader, whose path grows with each nested
 * element so that an error names its place.
 */
#pragma once

// One field list per record drives both directions of its JSON: writing in
// the list's order (compact) and strict reading. A record lists its fields
// in a static jsonFields() as a tuple of field(key, member).
#include "Common/JsonFields.h"
#include "Common/StrictJson.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <tuple>

namespace sorvi::regroupjson {

// Pairs a JSON key with a pointer to member, so one entry serves for both reading and writing. The
// key is not copied and must outlive the field, as a string literal does.
template <typename R, typename T> struct Field
{
    const char* key;
    T R::*member;
};
template <typename R, typename T> constexpr Field<R, T> field(const char* key, T R::*member) { return {key, member}; }

template <typename T>
concept Record = requires
{
    T::jsonFields();
};

// Compact text of one scalar or container (object keys of maps sorted).
inline QByteArray scalarText(const QJsonValue& value)
{
    // QJsonDocument takes only an array or object at the top, so the value is wrapped in an array
    // and the two brackets are cut off again: [true] becomes true.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

inline void append(QByteArray& out, const QString& v) { out += scalarText(v); }
inline void append(QByteArray& out, bool v) { out += v ? "true" : "false"; }
inline void append(QByteArray& out, double v) { out += scalarText(v); }
inline void append(QByteArray& out, qint64 v) { out += QByteArray::number(v); }
inline void append(QByteArray& out, const QStringList& v) { out += scalarText(stringListToJson(v)); }
inline void append(QByteArray& out, const QMap<QString, QString>& v) { out += scalarText(stringMapToJson(v)); }
// Declared ahead of the list overload, which calls it for its elements. Records live in namespace
// sorvi, so argument-dependent lookup would not find an append() declared later in this namespace.
template <Record R> void append(QByteArray& out, const R& record);
template <typename T> void append(QByteArray& out, const QList<T>& list)
{
    out += '[';
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i > 0)
            out += ',';
        append(out, list[i]);
    }
    out += ']';
}

template <typename T> void appendMember(QByteArray& out, bool& first, const char* key, const T& value)
{
    if (!first)
        out += ',';
    first = false;
    out += scalarText(QString::fromLatin1(key));
    out += ':';
    append(out, value);
}
// An absent optional leaves its key out.
template <typename T> void appendMember(QByteArray& out, bool& first, const char* key, const std::optional<T>& value)
{
    // An absent value leaves first untouched, so the next member written gets no stray comma.
    if (value)
        appendMember(out, first, key, *value);
}

template <Record R> void append(QByteArray& out, const R& record)
{
    out += '{';
    bool first = true;
    // The comma fold runs from left to right, which puts the keys in tuple order.
    std::apply([&](const auto&... f) { (appendMember(out, first, f.key, record.*(f.member)), ...); }, R::jsonFields());
    out += '}';
}

template <Record R> QByteArray encode(const R& record)
{
    QByteArray out;
    append(out, record);
    return out;
}

// Declared early because reading a list and decoding a record call each other.
template <Record R> std::optional<R> decode(const QJsonObject& object, const QString& path, DecodingError* error);

using jsonfields::read;
template <Record R> void read(StrictJsonReader& r, const char* key, QList<R>& out)
{
    const QString name = QLatin1String(key);
    const QJsonArray array = r.requiredArray(name);
    out.clear();
    // Stops as soon as the reader is no longer ok; out may then hold the elements before the bad
    // one. The third element's path ends in [2].
    for (qsizetype i = 0; r.ok() && i < array.size(); ++i) {
        const QString path = r.pathFor(name) + QStringLiteral("[%1]").arg(i);
        if (!array[i].isObject()) {
            r.fail(DecodingError{path, QStringLiteral("expected an object")});
            return;
        }
        DecodingError error;
        if (auto element = decode<R>(array[i].toObject(), path, &error))
            out.append(*element);
        else
            r.fail(error);
    }
}

template <Record R> std::optional<R> decode(const QJsonObject& object, const QString& path, DecodingError* error)
{
    StrictJsonReader reader(object, path);
    R record;
    // The fold has no early exit: later fields are still read after one has failed, and result()
    // settles the outcome.
    std::apply([&](const auto&... f) { (read(reader, f.key, record.*(f.member)), ...); }, R::jsonFields());
    return reader.result(std::move(record), error);
}

// Parses text that must be one JSON object of the record.
template <Record R> std::optional<R> decodeText(const QByteArray& text, DecodingError* error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    // Also true for valid JSON of another kind: [] gives the fixed text, a syntax error the
    // parser's own message.
    if (!document.isObject()) {
        if (error)
            *error = DecodingError{QString(),
                parseError.error == QJsonParseError::NoError ? QStringLiteral("expected a JSON object")
                                                             : parseError.errorString()};
        return std::nullopt;
    }
    return decode<R>(document.object(), QString(), error);
}

} // namespace sorvi::regroupjson
