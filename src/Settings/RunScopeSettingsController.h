#pragma once

#include "Settings/SettingsSectionController.h"

namespace sorvi {

class SchedulerControls;

// The run-scope rows: whole library, apply changes, skip locally uploaded
// tracks, the cache bypass, and the new-tracks-only switch, which stands for
// incremental discovery by persistent ID. That switch is forced off while
// the cache is bypassed and locked on while an incremental-discovery
// schedule is on. A change of the discovery mode or of the cache bypass, by
// whoever, brings the discovery mode in step and re-arms the scheduler.
// Lives as long as the settings window. Main thread.
class RunScopeSettingsController : public SettingsSectionController
{
    Q_OBJECT

public:
    // scheduler may be null: nothing is re-armed.
    RunScopeSettingsController(
        platform::UserDefaults& defaults, SchedulerControls* scheduler, QObject* parent = nullptr);

    bool allLibrary() const;
    void setAllLibrary(bool on);
    bool applyChanges() const;
    void setApplyChanges(bool on);
    bool skipLocalUploadedTracks() const;
    void setSkipLocalUploadedTracks(bool on);
    bool ignoreCache() const;
    void setIgnoreCache(bool on);

    // The new-tracks-only switch: what it shows, whether it can be changed,
    // and the user's change ("persistent_id" or "off").
    bool newTracksOnly() const;
    bool newTracksOnlyEnabled() const;
    void setNewTracksOnly(bool on);
    // An incremental-discovery schedule is on (an unknown schedule mode
    // counts as one) and the cache is not bypassed: the switch is locked
    // and its note shows.
    bool isScheduledIncrementalDiscoveryOn() const;

protected:
    void watchedKeyChanged(const QString& key) override;

private:
    SchedulerControls* m_scheduler;
    bool m_refreshing = false;
};

} // namespace sorvi
