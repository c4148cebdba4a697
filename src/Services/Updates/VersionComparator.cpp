#include "Services/Updates/VersionComparator.h"

#include <QList>

namespace sorvi {
namespace {

struct Token
{
    bool number = false;
    QString text; // digits without leading zeros for a number
};

QList<Token> tokens(const QString& version)
{
    QList<Token> result;
    qsizetype i = 0;
    while (i < version.size()) {
        const QChar c = version.at(i);
        if (c.isDigit() && c.unicode() < 128) {
            qsizetype end = i;
            while (end < version.size() && version.at(end).isDigit() && version.at(end).unicode() < 128)
                ++end;
            QString digits = version.mid(i, end - i);
            while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
                digits.remove(0, 1);
            result.append({true, digits});
            i = end;
        } else if (c.isLetter()) {
            qsizetype end = i;
            while (end < version.size() && version.at(end).isLetter())
                ++end;
            result.append({false, version.mid(i, end - i)});
            i = end;
        } else {
            ++i;
        }
    }
    return result;
}

int compareTokens(const Token& a, const Token& b)
{
    if (a.number != b.number)
        return a.number ? 1 : -1;
    if (a.number && a.text.size() != b.text.size())
        return a.text.size() < b.text.size() ? -1 : 1;
    const int order = a.text.compare(b.text);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

VersionOrder compareTokenLists(const QList<Token>& a, const QList<Token>& b)
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (const int order = compareTokens(a.at(i), b.at(i)))
            return order < 0 ? VersionOrder::ascending : VersionOrder::descending;
    }
    if (a.size() == b.size())
        return VersionOrder::same;
    // The longer one is newer when it goes on with a number.
    if (a.size() > b.size())
        return a.at(common).number ? VersionOrder::descending : VersionOrder::ascending;
    return b.at(common).number ? VersionOrder::ascending : VersionOrder::descending;
}

} // namespace

VersionOrder compareVersions(const QString& first, const QString& second)
{
    return compareTokenLists(tokens(first), tokens(second));
}

VersionOrder compareVersionBound(const QString& bound, const QString& version)
{
    const QList<Token> limit = tokens(bound);
    QList<Token> running = tokens(version);
    if (!limit.isEmpty() && running.size() > limit.size())
        running.resize(limit.size());
    return compareTokenLists(limit, running);
}

} // namespace sorvi
