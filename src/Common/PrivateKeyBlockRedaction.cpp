#include "Common/PrivateKeyBlockRedaction.h"

#include "Common/AppLog.h"

#include <QRegularExpression>

namespace sorvi {
namespace {

const QRegularExpression& blockBegin()
{
    static const QRegularExpression pattern
        = *makeRegularExpression(QStringLiteral("-----BEGIN [^-]*PRIVATE KEY-----"));
    return pattern;
}

const QRegularExpression& blockEnd()
{
    static const QRegularExpression pattern = *makeRegularExpression(QStringLiteral("-----END [^-]*PRIVATE KEY-----"));
    return pattern;
}

} // namespace

QString PrivateKeyBlockRedaction::carry(const QString& line)
{
    if (!m_inside && !line.contains(QLatin1String("PRIVATE KEY-----")))
        return line;
    const QLatin1String mark(AppLog::RedactionMark);
    QString result;
    qsizetype from = 0;
    const bool wasInside = m_inside;
    if (m_inside) {
        const QRegularExpressionMatch end = blockEnd().match(line);
        if (!end.hasMatch())
            return mark;
        result = mark;
        from = end.capturedEnd();
        m_inside = false;
    }
    for (;;) {
        const QRegularExpressionMatch begin = blockBegin().match(line, from);
        if (!begin.hasMatch())
            break;
        const QRegularExpressionMatch end = blockEnd().match(line, begin.capturedEnd());
        if (!end.hasMatch()) {
            result += QStringView(line).mid(from, begin.capturedStart() - from);
            result += mark;
            m_inside = true;
            return result;
        }
        // A whole block in the line: the log's own redaction takes it.
        result += QStringView(line).mid(from, end.capturedEnd() - from);
        from = end.capturedEnd();
    }
    if (!wasInside)
        return line;
    result += QStringView(line).mid(from);
    return result;
}

QString PrivateKeyBlockRedaction::redact(const QString& line) { return AppLog::redact(carry(line)); }

} // namespace sorvi
