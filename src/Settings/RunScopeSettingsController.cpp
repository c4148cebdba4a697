#include "Settings/RunScopeSettingsController.h"

#include "Common/RunOptionValues.h"
#include "Common/SettingDefaults.h"
#include "Common/SettingNormalizers.h"
#include "Settings/SchedulerControls.h"

namespace sorvi {

namespace {
namespace K = SettingKey;
} // namespace

RunScopeSettingsController::RunScopeSettingsController(
    platform::UserDefaults& defaults, SchedulerControls* scheduler, QObject* parent)
    : SettingsSectionController(defaults,
        settingKeySet({K::allLibrary, K::applyChanges, K::skipLocalUploadedTracks, K::ignoreCache,
            K::incrementalDiscoveryMode, K::scheduleEnabled, K::scheduleMode}),
        parent)
    , m_scheduler(scheduler)
{ }

bool RunScopeSettingsController::allLibrary() const { return boolSetting(K::allLibrary); }

void RunScopeSettingsController::setAllLibrary(bool on)
{
    if (on != allLibrary())
        writeSetting(K::allLibrary, on);
}

bool RunScopeSettingsController::applyChanges() const { return boolSetting(K::applyChanges); }

void RunScopeSettingsController::setApplyChanges(bool on)
{
    if (on != applyChanges())
        writeSetting(K::applyChanges, on);
}

bool RunScopeSettingsController::skipLocalUploadedTracks() const { return boolSetting(K::skipLocalUploadedTracks); }

void RunScopeSettingsController::setSkipLocalUploadedTracks(bool on)
{
    if (on != skipLocalUploadedTracks())
        writeSetting(K::skipLocalUploadedTracks, on);
}

bool RunScopeSettingsController::ignoreCache() const { return boolSetting(K::ignoreCache); }

void RunScopeSettingsController::setIgnoreCache(bool on)
{
    if (on != ignoreCache())
        writeSetting(K::ignoreCache, on);
}

bool RunScopeSettingsController::newTracksOnly() const
{
    return incrementalDiscoveryEnabled(ignoreCache(), boolSetting(K::scheduleEnabled), lenientScheduleMode(defaults()),
        stringSetting(K::incrementalDiscoveryMode));
}

bool RunScopeSettingsController::newTracksOnlyEnabled() const
{
    return allLibrary() && !isScheduledIncrementalDiscoveryOn() && !ignoreCache();
}

void RunScopeSettingsController::setNewTracksOnly(bool on)
{
    if (!newTracksOnlyEnabled() || on == newTracksOnly())
        return;
    writeSetting(K::incrementalDiscoveryMode,
        rawValue(on ? IncrementalDiscoveryMode::persistentId : IncrementalDiscoveryMode::off));
}

bool RunScopeSettingsController::isScheduledIncrementalDiscoveryOn() const
{
    return !ignoreCache() && boolSetting(K::scheduleEnabled)
        && lenientScheduleMode(defaults()) == ScheduleMode::incrementalDiscovery;
}

void RunScopeSettingsController::watchedKeyChanged(const QString& key)
{
    if (key != QLatin1String(K::incrementalDiscoveryMode) && key != QLatin1String(K::ignoreCache))
        return;
    // The refresh may itself rewrite the discovery mode: that write is ours
    // and is not handled again.
    if (m_refreshing)
        return;
    m_refreshing = true;
    syncIncrementalDiscoveryWithIgnoreCache(defaults());
    m_refreshing = false;
    if (m_scheduler)
        m_scheduler->reschedule();
}

} // namespace sorvi
