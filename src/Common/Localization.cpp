#include "Common/Localization.h"

#include "platform/Resources.h"
#include "platform/SystemLocale.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSet>

namespace sorvi {
namespace {

struct LanguageRow
{
    AppLanguage language;
    const char* raw;
    const char* native;
};

// The native names are UTF-8 literals.
const LanguageRow rows[] = {
    {AppLanguage::system, "system", nullptr},
    {AppLanguage::eo, "eo", "Esperanto"},
    {AppLanguage::en, "en", "English"},
    {AppLanguage::ja, "ja", "日本語"},
    {AppLanguage::zhHans, "zh-Hans", "中文(简体)"},
    {AppLanguage::zhHant, "zh-Hant", "中文(繁體)"},
    {AppLanguage::ko, "ko", "한국어"},
    {AppLanguage::fr, "fr", "Français"},
    {AppLanguage::de, "de", "Deutsch"},
    {AppLanguage::ru, "ru", "Русский"},
    {AppLanguage::pt, "pt", "Português"},
    {AppLanguage::es, "es", "Español"},
    {AppLanguage::hi, "hi", "हिन्दी"},
    {AppLanguage::id, "id", "Bahasa Indonesia"},
    {AppLanguage::ms, "ms", "Bahasa Melayu"},
    {AppLanguage::vi, "vi", "Tiếng Việt"},
    {AppLanguage::it, "it", "Italiano"},
    {AppLanguage::bn, "bn", "বাংলা"},
    {AppLanguage::tr, "tr", "Türkçe"},
    {AppLanguage::th, "th", "ไทย"},
    {AppLanguage::ain, "ain", "アイヌ\u3000イタㇰ"},
    {AppLanguage::ug, "ug", "ئۇيغۇرچە"},
    {AppLanguage::bo, "bo", "བོད་ཡིག"},
    {AppLanguage::mn, "mn", "Монгол"},
};

const QString& missingKeyValue()
{
    static const QString value = QChar(0x1F) + QStringLiteral("Sorvi.localization.missing") + QChar(0x1F);
    return value;
}

QString lprojRoot() { return platform::resourcesDirectory() + QStringLiteral("/lproj"); }

// Resources never change while the process runs, so the language folders
// are listed once per resources folder and each table is read once: a
// lookup touches the disk only the first time. The stored language code is
// still read at every call, and compared with the one resolved last.
QMutex cacheMutex;
struct LanguageFolders
{
    QStringList ordered; // codes in the order of their folders' names
    QSet<QString> codes;
};
QHash<QString, LanguageFolders> listedFolders; // by lproj root
QHash<QString, QHash<QString, QString>> loadedTables;

// Call with cacheMutex held.
const LanguageFolders& foldersUnder(const QString& root)
{
    auto it = listedFolders.constFind(root);
    if (it == listedFolders.constEnd()) {
        LanguageFolders folders;
        for (const QString& name : QDir(root).entryList({QStringLiteral("*.lproj")}, QDir::Dirs, QDir::Name)) {
            if (name.endsWith(QStringLiteral(".lproj"))) {
                folders.ordered.append(name.chopped(6));
                folders.codes.insert(folders.ordered.constLast());
            }
        }
        it = listedFolders.insert(root, folders);
    }
    return *it;
}

// Call with cacheMutex held.
QString lprojFolder(const QString& root, const QString& code)
{
    return foldersUnder(root).codes.contains(code) ? root + QLatin1Char('/') + code + QStringLiteral(".lproj")
                                                   : QString();
}

QHash<QString, QString> loadTable(const QString& folder, const QString& table)
{
    QHash<QString, QString> entries;
    QDir dir(folder);
    QStringList files
        = dir.entryList({table + QStringLiteral(".json"), table + QStringLiteral(".*.json")}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (it.value().isString())
                entries.insert(it.key(), it.value().toString());
        }
    }
    return entries;
}

// The main bundle's own choice: the first preferred language that ships.
// Call with cacheMutex held.
QString findMainBundleFolder(const QString& root, const QStringList& preferredLanguages)
{
    for (const QString& preferred : preferredLanguages) {
        if (const QString exact = lprojFolder(root, preferred); !exact.isEmpty())
            return exact;
        const AppLanguage language = appLanguageFromCode(preferred);
        if (language != AppLanguage::system) {
            if (const QString folder = lprojFolder(root, rawValue(language)); !folder.isEmpty())
                return folder;
        }
    }
    return lprojFolder(root, QStringLiteral("en"));
}

// The choice for each listing, made once per change of the preferred
// languages: without a language of its own every string lookup needs it, and
// asking the system for its languages costs more than the lookup. Call with
// cacheMutex held.
QHash<QString, std::pair<quint64, QString>> mainBundleFolders; // by lproj root
QString mainBundleFolder(const QString& root)
{
    const quint64 revision = platform::preferredLanguagesRevision();
    auto it = mainBundleFolders.constFind(root);
    if (it == mainBundleFolders.constEnd() || it->first != revision)
        it = mainBundleFolders.insert(root, {revision, findMainBundleFolder(root, platform::preferredLanguages())});
    return it->second;
}

struct ResolvedBundles
{
    QString chosen;
    QString english;
};

// Call with cacheMutex held.
ResolvedBundles resolveBundles(const QString& root, AppLanguage language)
{
    ResolvedBundles bundles;
    if (language != AppLanguage::system)
        bundles.chosen = lprojFolder(root, rawValue(language));
    bundles.english = lprojFolder(root, QStringLiteral("en"));
    if (bundles.chosen.isEmpty() || bundles.english.isEmpty()) {
        const QString main = mainBundleFolder(root);
        if (bundles.chosen.isEmpty())
            bundles.chosen = main;
        if (bundles.english.isEmpty())
            bundles.english = main;
    }
    return bundles;
}

// languageBundle and englishBundle in one look at the cached listing.
ResolvedBundles resolveBundles(AppLanguage language)
{
    const QString root = lprojRoot();
    QMutexLocker lock(&cacheMutex);
    return resolveBundles(root, language);
}

// The folders a lookup in a language code reads (none: the stored one),
// resolved once per code, resources folder and change of the preferred
// languages: a lookup only compares them.
struct CodeResolution
{
    QString root;
    quint64 revision = 0;
    QHash<QString, ResolvedBundles> byCode;
};
CodeResolution codeResolution;

ResolvedBundles resolveCode(const std::optional<QString>& code)
{
    const QString root = lprojRoot();
    const quint64 revision = platform::preferredLanguagesRevision();
    QMutexLocker lock(&cacheMutex);
    if (codeResolution.root != root || codeResolution.revision != revision)
        codeResolution = CodeResolution{root, revision, {}};
    const QString key = code.value_or(QString());
    auto it = codeResolution.byCode.constFind(key);
    if (it == codeResolution.byCode.constEnd())
        it = codeResolution.byCode.insert(key, resolveBundles(root, appLanguageFromCode(code)));
    return *it;
}

std::optional<QString> lookupChain(const QString& key, const QString& table, const ResolvedBundles& bundles)
{
    const QString fromChosen = LanguageBundle(bundles.chosen).lookup(key, table, missingKeyValue());
    if (fromChosen != missingKeyValue())
        return fromChosen;
    const QString fromEnglish = LanguageBundle(bundles.english).lookup(key, table, missingKeyValue());
    if (fromEnglish != missingKeyValue())
        return fromEnglish;
    return std::nullopt;
}

} // namespace

