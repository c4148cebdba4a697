#include "Common/SerialQueue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using sorvi::SerialQueue;

TEST(SerialQueue, RunsWorkInCallOrderAndSyncReturnsResult)
{
    SerialQueue queue(QStringLiteral("test.order"));
    std::vector<int> seen;
    for (int i = 0; i < 100; ++i)
        queue.async([&seen, i] { seen.push_back(i); });
    const size_t count = queue.sync([&seen] { return seen.size(); });
    EXPECT_EQ(count, 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(seen[i], i);
}

TEST(SerialQueue, SyncFromOwnThreadRunsInline)
{
    SerialQueue queue(QStringLiteral("test.reentrant"));
    const int value = queue.sync([&queue] { return queue.sync([] { return 7; }) + 1; });
    EXPECT_EQ(value, 8);
}
