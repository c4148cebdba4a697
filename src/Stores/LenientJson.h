#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

namespace sorvi {

// Reading members of generic parsed JSON that several producers write with
// varying types. A missing member is QJsonValue::Undefined. Never fails.
std::optional<qint64> lenientInt(const QJsonValue& value);
QString lenientString(const QJsonValue& value);
bool lenientBool(const QJsonValue& value);
std::optional<double> lenientDouble(const QJsonValue& value);
double lenientDoubleOrZero(const QJsonValue& value);

} // namespace sorvi
