// The scripted resolver stand-in itself.
#include "support/ScriptedResolver.h"

#include <gtest/gtest.h>

#include <thread>

using namespace sorvi;
using test::ScriptedResolver;

namespace {

ToolResolveRequest request(const QStringList& ids, double timeout = 90)
{
    ToolResolveRequest r;
    for (const QString& id : ids) {
        ToolResolveTrackInput input;
        input.persistentID = id;
        input.title = QStringLiteral("Song ") + id;
        r.tracks.append(input);
    }
    r.languages = {QStringLiteral("jp")};
    r.timeout = timeout;
    return r;
}

QStringList resultIDs(const QList<ToolResolveResult>& results)
{
    QStringList ids;
    for (const ToolResolveResult& result : results)
        ids.append(result.persistentID);
    return ids;
}

TEST(ScriptedResolver, AnswersInScriptOrderThenFallsBackAndRecordsEveryRequest)
{
    ScriptedResolver resolver;
    resolver.script({ScriptedResolver::Answer::respond({{"B", "not_found"}, {"C", ""}}, true),
        ScriptedResolver::Answer::fail(QStringLiteral("boom"))});
    const auto cancel = std::make_shared<ToolResolveCancellation>();

    const ToolResolveResponse first = resolver.call(request({"A", "B", "C"}), cancel);
    EXPECT_EQ(resultIDs(first.results), QStringList({"A", "B"}));
    EXPECT_EQ(first.results[0].correction.value("title"), QStringLiteral("Song A (fixed)"));
    EXPECT_EQ(first.summary.found, 1);
    EXPECT_EQ(first.summary.notFound, 1);
    EXPECT_TRUE(first.searchBlocked);
    try {
        resolver.call(request({"D"}), cancel);
        ADD_FAILURE() << "the scripted failure was not thrown";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "boom");
    }
    EXPECT_EQ(resolver.call(request({"E"}), cancel).summary.found, 1);

    const QList<ToolResolveRequest> seen = resolver.requests();
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(ScriptedResolver::ids(seen[0]), QStringList({"A", "B", "C"}));
    EXPECT_EQ(ScriptedResolver::ids(seen[2]), QStringList({"E"}));
}

TEST(ScriptedResolver, TimeoutCarriesTheCompletedSubsetTheLimitAndTheBlockedFlag)
{
    ScriptedResolver resolver;
    resolver.script({ScriptedResolver::Answer::timeout({"B", "Z"}, true)});
    try {
        resolver.call(request({"A", "B", "C"}, 228), std::make_shared<ToolResolveCancellation>());
        ADD_FAILURE() << "no time-out thrown";
    } catch (const ToolResolverTimeout& timeout) {
        EXPECT_EQ(timeout.seconds(), 228);
        EXPECT_EQ(resultIDs(timeout.completed()), QStringList({"B"}));
        EXPECT_TRUE(timeout.searchBlocked());
    }
}

TEST(ScriptedResolver, HeldCallEndsWithCancellationAndHookRunsFirst)
{
    ScriptedResolver resolver;
    QStringList hooked;
    resolver.script({ScriptedResolver::Answer::untilCancelled().then(
        [&](const ToolResolveRequest& r) { hooked = ScriptedResolver::ids(r); })});
    const auto cancel = std::make_shared<ToolResolveCancellation>();
    bool cancelledThrown = false;
    std::thread worker([&] {
        try {
            resolver.call(request({"A"}), cancel);
        } catch (const ToolResolveCancelled&) {
            cancelledThrown = true;
        }
    });
    while (!resolver.isHolding())
        std::this_thread::yield();
    cancel->cancel();
    worker.join();
    EXPECT_TRUE(cancelledThrown);
    EXPECT_EQ(hooked, QStringList({"A"}));
    EXPECT_FALSE(resolver.isHolding());
}

} // namespace
