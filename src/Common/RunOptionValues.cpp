#include "Common/RunOptionValues.h"

#include "Common/Localization.h"
#include "Common/SettingDefaults.h"
#include "Common/SettingNormalizers.h"
#include "platform/UserDefaults.h"

namespace sorvi {

QString rawValue(IncrementalDiscoveryMode mode)
{
    return mode == IncrementalDiscoveryMode::persistentId ? QStringLiteral("persistent_id") : QStringLiteral("off");
}

const QList<IncrementalDiscoveryMode>& allIncrementalDiscoveryModes()
{
    static const QList<IncrementalDiscoveryMode> all{
        IncrementalDiscoveryMode::off, IncrementalDiscoveryMode::persistentId};
    return all;
}

std::optional<IncrementalDiscoveryMode> incrementalDiscoveryModeFromRawValue(const QString& raw)
{
    for (IncrementalDiscoveryMode mode : allIncrementalDiscoveryModes()) {
        if (rawValue(mode) == raw)
            return mode;
    }
    return std::nullopt;
}

QString rawValue(HanFamilyMode mode)
{
    switch (mode) {
    case HanFamilyMode::smart:
        return QStringLiteral("wikipedia");
    case HanFamilyMode::cnFirst:
        return QStringLiteral("cn-first");
    case HanFamilyMode::twFirst:
        return QStringLiteral("tw-first");
    case HanFamilyMode::hkFirst:
        return QStringLiteral("hk-first");
    case HanFamilyMode::publication:
        return QStringLiteral("publication");
    }
    return {};
}

const QList<HanFamilyMode>& allHanFamilyModes()
{
    static const QList<HanFamilyMode> all{HanFamilyMode::smart, HanFamilyMode::cnFirst, HanFamilyMode::twFirst,
        HanFamilyMode::hkFirst, HanFamilyMode::publication};
    return all;
}

std::optional<HanFamilyMode> hanFamilyModeFromRawValue(const QString& raw)
{
    for (HanFamilyMode mode : allHanFamilyModes()) {
        if (rawValue(mode) == raw)
            return mode;
    }
    return std::nullopt;
}

bool incrementalDiscoveryEnabled(
    bool cacheBypassed, bool scheduleEnabled, ScheduleMode scheduleMode, const std::optional<QString>& storedMode)
{
    if (cacheBypassed)
        return false;
    if (scheduleEnabled && scheduleMode == ScheduleMode::incrementalDiscovery)
        return true;
    return isPersistentIDDiscoveryValue(storedMode);
}

QString storedHanFamilyModeRaw(const platform::UserDefaults& store)
{
    const QVariant stored = store.object(QString::fromLatin1(SettingKey::hanFamilyMode));
    if (stored.metaType().id() == QMetaType::QString && hanFamilyModeFromRawValue(stored.toString()))
        return stored.toString();
    return rawValue(HanFamilyMode::smart);
}

const QStringList& targetLanguageCodes()
{
    static const QStringList codes{
        QStringLiteral("jp"),
        QStringLiteral("kr"),
        QStringLiteral("zh-hans"),
        QStringLiteral("zh-hant"),
        QStringLiteral("zh-hant-tw"),
        QStringLiteral("th"),
        QStringLiteral("us"),
        QStringLiteral("gb"),
        QStringLiteral("de"),
        QStringLiteral("fr"),
        QStringLiteral("es"),
    };
    return codes;
}

std::optional<QString> normalizedTargetCode(const std::optional<QString>& code)
{
    if (!code)
        return std::nullopt;
    const QString normalized = code->trimmed().toLower();
    if (targetLanguageCodes().contains(normalized))
        return normalized;
    return std::nullopt;
}

QString targetLanguageDisplayNameKey(const QString& code)
{
    static const QStringList keys{
        QStringLiteral("toggle_fix_japanese"),
        QStringLiteral("toggle_fix_korean"),
        QStringLiteral("toggle_fix_zh_hans"),
        QStringLiteral("toggle_fix_zh_hant"),
        QStringLiteral("toggle_fix_zh_hant_tw"),
        QStringLiteral("toggle_fix_thai"),
        QStringLiteral("toggle_fix_english_us"),
        QStringLiteral("toggle_fix_english_uk"),
        QStringLiteral("toggle_fix_german"),
        QStringLiteral("toggle_fix_french"),
        QStringLiteral("toggle_fix_spanish_spain"),
    };
    const qsizetype position = targetLanguageCodes().indexOf(code);
    return position < 0 ? QString() : keys.at(position);
}

QString targetLanguageDisplayName(const QString& code)
{
    const QString lowered = code.toLower();
    const QString key = targetLanguageDisplayNameKey(lowered);
    if (key.isEmpty())
        return code.toUpper();
    return localizedString(key);
}

const QStringList& legacyHanToggleKeys()
{
    static const QStringList keys{QString::fromLatin1(SettingKey::fixZhHant),
        QString::fromLatin1(SettingKey::fixZhHantTW), QString::fromLatin1(SettingKey::fixZhHans)};
    return keys;
}

void foldLegacyToggles(platform::UserDefaults& store, const QString& targetKey, const QStringList& legacyKeys)
{
    if (legacyKeys.isEmpty())
        return;
    for (const QString& key : legacyKeys) {
        if (store.boolValue(key)) {
            if (!store.boolValue(targetKey))
                store.set(targetKey, true);
            break;
        }
    }
    for (const QString& key : legacyKeys) {
        if (store.object(key).isValid())
            store.set(key, false);
    }
}

void ensureIncrementalScheduleDefaults(platform::UserDefaults& store)
{
    const QString applyKey = QString::fromLatin1(SettingKey::scheduleApplyChanges);
    if (!store.object(applyKey).isValid())
        store.set(applyKey, true);
    const QString modeKey = QString::fromLatin1(SettingKey::scheduleMode);
    if (!store.stringValue(modeKey))
        store.set(modeKey, rawValue(ScheduleMode::incrementalDiscovery));
    const QString discoveryKey = QString::fromLatin1(SettingKey::incrementalDiscoveryMode);
    if (!store.stringValue(discoveryKey))
        store.set(discoveryKey, rawValue(IncrementalDiscoveryMode::persistentId));
}

void ensureIncrementalScheduleDefaults() { ensureIncrementalScheduleDefaults(platform::UserDefaults::standard()); }

} // namespace sorvi
