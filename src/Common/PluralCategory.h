#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace sorvi {

// The forms a plural text takes (CLDR's cardinal categories). A language
// uses a few of them: English one and other, Russian one, few, many and
// other, Japanese other alone.
enum class PluralCategory {
    zero,
    one,
    two,
    few,
    many,
    other,
};

QString pluralCategoryName(PluralCategory category);
std::optional<PluralCategory> pluralCategoryFromName(const QString& name);

// The category of a count in a language, by its code as the language
// folders are named ("ru", "zh-Hant"). A language without rules of its own
// counts everything as other.
PluralCategory pluralCategory(const QString& languageCode, qint64 count);

// The categories the language's plural texts must give, in the order above.
QList<PluralCategory> pluralCategories(const QString& languageCode);

} // namespace sorvi
