#pragma once

#include "Runner/RunnerServices.h"
#include "platform/IdleSleepInhibitor.h"

#include <optional>

namespace sorvi {

class Runner;

// Keeps the system from idle sleep for the whole of a run and hands the
// closed-lid part to the application's closed-lid service, if any.
class RunSleepGuard final : public RunSleepPrevention
{
public:
    static constexpr auto ActivityReason = "Sorvi task is running";

    // inhibitor nullptr: platform::idleSleepInhibitor().
    RunSleepGuard(Runner& runner, RunClosedLidSleep* closedLid, platform::IdleSleepInhibitor* inhibitor = nullptr);
    ~RunSleepGuard() override;

    void beginActivity() override;
    void endActivity() override;
    void beginClosedLidMonitoring() override;
    void progressPublished(int total) override;
    void endClosedLid() override;

    bool holdsActivity() const { return m_hold.has_value(); }

private:
    platform::IdleSleepInhibitor& inhibitor() const;

    Runner& m_runner;
    RunClosedLidSleep* m_closedLid;
    platform::IdleSleepInhibitor* m_inhibitor;
    std::optional<platform::IdleSleepInhibitor::Hold> m_hold;
};

} // namespace sorvi
