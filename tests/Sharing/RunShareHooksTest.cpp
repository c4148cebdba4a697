// The run engine's share hooks reach the artwork cache and keep the report.
#include "Sharing/RunShareHooks.h"
#include "Sharing/ShareRunArtworkCache.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace sorvi {
namespace {

TEST(RunShareHooks, FeedTheCacheAndKeepTheReport)
{
    QVariantMap dictionary = platform::infoDictionary();
    dictionary.insert(QString::fromLatin1(platform::InfoKey::CatalogArtworkHost), QStringLiteral("art.example"));
    test::ScopedInfoDictionary info(dictionary);
    ShareRunArtworkCache cache{QString{}};
    RunShareHooks hooks(cache);
    RunSharing& sharing = hooks;

    const QUuid run = sharing.beginRun();
    EXPECT_EQ(run, cache.current());
    sharing.storeArtwork("img", QStringLiteral("https://art.example/a.jpg"), run);
    EXPECT_EQ(cache.keys(), QStringList{QStringLiteral("https://art.example/a.jpg")});
    sharing.endRun(run);
    EXPECT_TRUE(cache.keys().isEmpty());

    EXPECT_FALSE(hooks.completedReport());
    RunShareEvidence evidence;
    evidence.changes.insert(QStringLiteral("00000000000000AB"),
        RunShareEvidence::Change{{{"title", "a"}}, {{"title", "b"}}, {}, {}, {}, 3});
    const QDateTime when = QDateTime::fromSecsSinceEpoch(7, Qt::UTC);
    const auto id = sharing.makeReport(true, when, evidence);
    const auto report = hooks.completedReport();
    ASSERT_TRUE(id && report);
    EXPECT_EQ(report->id, *id);
    EXPECT_EQ(report->changedIDs, QStringList{QStringLiteral("00000000000000AB")});
    EXPECT_EQ(report->examples.size(), 1);
    EXPECT_EQ(report->completedAt, when);
}

} // namespace
} // namespace sorvi