const QList<AppLanguage>& allAppLanguages()
{
    static const QList<AppLanguage> all = [] {
        QList<AppLanguage> list;
        for (const LanguageRow& row : rows)
            list.append(row.language);
        return list;
    }();
    return all;
}

QString rawValue(AppLanguage language)
{
    for (const LanguageRow& row : rows) {
        if (row.language == language)
            return QString::fromLatin1(row.raw);
    }
    return QStringLiteral("system");
}

std::optional<AppLanguage> appLanguageFromRawValue(const QString& raw)
{
    for (const LanguageRow& row : rows) {
        if (raw == QLatin1String(row.raw))
            return row.language;
    }
    return std::nullopt;
}

AppLanguage appLanguageFromCode(const std::optional<QString>& code)
{
    if (!code)
        return AppLanguage::system;
    const QString lowered = code->trimmed().toLower();
    if (lowered.isEmpty() || lowered == u"system")
        return AppLanguage::system;
    if (lowered == u"zh" || lowered == u"zh-cn" || lowered == u"zh-sg" || lowered == u"zh-hans")
        return AppLanguage::zhHans;
    if (lowered == u"zh-tw" || lowered == u"zh-hk" || lowered == u"zh-hant")
        return AppLanguage::zhHant;
    // Every string lookup maps the stored code: compared in place, the raw
    // values cost no copies.
    for (const LanguageRow& row : rows) {
        if (lowered.compare(QLatin1StringView(row.raw), Qt::CaseInsensitive) == 0)
            return row.language;
    }
    for (const LanguageRow& row : rows) {
        const QLatin1StringView raw(row.raw);
        if (lowered.size() > raw.size() && lowered.startsWith(raw, Qt::CaseInsensitive)
            && (lowered.at(raw.size()) == u'-' || lowered.at(raw.size()) == u'_'))
            return row.language;
    }
    return AppLanguage::system;
}

