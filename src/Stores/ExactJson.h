#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace sorvi {

// Reads and rewrites JSON objects that another program (the runner, whose
// integers are unbounded) also writes, so that a rewrite keeps every number
// as it was. QJsonValue holds integers exactly only up to 2^63-1 and turns
// everything else into a double: 2^64-1 would come back as
// 18446744073709552000, 2.0 as 2 and 1e400 would not parse at all. Such
// numbers are carried through the object as marked text and written back
// as their original literal. One instance per read-modify-write.
class ExactJson
{
public:
    ExactJson();

    std::optional<QJsonObject> parseObject(const QByteArray& bytes) const;
    // Compact JSON with the carried numbers restored.
    QByteArray serialize(const QJsonObject& object) const;
    // A number member, carried or not.
    std::optional<double> number(const QJsonValue& value) const;

private:
    QByteArray m_marker;
};

} // namespace sorvi
