#include "Automation/PowerHelperCalls.h"
#include "ClosedLidFakes.h"

#include "support/TestSupport.h"

#include <QThread>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

using Outcome = PowerHelperCalls::StartResult::Outcome;
using HelperError = SorviPowerHelperClient::HelperError;

class PowerHelperCallsTest : public ::testing::Test
{
public:
    void start(const QString& id)
    {
        calls.start(7, id, &context, [this, id](const PowerHelperCalls::StartResult& result) {
            EXPECT_EQ(QThread::currentThread(), context.thread());
            results.append({id, result});
        });
    }

    test::FakeHelperBackend backend;
    PowerHelperCalls calls{&backend};
    QObject context;
    QList<std::pair<QString, PowerHelperCalls::StartResult>> results;
};

TEST_F(PowerHelperCallsTest, StopNeverOvertakesItsStart)
{
    backend.holdStarts = true;
    start(QStringLiteral("a"));
    // The start is under way (held in the backend) when the stop comes.
    ASSERT_TRUE(test::waitUntil([&] { return !backend.calls().isEmpty(); }));
    calls.stop(QStringLiteral("a"));
    backend.released.release();
    calls.drain();
    EXPECT_EQ(backend.calls(), (QStringList{QStringLiteral("start 7 a"), QStringLiteral("stop a")}));
    ASSERT_TRUE(test::waitUntil([&] { return results.size() == 1; }));
    EXPECT_EQ(results.at(0).second.outcome, Outcome::started);
}

TEST_F(PowerHelperCallsTest, StopOfAStartStillWaitingCancelsBoth)
{
    backend.holdStarts = true;
    start(QStringLiteral("a"));
    ASSERT_TRUE(test::waitUntil([&] { return !backend.calls().isEmpty(); }));
    start(QStringLiteral("b"));
    calls.stop(QStringLiteral("b"));
    backend.released.release(2);
    calls.drain();
    EXPECT_EQ(backend.calls(), QStringList{QStringLiteral("start 7 a")});
    ASSERT_TRUE(test::waitUntil([&] { return results.size() == 2; }));
    EXPECT_EQ(results.at(1).first, QStringLiteral("b"));
    EXPECT_EQ(results.at(1).second.outcome, Outcome::cancelled);

    // The ID is free again afterwards.
    backend.holdStarts = false;
    start(QStringLiteral("b"));
    calls.drain();
    calls.stop(QStringLiteral("b"));
    calls.drain();
    EXPECT_EQ(backend.calls().mid(1), (QStringList{QStringLiteral("start 7 b"), QStringLiteral("stop b")}));
}

TEST_F(PowerHelperCallsTest, FailureReachesTheCompletion)
{
    backend.failWith(HelperError::approvalRequired());
    start(QStringLiteral("a"));
    ASSERT_TRUE(test::waitUntil([&] { return results.size() == 1; }));
    EXPECT_EQ(results.at(0).second.outcome, Outcome::failed);
    ASSERT_TRUE(results.at(0).second.error.has_value());
    EXPECT_EQ(results.at(0).second.error->kind(), HelperError::Kind::approvalRequired);
}

TEST_F(PowerHelperCallsTest, NoCompletionOnceTheContextIsGone)
{
    bool called = false;
    {
        QObject gone;
        backend.holdStarts = true;
        calls.start(7, QStringLiteral("a"), &gone, [&](const PowerHelperCalls::StartResult&) { called = true; });
        ASSERT_TRUE(test::waitUntil([&] { return !backend.calls().isEmpty(); }));
    }
    backend.released.release();
    calls.drain();
    test::processEvents(50);
    EXPECT_FALSE(called);
}

} // namespace
} // namespace sorvi
