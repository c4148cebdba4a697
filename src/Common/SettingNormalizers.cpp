/*
 * Brings related settings in the defaults store back into agreement. Both writers take the store
 * by reference and change it in place: one reconciles the discovery mode with the cache switch and
 * the schedule, the other turns a one-shot request into individual language switches. Stored text
 * is trimmed and lower-cased before it is compared, so untidy values still count.
 */
#include "Common/SettingNormalizers.h"

#include "Common/RunOptionValues.h"
#include "Common/SettingDefaults.h"
#include "platform/UserDefaults.h"

namespace sorvi {
namespace {

QString key(const char* name) { return QString::fromLatin1(name); }

} // namespace

bool isPersistentIDDiscoveryValue(const std::optional<QString>& text)
{
    if (!text)
        return false;
    const QString normalized = text->trimmed().toLower();
    return normalized == u"date_added" || normalized == u"persistent_id";
}

ScheduleMode lenientScheduleMode(const platform::UserDefaults& store)
{
    const QString stored = store.stringValue(key(SettingKey::scheduleMode)).value_or(QString()).trimmed().toLower();
    if (stored == u"interval")
        return ScheduleMode::interval;
    if (stored == u"custom")
        return ScheduleMode::custom;
    return ScheduleMode::incrementalDiscovery;
}

void syncIncrementalDiscoveryWithIgnoreCache(platform::UserDefaults& store)
{
    const QString modeKey = key(SettingKey::incrementalDiscoveryMode);
    const QString savedKey = key(SettingKey::incrementalDiscoveryModeBeforeIgnoreCache);

    const bool cacheBypassed = store.storedBool(key(SettingKey::ignoreCache)).value_or(false);
    const bool scheduleOn = store.boolValue(key(SettingKey::scheduleEnabled));
    const ScheduleMode modeKind = lenientScheduleMode(store);
    const std::optional<QString> current = store.stringValue(modeKey);
    const std::optional<QString> saved = store.stringValue(savedKey);

    std::optional<QString> value;
    if (cacheBypassed) {
        // The parked value wins, because an earlier pass with the cache bypassed has already
        // rewritten the live key from the off mode.
        const std::optional<QString> candidate = saved ? saved : current;
        // Passing false asks whether discovery would be on if the cache were in use; only then is
        // there a choice to park.
        if (incrementalDiscoveryEnabled(false, scheduleOn, modeKind, candidate))
            store.set(savedKey, rawValue(IncrementalDiscoveryMode::persistentId));
        else
            store.remove(savedKey);
        value = rawValue(IncrementalDiscoveryMode::off);
    } else {
        // With the live key absent and "persistent_id" parked, the parked choice comes back;
        // otherwise the live value stands. The parked key is dropped either way, so it cannot
        // override a later choice.
        if (!isPersistentIDDiscoveryValue(current) && isPersistentIDDiscoveryValue(saved))
            value = rawValue(IncrementalDiscoveryMode::persistentId);
        else
            value = current;
        store.remove(savedKey);
    }

    const QString wanted = rawValue(incrementalDiscoveryEnabled(cacheBypassed, scheduleOn, modeKind, value)
            ? IncrementalDiscoveryMode::persistentId
            : IncrementalDiscoveryMode::off);
    // An absent key differs from any text, so it is written too.
    if (store.stringValue(modeKey) != wanted)
        store.set(modeKey, wanted);
}

void enableAllTargetLanguagesIfRequested(platform::UserDefaults& store)
{
    if (!store.boolValue(key(SettingKey::experimentalAllLanguages)))
        return;
    namespace K = SettingKey;
    // The three fixZh switches are not in this list and keep their stored values. The request is
    // cleared last, so a run cut short before that leaves it pending and the next call repeats it.
    for (const char* name : {K::fixJapanese, K::fixKorean, K::fixHanFamily, K::fixThai, K::fixEnglishUS,
             K::fixEnglishGB, K::fixGermanDE, K::fixFrenchFR, K::fixSpanishES})
        store.set(key(name), true);
    store.set(key(K::experimentalAllLanguages), false);
}

} // namespace sorvi
