/*
 * Brings the stored settings into a consistent state at start-up: absent keys get defaults, older
 * keys are carried over into newer ones, and a few values are forced whatever was stored. The
 * steps share nothing but the settings store, so a later step sees what an earlier one wrote, and
 * their order matters where one reads another's keys. Direct writes here go through replaceValue,
 * which sets aside a stored value of a different type before overwriting it. A second entry point
 * puts the language switches back to their first-launch state until the environment setup is
 * complete.
 */
#include "App/StartupDefaults.h"

#include "Common/AppLog.h"
#include "Common/ClosedLidSleepPreventionMode.h"
#include "Common/DecimalInteger.h"
#include "Common/RunOptionValues.h"
#include "Common/ScheduleTypes.h"
#include "Common/SettingDefaults.h"
#include "Common/SettingNormalizers.h"
#include "platform/BuildInfo.h"
#include "platform/UserDefaults.h"

#include <QTimeZone>

namespace sorvi {
namespace {

namespace K = SettingKey;

QString key(const char* name) { return QString::fromLatin1(name); }

// Start-up writes its values over whatever is stored; a stored value of
// another type (the user's, another version's) stays beside the key, as
// the defaults keep an unreadable one, instead of being lost.
int kindOf(const QVariant& value)
{
    // The integer widths count as one kind, so writing a LongLong over a stored Int is an ordinary
    // overwrite and leaves no copy behind.
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return QMetaType::LongLong;
    default:
        return value.metaType().id();
    }
}

void replaceValue(platform::UserDefaults& defaults, const QString& name, const QVariant& value)
{
    const QVariant stored = defaults.contains(name) ? defaults.object(name) : QVariant();
    // Only a change of kind keeps the old value: text overwritten by true is copied to the key
    // with .replaced added, while false overwritten by true is simply gone. The copy has to be
    // made before the set below.
    if (stored.isValid() && kindOf(stored) != kindOf(value)) {
        defaults.set(name + QStringLiteral(".replaced"), stored);
        AppLog::write(
            QStringLiteral("[Startup] Replaced a value of another type for %1; the old one is kept as %1.replaced")
                .arg(name));
    }
    defaults.set(name, value);
}

void replaceValue(platform::UserDefaults& defaults, const char* name, const QVariant& value)
{
    replaceValue(defaults, key(name), value);
}

// Bool and Int keys count as absent when nothing at all is stored under them.
bool isAbsentObject(const platform::UserDefaults& defaults, const char* name)
{
    return !defaults.object(key(name)).isValid();
}

// String keys count as absent when nothing readable as text is stored.
bool isAbsentString(const platform::UserDefaults& defaults, const char* name)
{
    return !defaults.stringValue(key(name)).has_value();
}

void setObjectWhereAbsent(platform::UserDefaults& defaults, const char* name, const QVariant& value)
{
    if (isAbsentObject(defaults, name))
        replaceValue(defaults, name, value);
}

// A stored value that cannot be read as text counts as absent and is overwritten too; replaceValue
// keeps it aside when its type differs.
void setStringWhereAbsent(platform::UserDefaults& defaults, const char* name, const QString& value)
{
    if (isAbsentString(defaults, name))
        replaceValue(defaults, name, value);
}

// The views' default, so that a new installation stores what they show.
void setDefaultWhereAbsent(platform::UserDefaults& defaults, const char* name)
{
    // The name must have a setting definition, because the result is dereferenced below and the
    // assertion is active only in builds that keep assertions.
    const auto definition = settingDefinition(key(name));
    Q_ASSERT(definition);
    if (definition->type == SettingType::String)
        setStringWhereAbsent(defaults, name, definition->defaultValue.toString());
    else
        setObjectWhereAbsent(defaults, name, definition->defaultValue);
}

// Spaces around the number are dropped, and a version that is missing, not text or not a decimal
// integer gives 0.
qint64 runningBuildNumber()
{
    const QVariant value = platform::infoValue(QString::fromLatin1(platform::InfoKey::Version));
    const QString text = value.metaType().id() == QMetaType::QString ? value.toString() : QString();
    return parseDecimalInteger(text.trimmed()).value_or(0);
}

void applyScheduleDefaults(platform::UserDefaults& defaults)
{
    setDefaultWhereAbsent(defaults, K::scheduleEnabled);
    setDefaultWhereAbsent(defaults, K::scheduleMode);
    setDefaultWhereAbsent(defaults, K::scheduleCustomRecurrence);
    setDefaultWhereAbsent(defaults, K::scheduleCustomWeekday);
    // The weekday list is seeded from the single weekday, so that key has to be filled first. A
    // stored weekday of 3 with no list gives a list holding just 3; a weekday that cannot be read
    // as an integer falls back to the default one.
    if (isAbsentString(defaults, K::scheduleCustomWeekdays)) {
        const qint64 single = defaults.storedInteger(key(K::scheduleCustomWeekday)).value_or(DefaultScheduleWeekday);
        replaceValue(defaults, K::scheduleCustomWeekdays, encodeWeekdayList(QList<qint64>{single}));
    }
    setDefaultWhereAbsent(defaults, K::scheduleCustomHour);
    setDefaultWhereAbsent(defaults, K::scheduleCustomMinute);
    setDefaultWhereAbsent(defaults, K::scheduleCustomTimeReference);
    // The zone of this moment, not the once-per-process value the views use.
    setStringWhereAbsent(defaults, K::scheduleCustomTimeZoneID, QString::fromUtf8(QTimeZone::systemTimeZoneId()));
    setDefaultWhereAbsent(defaults, K::launchAtLogin);
}

void normaliseIncrementalDiscovery(platform::UserDefaults& defaults)
{
    const QString persistentId = rawValue(IncrementalDiscoveryMode::persistentId);
    const auto stored = defaults.stringValue(key(K::incrementalDiscoveryMode));
    // A missing mode, and a stored one that is recognised as persistent-ID discovery, are both
    // written as the one raw value; other modes stay as they are.
    if (!stored || isPersistentIDDiscoveryValue(stored))
        replaceValue(defaults, K::incrementalDiscoveryMode, persistentId);

    // Runs once, guarded by the flag set at its end. An interval schedule that is switched off
    // moves to incremental discovery, while one that is switched on keeps its mode. Without the
    // flag, a user who later chose interval with the schedule off would lose that choice at the
    // next start.
    if (!defaults.boolValue(key(K::incrementalScheduleDefaultsMigrationV1))) {
        const QString mode = defaults.stringValue(key(K::scheduleMode)).value_or(QString()).trimmed().toLower();
        if (mode == rawValue(ScheduleMode::interval) && !defaults.boolValue(key(K::scheduleEnabled)))
            replaceValue(defaults, K::scheduleMode, rawValue(ScheduleMode::incrementalDiscovery));
        setStringWhereAbsent(defaults, K::incrementalDiscoveryMode, persistentId);
        replaceValue(defaults, K::incrementalScheduleDefaultsMigrationV1, true);
    }

    syncIncrementalDiscoveryWithIgnoreCache(defaults);
}

void checkBuildNumber(platform::UserDefaults& defaults)
{
    const qint64 build = runningBuildNumber();
    const auto lastSeen = defaults.storedInteger(key(K::lastSeenBuildNumber));
    const bool lastSeenHigh = lastSeen && *lastSeen >= AutoRunOnboardingFirstBuild;
    // The prompt is due only when this start crosses the threshold: were it 100, going from 90 to
    // 105 sets it, as does having no last build, but going from 105 to 110 does not.
    if (build >= AutoRunOnboardingFirstBuild && !defaults.boolValue(key(K::autoRunOnboardingPromptCompleted))
        && !lastSeenHigh)
        replaceValue(defaults, K::pendingAutoRunOnboardingPrompt, true);
    // Written after the comparison, since storing it earlier would hide the step from the old
    // build to the new one.
    replaceValue(defaults, K::lastSeenBuildNumber, build);
}

void applyShellDefaults(platform::UserDefaults& defaults)
{
    if (isAbsentString(defaults, K::menuBarMode)) {
        QString mode = settingDefault(key(K::menuBarMode)).toString();
        // With no mode stored, the older visibility switch decides: on becomes "always", off
        // becomes "never". It is checked for presence first, so that a switch never set leaves the
        // default mode in place.
        if (!isAbsentObject(defaults, K::menuBarVisible))
            mode = defaults.boolValue(key(K::menuBarVisible)) ? QStringLiteral("always") : QStringLiteral("never");
        replaceValue(defaults, K::menuBarMode, mode);
    }
    setDefaultWhereAbsent(defaults, K::hideDockIcon);
}

void normaliseSleepPrevention(platform::UserDefaults& defaults)
{
    // Written on each start, so a stored false does not last.
    replaceValue(defaults, K::preventSleepWhileRunning, true);

    // The on/off switch is read only while no mode is stored. From then on the mode leads, and the
    // switch is rewritten from it below.
    if (isAbsentString(defaults, K::preventClosedLidSleepMode)) {
        const bool legacyOn = defaults.storedBool(key(K::preventClosedLidSleepWhileRunning)).value_or(false);
        replaceValue(defaults, K::preventClosedLidSleepMode,
            rawValue(legacyOn ? ClosedLidSleepPreventionMode::always : ClosedLidSleepPreventionMode::off));
    }
    const auto mode = closedLidSleepPreventionModeFromRawValue(
        defaults.stringValue(key(K::preventClosedLidSleepMode)).value_or(QString()));
    // Unknown mode text turns into off, and the switch follows: a stored mode that is not
    // recognised ends as off and false, while always ends as always and true.
    const ClosedLidSleepPreventionMode effective = mode.value_or(ClosedLidSleepPreventionMode::off);
    replaceValue(defaults, K::preventClosedLidSleepMode, rawValue(effective));
    replaceValue(defaults, K::preventClosedLidSleepWhileRunning, effective != ClosedLidSleepPreventionMode::off);
}

void applyTargetLanguageDefaults(platform::UserDefaults& defaults)
{
    setDefaultWhereAbsent(defaults, K::experimentalTargetLanguages);
    // Comes before the loop, which leaves alone a switch that already holds a value, whether on or
    // off.
    enableAllTargetLanguagesIfRequested(defaults);
    // Off on a new installation, Korean included, whatever the views show.
    for (const QString& name : firstLaunchOffLanguageSwitchKeys()) {
        if (!defaults.object(name).isValid())
            replaceValue(defaults, name, false);
    }
}

void applyRunOptionDefaults(platform::UserDefaults& defaults)
{
    for (const char* name : {K::verbose, K::allLibrary, K::enableLogging, K::applyChanges})
        setDefaultWhereAbsent(defaults, name);
    // Unlike its neighbours this one ignores what is stored, so album protection is on again after
    // each start.
    replaceValue(defaults, K::albumProtectionEnabled, true);
    setDefaultWhereAbsent(defaults, K::suspiciousReviewThreshold);
    setDefaultWhereAbsent(defaults, K::damageRepairDeepHistoricalScan);
}

} // namespace

void applyStartupSettingDefaults(platform::UserDefaults& defaults)
{
    // The schedule comes first because the discovery step reads the schedule's mode and its
    // enabled switch.
    applyScheduleDefaults(defaults);
    normaliseIncrementalDiscovery(defaults);
    checkBuildNumber(defaults);
    applyShellDefaults(defaults);
    normaliseSleepPrevention(defaults);
    applyTargetLanguageDefaults(defaults);
    applyRunOptionDefaults(defaults);
}

void resetTargetLanguagesWhileSetupIncomplete(platform::UserDefaults& defaults)
{
    // Once setup is complete the user's language choices are left alone. Before that, each call
    // overwrites them, including switches turned on since the last one.
    if (defaults.boolValue(key(K::environmentSetupComplete)))
        return;
    replaceValue(defaults, K::experimentalTargetLanguages, true);
    replaceValue(defaults, K::experimentalAllLanguages, false);
    for (const QString& name : firstLaunchOffLanguageSwitchKeys())
        replaceValue(defaults, name, false);
}

} // namespace sorvi
