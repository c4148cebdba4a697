#include "Stores/ExactJson.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>

#include <charconv>
#include <cmath>

namespace sorvi {
namespace {

bool isNumberChar(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

bool isJsonNumber(QByteArrayView literal)
{
    static const QRegularExpression grammar(QStringLiteral(R"(^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?$)"));
    return grammar.match(QString::fromLatin1(literal)).hasMatch();
}

// An integer literal QJsonValue keeps exactly.
bool isExactInteger(QByteArrayView literal)
{
    for (char c : literal) {
        if (c == '.' || c == 'e' || c == 'E')
            return false;
    }
    qint64 value = 0;
    const auto [end, error] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    return error == std::errc() && end == literal.data() + literal.size();
}

} // namespace

ExactJson::ExactJson()
    : m_marker("sorvi-exact-number-" + QUuid::createUuid().toByteArray(QUuid::Id128) + ":")
{ }

std::optional<QJsonObject> ExactJson::parseObject(const QByteArray& bytes) const
{
    QByteArray carried;
    carried.reserve(bytes.size());
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size;) {
        const char c = bytes[i];
        if (c == '"') {
            const qsizetype start = i++;
            while (i < size && bytes[i] != '"')
                i += bytes[i] == '\\' ? 2 : 1;
            i = std::min(i + 1, size);
            carried.append(bytes.constData() + start, i - start);
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const qsizetype start = i;
            while (i < size && isNumberChar(bytes[i]))
                ++i;
            const QByteArrayView literal(bytes.constData() + start, i - start);
            // Invalid literals stay as they are, so the parser still rejects them.
            if (isJsonNumber(literal) && !isExactInteger(literal))
                carried.append('"').append(m_marker).append(literal.data(), literal.size()).append('"');
            else
                carried.append(literal.data(), literal.size());
        } else {
            carried.append(c);
            ++i;
        }
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(carried, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QByteArray ExactJson::serialize(const QJsonObject& object) const
{
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    const QByteArray quotedMarker = '"' + m_marker;
    QByteArray result;
    result.reserve(json.size());
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = json.indexOf(quotedMarker, from);
        if (at < 0)
            break;
        const qsizetype literalStart = at + quotedMarker.size();
        const qsizetype close = json.indexOf('"', literalStart);
        if (close < 0)
            break;
        result.append(json.constData() + from, at - from);
        result.append(json.constData() + literalStart, close - literalStart);
        from = close + 1;
    }
    result.append(json.constData() + from, json.size() - from);
    return result;
}

std::optional<double> ExactJson::number(const QJsonValue& value) const
{
    if (value.isDouble())
        return value.toDouble();
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    const QString marker = QString::fromLatin1(m_marker);
    if (!text.startsWith(marker))
        return std::nullopt;
    bool ok = false;
    const double number = text.mid(marker.size()).toLatin1().toDouble(&ok);
    return ok || std::isinf(number) ? std::optional<double>(number) : std::nullopt;
}

} // namespace sorvi
