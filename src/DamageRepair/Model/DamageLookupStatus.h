/*
 * A small value type that pairs a kind with a text, made through one factory function per kind and
 * stored as JSON. It can serve as a hash key, as equality and hash follow the same rule.
 */
#pragma once

#include "Common/StrictJson.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace sorvi {

// The state of a candidate's lookup. Only `error` carries a message.
struct DamageLookupStatus
{
    enum class Kind { pending, searching, found, noChange, notFound, error };

    Kind kind = Kind::pending;
    // Ignored by operator== and qHash unless kind is error.
    QString message;

    static DamageLookupStatus pending() { return {Kind::pending, {}}; }
    static DamageLookupStatus searching() { return {Kind::searching, {}}; }
    static DamageLookupStatus found() { return {Kind::found, {}}; }
    static DamageLookupStatus noChange() { return {Kind::noChange, {}}; }
    static DamageLookupStatus notFound() { return {Kind::notFound, {}}; }
    static DamageLookupStatus error(QString message) { return {Kind::error, std::move(message)}; }

    bool is(Kind k) const { return kind == k; }
    // These names are the JSON keys, so renaming one makes stored statuses unreadable.
    static QString caseName(Kind kind);

    // {"<case>": {}} or {"error": {"_0": message}}.
    QJsonObject toJson() const;
    // Empty on failure; the reason is reported only when error is not null.
    static std::optional<DamageLookupStatus> fromJson(
        const QJsonObject& object, const QString& codingPath = {}, DecodingError* error = nullptr);

    friend bool operator==(const DamageLookupStatus& a, const DamageLookupStatus& b);
};

size_t qHash(const DamageLookupStatus& status, size_t seed = 0);

} // namespace sorvi
