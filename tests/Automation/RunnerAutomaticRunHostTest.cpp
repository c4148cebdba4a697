#include "Automation/RunnerAutomaticRunHost.h"
#include "platform/MusicAppMonitor.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace sorvi;

namespace {

class ClosedMusicApp final : public platform::MusicAppMonitor
{
public:
    bool isMusicAppRunning() const override { return false; }
};

} // namespace

// Automatic runs after a library change or a cancelled run wait for the
// music app; with no player to follow they must not wait for ever.
TEST(RunnerAutomaticRunHost, TheMusicAppCountsAsRunningUnlessAMonitorSaysOtherwise)
{
    RunnerAutomaticRunHost host(nullptr);
    EXPECT_TRUE(host.isMusicAppRunning());

    ClosedMusicApp closed;
    platform::setMusicAppMonitor(&closed);
    EXPECT_FALSE(host.isMusicAppRunning());
    platform::setMusicAppMonitor(nullptr);
    EXPECT_TRUE(host.isMusicAppRunning());
}
