/*
 * Reads a JSON value of whatever type as an integer, text, truth value or double. The integer and
 * double readers return nullopt when nothing can be read, while the text and bool readers fall
 * back to empty and false. Integers are kept apart from doubles, so that large ones keep all their
 * digits.
 */
#include "Stores/LenientJson.h"

#include "Common/DecimalInteger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace sorvi {
namespace {

bool isStoredInteger(const QJsonValue& value)
{
    // type() reports Double for integers too; only the variant tells them apart. 9007199254740993,
    // for instance, would lose its last digit as a double.
    return value.toVariant().metaType().id() == QMetaType::LongLong;
}

// strtod in the C locale, whole text consumed.
std::optional<double> parseCDouble(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QByteArray bytes = text.toUtf8();
    // Created once and kept, so the decimal separator is a point whatever locale the process uses.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    char* end = nullptr;
    const double number = strtod_l(bytes.constData(), &end, cLocale);
    // Refuses text where nothing was read and text with a rest, such as "12abc".
    if (end == bytes.constData() || end != bytes.constData() + bytes.size())
        return std::nullopt;
    return number;
}

qint64 truncatedToInteger(double number)
{
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(number))
        return 0;
    // The literal is 2^63, the first double too large for qint64, so values from there up are
    // clamped.
    if (number >= 9.2233720368547758e18)
        return std::numeric_limits<qint64>::max();
    if (number <= -9.2233720368547758e18)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(number);
}

} // namespace

std::optional<qint64> lenientInt(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Undefined:
        return std::nullopt;
    case QJsonValue::Bool:
        return value.toBool() ? 1 : 0;
    case QJsonValue::Double:
        if (isStoredInteger(value))
            return value.toInteger();
        // Drops the fraction towards zero: -2.7 gives -2.
        return truncatedToInteger(value.toDouble());
    case QJsonValue::String: {
        const QString text = value.toString().trimmed();
        if (text.isEmpty())
            return std::nullopt;
        return parseDecimalInteger(text);
    }
    default:
        return std::nullopt;
    }
}

QString lenientString(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Undefined:
    case QJsonValue::Null:
        return {};
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        if (isStoredInteger(value))
            return QString::number(value.toInteger());
        const double number = value.toDouble();
        // Whole numbers print without an exponent, so 1e6 gives "1000000". The bound is tested
        // before the cast, which would otherwise overflow.
        if (std::isfinite(number) && std::floor(number) == number && std::fabs(number) < 9.2233720368547758e18)
            return QString::number(static_cast<qint64>(number));
        // The shortest digits that read back as the same double.
        return QString::number(number, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    return {};
}

bool lenientBool(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double:
        return value.toDouble() != 0.0;
    case QJsonValue::String: {
        const QString text = value.toString().trimmed().toLower();
        // Any other text is false, even "2", although the number 2 is true.
        return text == u"1" || text == u"true" || text == u"yes" || text == u"y" || text == u"on";
    }
    default:
        return false;
    }
}

std::optional<double> lenientDouble(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? 1.0 : 0.0;
    case QJsonValue::Double:
        return value.toDouble();
    case QJsonValue::String:
        // Unreadable text gives nullopt, not 0, leaving the fallback to the caller.
        return parseCDouble(value.toString().trimmed());
    default:
        return std::nullopt;
    }
}

double lenientDoubleOrZero(const QJsonValue& value) { return lenientDouble(value).value_or(0.0); }

} // namespace sorvi
