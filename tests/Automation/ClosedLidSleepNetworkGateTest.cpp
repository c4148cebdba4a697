#include "Automation/ClosedLidSleepNetworkGate.h"
#include "ClosedLidFakes.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace sorvi {
namespace {

using test::FakeNetworkPathMonitor;

class ClosedLidSleepNetworkGateTest : public ::testing::Test
{
public:
    static constexpr int GraceMs = 300;

    QUuid observe(QList<bool>* heard)
    {
        return gate.addObserver([heard](bool available) { heard->append(available); });
    }
    FakeNetworkPathMonitor& monitor() { return *FakeNetworkPathMonitor::current; }

    test::FakeClock clock;
    ClosedLidSleepNetworkGate gate{[] { return std::make_unique<FakeNetworkPathMonitor>(); }, GraceMs};
};

TEST_F(ClosedLidSleepNetworkGateTest, WatchesOnlyWhileObserved)
{
    EXPECT_FALSE(gate.isMonitoring());
    QList<bool> first, second;
    const QUuid a = observe(&first);
    const QUuid b = observe(&second);
    EXPECT_TRUE(gate.isMonitoring());
    EXPECT_TRUE(monitor().running);
    test::processEvents();
    EXPECT_EQ(first, QList<bool>{true});
    EXPECT_EQ(second, QList<bool>{true});

    gate.removeObserver(a);
    EXPECT_TRUE(gate.isMonitoring());
    gate.removeObserver(b);
    EXPECT_FALSE(gate.isMonitoring());
    EXPECT_EQ(FakeNetworkPathMonitor::current, nullptr);
}

TEST_F(ClosedLidSleepNetworkGateTest, ShortDropNeverTurnsAvailabilityFalse)
{
    QList<bool> heard;
    observe(&heard);
    monitor().report(false);
    clock.advance(GraceMs - 1);
    monitor().report(false);
    monitor().report(true);
    test::processEvents(GraceMs + 200);
    EXPECT_TRUE(gate.networkAvailable());
    EXPECT_EQ(heard, QList<bool>{true});
}

TEST_F(ClosedLidSleepNetworkGateTest, DropOfTheGraceTimeTurnsItFalseOnceAndBackAtTheFirstPath)
{
    QList<bool> heard;
    observe(&heard);
    test::processEvents();
    monitor().report(false);
    EXPECT_TRUE(gate.networkAvailable()) << "only after the grace time";
    ASSERT_TRUE(test::waitUntil([&] { return !gate.networkAvailable(); }, 3000));
    monitor().report(false);
    test::processEvents(50);
    EXPECT_EQ(heard, (QList<bool>{true, false}));

    monitor().report(true);
    EXPECT_TRUE(gate.networkAvailable());
    test::processEvents(50);
    EXPECT_EQ(heard, (QList<bool>{true, false, true}));
}

TEST_F(ClosedLidSleepNetworkGateTest, UpdateAfterTheGraceTimeTurnsItFalseWithoutTheTimer)
{
    // The timer cannot fire before the clock says the grace time is over:
    // a gate with a long timer shows the update path alone.
    ClosedLidSleepNetworkGate slow([] { return std::make_unique<FakeNetworkPathMonitor>(); }, 60 * 60 * 1000);
    slow.addObserver([](bool) {});
    FakeNetworkPathMonitor::current->report(false);
    clock.advance(60 * 60 * 1000 - 1);
    FakeNetworkPathMonitor::current->report(false);
    EXPECT_TRUE(slow.networkAvailable());
    clock.advance(1);
    FakeNetworkPathMonitor::current->report(false);
    EXPECT_FALSE(slow.networkAvailable());
}

TEST_F(ClosedLidSleepNetworkGateTest, RemovingTheLastObserverWhileOfflineResetsEverything)
{
    QList<bool> heard;
    const QUuid id = observe(&heard);
    monitor().report(false);
    const quint64 generation = gate.monitorGeneration();
    gate.removeObserver(id);
    EXPECT_GT(gate.monitorGeneration(), generation);
    // The time-out of the old generation does nothing.
    test::processEvents(GraceMs + 200);
    EXPECT_TRUE(gate.networkAvailable());
    EXPECT_EQ(heard, QList<bool>{}) << "a removed observer hears nothing, not even its first call";
}

TEST_F(ClosedLidSleepNetworkGateTest, NewObserverWhileOfflineHearsFalseOnce)
{
    QList<bool> first;
    observe(&first);
    monitor().report(false);
    ASSERT_TRUE(test::waitUntil([&] { return !gate.networkAvailable(); }, 3000));
    QList<bool> late;
    observe(&late);
    test::processEvents(50);
    EXPECT_EQ(late, QList<bool>{false});
}

} // namespace
} // namespace sorvi
