#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace sorvi {

// The UI languages offered in the settings, in picker order.
enum class AppLanguage {
    system,
    eo,
    en,
    ja,
    zhHans,
    zhHant,
    ko,
    fr,
    de,
    ru,
    pt,
    es,
    hi,
    id,
    ms,
    vi,
    it,
    bn,
    tr,
    th,
    ain,
    ug,
    bo,
    mn,
};

const QList<AppLanguage>& allAppLanguages();
QString rawValue(AppLanguage language);
// Exact, case-sensitive construction from a raw value.
std::optional<AppLanguage> appLanguageFromRawValue(const QString& raw);
// Lenient mapping of a code or locale identifier; system when nothing fits.
AppLanguage appLanguageFromCode(const std::optional<QString>& code);
QString nativeName(AppLanguage language);

// One language's string tables: <resources>/lproj/<code>.lproj/<Table>.json,
// plus fragments <Table>.<part>.json merged into the same table.
class LanguageBundle
{
public:
    explicit LanguageBundle(QString folder = {});
    QString folder() const { return m_folder; }
    // missingValue when the key is not in the table.
    QString lookup(const QString& key, const QString& table, const QString& missingValue) const;

private:
    QString m_folder;
};

// The folder of a language's tables (system: the best shipping match for the
// preferred languages); falls back to the main bundle.
LanguageBundle languageBundle(AppLanguage language);
LanguageBundle englishBundle();

// Codes of the shipping localisations.
QStringList availableLocalizations();

QString localizedString(const QString& key);
QString localizedStringWithDefault(const QString& key, const std::optional<QString>& table = std::nullopt,
    const std::optional<QString>& defaultText = std::nullopt,
    const std::optional<QString>& languageCode = std::nullopt);

std::optional<QString> storedLanguageCode();
// Reads the table that lookups in this language read first, and English's,
// so that the first lookups find them read. Thread-safe: started on a thread
// of its own at launch, it runs while the windows are built.
void preloadLocalizedStrings(const std::optional<QString>& languageCode);
QString contentLanguageCode(AppLanguage language);
QString resolvedLanguageCode(const std::optional<QString>& code, const QStringList& preferredLocalizations);

// A text that counts: its key holds an object of plural forms ("one",
// "few", "other"…), of which the plural rules of the table's language choose
// one for count; a missing form reads as "other". %1 is the count written
// for the language, args fill %2, %3…; the key itself when no table has it.
QString localizedPlural(const QString& key, qint64 count, const QStringList& args = {},
    const std::optional<QString>& languageCode = std::nullopt);

// A count written for the UI language, as localizedPlural writes its %1.
QString localizedCount(qint64 count, const std::optional<QString>& languageCode = std::nullopt);

// The placeholders %1 … %99 of a format filled in one pass. A placeholder
// without a value, or text that only looks like one, is kept as it stands,
// so a faulty translation can never crash or lose the values.
QString fillPlaceholders(const QString& format, const QStringList& values);

// The direction the windows lay out in for a UI language.
Qt::LayoutDirection layoutDirection(AppLanguage language);

} // namespace sorvi
