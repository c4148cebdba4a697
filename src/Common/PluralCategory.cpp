#include "Common/PluralCategory.h"

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/strenum.h>

#include <QHash>
#include <QMutex>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>

namespace sorvi {
namespace {

const char* const names[] = {"zero", "one", "two", "few", "many", "other"};

// ICU carries CLDR's rules; each language's are built once. A language ICU
// does not know (Ainu) gets the root rules, which have other alone.
const icu::PluralRules* rulesFor(const QString& languageCode)
{
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<const icu::PluralRules>> built;
    QMutexLocker lock(&mutex);
    auto it = built.constFind(languageCode);
    if (it == built.constEnd()) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale locale = icu::Locale::forLanguageTag(languageCode.toLatin1().constData(), status);
        std::shared_ptr<const icu::PluralRules> rules;
        if (U_SUCCESS(status))
            rules.reset(icu::PluralRules::forLocale(locale, status));
        if (U_FAILURE(status))
            rules.reset();
        it = built.insert(languageCode, rules);
    }
    return it->get();
}

} // namespace

QString pluralCategoryName(PluralCategory category) { return QString::fromLatin1(names[int(category)]); }

std::optional<PluralCategory> pluralCategoryFromName(const QString& name)
{
    for (int i = 0; i < int(std::size(names)); ++i) {
        if (name == QLatin1String(names[i]))
            return PluralCategory(i);
    }
    return std::nullopt;
}

PluralCategory pluralCategory(const QString& languageCode, qint64 count)
{
    const icu::PluralRules* rules = rulesFor(languageCode);
    if (!rules)
        return PluralCategory::other;
    // Counts are whole numbers: as doubles they are exact up to 2^53.
    const icu::UnicodeString keyword = rules->select(double(count));
    std::string name;
    keyword.toUTF8String(name);
    return pluralCategoryFromName(QString::fromStdString(name)).value_or(PluralCategory::other);
}

QList<PluralCategory> pluralCategories(const QString& languageCode)
{
    QList<PluralCategory> categories;
    if (const icu::PluralRules* rules = rulesFor(languageCode)) {
        UErrorCode status = U_ZERO_ERROR;
        const std::unique_ptr<icu::StringEnumeration> keywords(rules->getKeywords(status));
        while (U_SUCCESS(status) && keywords) {
            const char* keyword = keywords->next(nullptr, status);
            if (!keyword)
                break;
            if (const auto category = pluralCategoryFromName(QString::fromLatin1(keyword)))
                categories.append(*category);
        }
    }
    if (!categories.contains(PluralCategory::other))
        categories.append(PluralCategory::other);
    std::sort(categories.begin(), categories.end());
    return categories;
}

} // namespace sorvi