QString nativeName(AppLanguage language)
{
    if (language == AppLanguage::system) {
        return lookupChain(
            QStringLiteral("language_system"), QStringLiteral("Localizable"), resolveCode(storedLanguageCode()))
            .value_or(QStringLiteral("language_system"));
    }
    for (const LanguageRow& row : rows) {
        if (row.language == language)
            return QString::fromUtf8(row.native);
    }
    return {};
}

LanguageBundle::LanguageBundle(QString folder)
    : m_folder(std::move(folder))
{ }

QString LanguageBundle::lookup(const QString& key, const QString& table, const QString& missingValue) const
{
    if (m_folder.isEmpty())
        return missingValue;
    const QString cacheKey = m_folder + QLatin1Char('\n') + table;
    QMutexLocker lock(&cacheMutex);
    auto it = loadedTables.find(cacheKey);
    if (it == loadedTables.end())
        it = loadedTables.insert(cacheKey, loadTable(m_folder, table));
    const auto entry = it->constFind(key);
    return entry == it->constEnd() ? missingValue : *entry;
}

LanguageBundle languageBundle(AppLanguage language) { return LanguageBundle(resolveBundles(language).chosen); }

LanguageBundle englishBundle() { return LanguageBundle(resolveBundles(AppLanguage::en).english); }

QStringList availableLocalizations()
{
    const QString root = lprojRoot();
    QMutexLocker lock(&cacheMutex);
    return foldersUnder(root).ordered;
}

QString localizedString(const QString& key) { return localizedStringWithDefault(key); }

QString localizedStringWithDefault(const QString& key, const std::optional<QString>& table,
    const std::optional<QString>& defaultText, const std::optional<QString>& languageCode)
{
    const ResolvedBundles bundles = resolveCode(languageCode ? languageCode : storedLanguageCode());
    if (auto text = lookupChain(key, table.value_or(QStringLiteral("Localizable")), bundles))
        return *text;
    return defaultText.value_or(key);
}

void preloadLocalizedStrings(const std::optional<QString>& languageCode)
{
    const ResolvedBundles bundles = resolveBundles(appLanguageFromCode(languageCode));
    for (const QString& folder : {bundles.chosen, bundles.english})
        LanguageBundle(folder).lookup(QString(), QStringLiteral("Localizable"), QString());
}

std::optional<QString> storedLanguageCode()
{
    return platform::UserDefaults::standard().stringValue(QStringLiteral("languageCode"));
}

QString contentLanguageCode(AppLanguage language)
{
    QString code = rawValue(language);
    if (language == AppLanguage::system) {
        const QStringList preferred = platform::preferredLanguages();
        code = preferred.isEmpty() ? QStringLiteral("en") : preferred.first();
    }
    code = code.toLower();
    if (code.contains(u"zh-hant") || code.contains(u"zh-tw") || code.contains(u"zh-hk"))
        return QStringLiteral("zh-Hant");
    if (code.contains(u"zh-hans") || code.contains(u"zh-cn") || code == u"zh")
        return QStringLiteral("zh-Hans");
    return QStringLiteral("en");
}

QString resolvedLanguageCode(const std::optional<QString>& code, const QStringList& preferredLocalizations)
{
    if (const AppLanguage chosen = appLanguageFromCode(code); chosen != AppLanguage::system)
        return rawValue(chosen);
    const QString first = preferredLocalizations.isEmpty() ? QStringLiteral("en") : preferredLocalizations.first();
    if (const AppLanguage preferred = appLanguageFromCode(first); preferred != AppLanguage::system)
        return rawValue(preferred);
    return QStringLiteral("en");
}

} // namespace sorvi
