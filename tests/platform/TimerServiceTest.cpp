/*
 * Checks timers against jumps of the clock, against a handle dropped by its own callback and
 * against very long delays, and checks the error of a failed file watch. The timer tests count
 * callbacks while they run the event loop.
 */
#include "platform/TimerService.h"
#include "platform/FileEventSource.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace sorvi;

TEST(TimerService, AWallClockDeadlineIsCaughtUpWithWhenTheClockJumps)
{
    test::FakeClock clock;
    platform::QtTimerService service;
    int fired = 0;
    auto timer = service.start(60 * 60 * 1000, 1000, false, [&] { ++fired; });
    test::processEvents(50);
    EXPECT_EQ(fired, 0);

    // The machine slept through the deadline; monotonic time did not move.
    clock.advance(2 * 60 * 60 * 1000);
    // The clock is moved first, so the deadline is compared with the new time when the change is
    // announced.
    platform::SystemTimeEvents::instance().notifyChanged();
    ASSERT_TRUE(test::waitUntil([&] { return fired == 1; }, 2000));
    test::processEvents(50);
    EXPECT_EQ(fired, 1) << "a one-shot timer fires once";
}

TEST(TimerService, DroppingAHandleInsideItsCallbackIsSafe)
{
    platform::QtTimerService service;
    int fired = 0;
    std::unique_ptr<platform::TimerHandle> timer;
    timer = service.start(1, 0, true, [&] {
        ++fired;
        // Destroys the handle while its callback is still running; no further call may follow.
        timer.reset();
    });
    ASSERT_TRUE(test::waitUntil([&] { return fired >= 1; }));
    test::processEvents(50);
    EXPECT_EQ(fired, 1);
}

TEST(TimerService, DelaysBeyondWhatQtTimersHoldDoNotFireEarly)
{
    platform::QtTimerService service;
    int fired = 0;
    // 40 days are 3,456,000,000 ms, more than the 2,147,483,647 a 32-bit int holds. Cut to that
    // size the delay would turn negative.
    auto timer = service.start(40LL * 24 * 60 * 60 * 1000, 1000, true, [&] { ++fired; });
    test::processEvents(100);
    EXPECT_EQ(fired, 0);
}

TEST(FileEventSource, AFailedWatchSaysWhy)
{
    platform::InotifyFileEventSource source;
    // The errno comes back negated.
    EXPECT_EQ(source.addWatch(QStringLiteral("/nonexistent/Library.musicdb")), -ENOENT);
}
