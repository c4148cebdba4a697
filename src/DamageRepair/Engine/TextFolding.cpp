#include "DamageRepair/Engine/TextFolding.h"

#include "Common/Localization.h"

namespace sorvi {
namespace {

// The code point at index i (an unpaired surrogate stands for itself) and the
// number of UTF-16 units it takes.
char32_t codePointAt(QStringView text, qsizetype i, qsizetype* width)
{
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        *width = 2;
        return QChar::surrogateToUcs4(c, text[i + 1]);
    }
    *width = 1;
    return c.unicode();
}

bool isCombiningMark(char32_t codePoint)
{
    switch (QChar::category(codePoint)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

} // namespace

QString foldedForMatching(const QString& text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString stripped;
    stripped.reserve(decomposed.size());
    for (qsizetype i = 0; i < decomposed.size();) {
        qsizetype width = 1;
        const char32_t codePoint = codePointAt(decomposed, i, &width);
        if (!isCombiningMark(codePoint))
            stripped.append(QStringView(decomposed).mid(i, width));
        i += width;
    }
    // Upper-casing first applies the full mappings (ß to SS), which simple
    // case folding leaves out.
    return stripped.toUpper().toCaseFolded();
}

int compareCodePoints(QStringView a, QStringView b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        qsizetype wa = 1;
        qsizetype wb = 1;
        const char32_t ca = codePointAt(a, i, &wa);
        const char32_t cb = codePointAt(b, j, &wb);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        i += wa;
        j += wb;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

QCollator caseInsensitiveCollator(const QLocale& locale)
{
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

QString formatPlaceholders(const QString& format, const QStringList& values)
{
    return fillPlaceholders(format, values);
}

} // namespace sorvi
